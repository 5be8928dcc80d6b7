#pragma once

#include "db/DataLinks.h"

#include <QString>

namespace b2d {

class Messages;
class Settings;
class StoredLoginCipher;

// Lets the user pick a data-provider file; the window shows its chooser, the command line has
// none. Returns a file name without folder.
class DataProviderChooser {
public:
    virtual ~DataProviderChooser() = default;
    virtual QString ChooseDataProvider(const QString& valueName) = 0;
};

struct LoginServices {
    Settings& settings;
    Messages& messages;
    DataProviderChooser* chooser; // may be null: no chooser (command line)
    const StoredLoginCipher& cipher;
    StoredLoginReader readStoredLogin;
};

// Completes CurrentConnectionString with a database login. Returns false after showing a message.
bool PrepareDatabaseLogin(DataProviderState& state, LoginServices& services, const QString& userName,
                          const QString& password);

} // namespace b2d
