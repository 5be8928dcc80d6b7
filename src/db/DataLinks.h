#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace b2d {

class Settings;

// The database login in effect.
struct DatabaseLogin {
    QString Databasename;
    QString ServerName;
    QString Username;
    QString Password;
    // Why the built-in login stands in for the stored one; empty when it does not.
    QString fallbackReason;
};

// Reads the stored login (first row of VELTARONUSER, columns VTUSERNAME and VTPASSWORD, still
// enciphered) over a temporary connection made from the connection string. Throws on any failure.
using StoredLoginReader = std::function<std::pair<QString, QString>(const QString& connectionString)>;

// The data-provider state of the program: which data-link file, which connection string, which login.
struct DataProviderState {
    QString DataLinksFolder;
    QString DataProviderFile;
    QString CurrentConnectionString;
    DatabaseLogin login;
};

// The common data-links folder: $B2D_COMMON_FILES, else the user's data folder (on Windows the
// common program-files folder), followed by "System/Ole DB/Data Links/".
QString defaultDataLinksFolder();

// The value of key in section of an INI file (UTF-16 of either byte order with BOM, UTF-8 with
// BOM, or 8-bit), at most 255 characters; empty when the file, section or key is missing.
QString ReadIniValue(const QString& file, const QString& section, const QString& key);

QString GetConnectionStringField(const QString& text, const QString& key, const QString& separator);
void SetConnectionStringField(QString& text, const QString& key, const QString& separator, const QString& value);

// Files matching pattern (wildcards) in folder and its subfolders, as the data-link search has
// always found them: a folder whose first file entry precedes its subfolders is not searched deeper
// once it gave matches. A failure stops the search: what was found so far is returned and
// failure (when given) tells why; it is empty otherwise.
QStringList FindFiles(const QString& folder, const QString& pattern, QString* failure = nullptr);

// Finds the default data-provider file at start-up and reads its connection string. Returns
// whether a file was found.
bool LoadStartupDataProvider(DataProviderState& state, const Settings& settings, const QString& dataLinksFolder);

// The built-in login used when the stored one cannot be read (B2D_FALLBACK_USER/PASSWORD).
std::pair<QString, QString> fallbackLogin();

// Whether path names an existing file.
bool fileExists(const QString& path);
// Whether the connection string asks for Windows' integrated security.
bool asksForIntegratedSecurity(const QString& connectionString);

} // namespace b2d
