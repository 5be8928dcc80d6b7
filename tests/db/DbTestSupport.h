#pragma once

#include "db/StoredLoginCipher.h"
#include "support/TestSupport.h"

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

// The program gives the SQLite it links SQL Server's "COLLATE DATABASE_DEFAULT" and LIKE with
// brackets. Through ODBC on Linux the driver shares that SQLite; under wine the ODBC tests reach
// the host's driver, which runs a SQLite of its own without them, so such a test is skipped there
// for that backend. (A clinic's SQL Server has both itself.)
#define B2D_SKIP_WITHOUT_SHARED_SQLITE(backend)                                                       \
    if ((backend) == b2d::test::Backend::Odbc)                                                       \
    B2D_SKIP_ON_WINDOWS("the host's SQLite ODBC driver under wine lacks the program's SQL Server collation and LIKE")
