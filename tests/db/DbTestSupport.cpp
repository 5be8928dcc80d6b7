#include "DbTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <stdexcept>
#include <string>

namespace b2d::test {

namespace {

struct Db {
    sqlite3* db = nullptr;
    explicit Db(const QString& file)
    {
        if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("cannot open " + file.toStdString());
    }
    ~Db() { sqlite3_close(db); }
};

} // namespace

void sqliteScript(const QString& file, const QString& script)
{
    Db d(file);
    char* error = nullptr;
    if (sqlite3_exec(d.db, script.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

QString sqliteValue(const QString& file, const QString& sql)
{
    Db d(file);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(d.db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(d.db));
    QString result;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return result;
}

QString odbcDatabaseName(const QString& file)
{
#ifdef Q_OS_WIN
    // Under wine, ODBC calls go on to the host's driver manager and its SQLite driver, which
    // opens the file by its Unix name: wine's kernel32 tells it. On Windows the name stands.
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixFileName) {
        const std::wstring native = QDir::toNativeSeparators(file).toStdWString();
        if (char* name = unixFileName(native.c_str())) {
            const QString unixName = QString::fromUtf8(name);
            HeapFree(GetProcessHeap(), 0, name);
            return unixName;
        }
    }
#endif
    return file;
}

QString connectionStringFor(Backend backend, const QString& file)
{
    if (backend == Backend::Embedded)
        return QStringLiteral("Provider=SQLite;Data Source=") + file;
    // On Linux the driver by its file, so that no registration in odbcinst.ini is needed; on
    // Windows (and under wine, where the host's odbcinst.ini lists it) by its registered name.
    QString driver = QStringLiteral("SQLite3");
#ifndef Q_OS_WIN
    const QString driverFile = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");
    if (QFileInfo::exists(driverFile))
        driver = driverFile;
#endif
    return QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DRIVER=") + driver +
           QStringLiteral(";Database=") + odbcDatabaseName(file) + QStringLiteral("\"");
}

const char* backendName(Backend backend)
{
    return backend == Backend::Embedded ? "Embedded" : "Odbc";
}

StoredLoginCipher::Key testKey()
{
    StoredLoginCipher::Key key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(0x11 * i + 3);
    return key;
}

} // namespace b2d::test
