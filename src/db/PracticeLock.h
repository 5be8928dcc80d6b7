#pragma once

#include "db/Database.h"

#include <QString>

#include <memory>

namespace b2d {

// Another run or check holds the practice database; the text names the holder.
class PracticeLockedError : public DatabaseError {
public:
    explicit PracticeLockedError(const QString& text) : DatabaseError(text) {}
};

// One run or check per practice database at a time: two would convert the same pictures, each
// deleting rows under the other. Held from construction to destruction. On SQL Server the
// database holds it (an application lock of the connection's session, released with the
// session); for an SQLite file it is a lock file beside the file, held by the operating system
// for the process (a program that died, however it died, leaves the file behind without
// holding it).
class PracticeLock {
public:
    // Throws PracticeLockedError when another holds the lock, DatabaseError when it cannot be
    // asked for.
    explicit PracticeLock(DatabaseConnection& connection);
    ~PracticeLock();
    PracticeLock(const PracticeLock&) = delete;
    PracticeLock& operator=(const PracticeLock&) = delete;

    // The lock file of an SQLite database file.
    static QString lockFileOf(const QString& databaseFile);

private:
    void lockFile(const QString& databaseFile);
    void lockServer();

    DatabaseConnection& m_connection;
    class HeldFile;
    std::unique_ptr<HeldFile> m_file;
    bool m_serverLock = false;
};

} // namespace b2d
