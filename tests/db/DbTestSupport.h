#pragma once

#include "db/StoredLoginCipher.h"

#include <QString>
#include <QTemporaryDir>

namespace b2d::test {

// Runs an SQL script on a SQLite file (created when missing) with SQLite's own API, apart
// from the layer under test. Throws std::runtime_error with SQLite's message.
void sqliteScript(const QString& file, const QString& script);

// One value of a single-row, single-column statement, read with SQLite's own API.
QString sqliteValue(const QString& file, const QString& sql);

// The two ways the layer reaches a SQLite file: the embedded driver, and ODBC through the
// SQLite ODBC driver with a DSN-less connection string.
enum class Backend { Embedded, Odbc };
QString connectionStringFor(Backend backend, const QString& file);
// The file by the name the SQLite ODBC driver opens it: as given, except under wine, where the
// driver is the host's and takes the file's Unix name.
QString odbcDatabaseName(const QString& file);
const char* backendName(Backend backend);

// A cipher key of the tests' own, not the installation's.
StoredLoginCipher::Key testKey();

} // namespace b2d::test
