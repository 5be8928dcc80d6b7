#include "db/PracticeLock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace b2d {

namespace {

const QString Resource = QStringLiteral("bild2dicom");

QString lockedText(const QString& database, const QString& holder)
{
    return QStringLiteral("Praktikdatabasen %1 används redan av en annan konvertering eller kontroll (%2).\r\r"
                          "Vänta tills den är klar; två körningar samtidigt skulle konvertera samma bilder.")
        .arg(database, holder);
}

} // namespace

PracticeLock::PracticeLock(DatabaseConnection& connection) : m_connection(connection)
{
    if (connection.isSqlite())
        lockFile(connection.DefaultDatabase());
    else
        lockServer();
}

PracticeLock::~PracticeLock()
{
    if (m_file)
        m_file->unlock();
    if (m_serverLock && m_connection.Connected()) {
        try {
            m_connection.Execute(QStringLiteral("EXEC sp_releaseapplock @Resource = '") + Resource
                                 + QStringLiteral("', @LockOwner = 'Session'"));
        } catch (const std::exception&) {
            // The server releases the lock with the session in any case.
        }
    }
}

QString PracticeLock::lockFileOf(const QString& databaseFile)
{
    return databaseFile + QStringLiteral(".bild2dicom-lock");
}

void PracticeLock::lockFile(const QString& databaseFile)
{
    if (databaseFile.isEmpty() || databaseFile == QLatin1String(":memory:"))
        return;
    auto file = std::make_unique<QLockFile>(lockFileOf(QFileInfo(databaseFile).absoluteFilePath()));
    // Held as long as the run lasts: never stale by age, only when its process is gone.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        m_file = std::move(file);
        return;
    }
    switch (file->error()) {
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host, application;
        QString holder = QStringLiteral("okänd process");
        if (file->getLockInfo(&pid, &host, &application)) {
            const QDateTime since = QFileInfo(file->fileName()).lastModified();
            holder = QStringLiteral("%1 på datorn %2, process %3, startad %4")
                         .arg(application.isEmpty() ? QStringLiteral("bild2dicom") : application, host)
                         .arg(pid)
                         .arg(since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        }
        throw PracticeLockedError(lockedText(QDir::toNativeSeparators(databaseFile), holder));
    }
    case QLockFile::PermissionError:
        // A folder nobody may write in: SQLite cannot write that database either, so a second
        // run cannot change anything under this one.
        return;
    default:
        throw DatabaseError(QStringLiteral("Låsfilen %1 kan inte skapas").arg(QDir::toNativeSeparators(file->fileName())));
    }
}

void PracticeLock::lockServer()
{
    Query query;
    query.setConnection(&m_connection);
    query.setLockType(RowLocking::ltReadOnly);
    query.setSQL({QStringLiteral("SET NOCOUNT ON; DECLARE @r int; EXEC @r = sp_getapplock @Resource = '") + Resource
                  + QStringLiteral("', @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; "
                                   "SELECT @r AS RESULT")});
    query.Open();
    if (query.FieldByName(QStringLiteral("RESULT")).toInt() >= 0) {
        m_serverLock = true;
        return;
    }
    QString holder = QStringLiteral("en annan session");
    try {
        Query who;
        who.setConnection(&m_connection);
        who.setLockType(RowLocking::ltReadOnly);
        who.setSQL({QStringLiteral(
            "SELECT TOP 1 S.HOST_NAME AS HOST, S.HOST_PROCESS_ID AS PID, S.PROGRAM_NAME AS PROGRAM, S.LOGIN_TIME AS SINCE "
            "FROM sys.dm_tran_locks L JOIN sys.dm_exec_sessions S ON S.session_id = L.request_session_id "
            "WHERE L.resource_type = 'APPLICATION' AND L.request_status = 'GRANT' AND L.resource_database_id = DB_ID() "
            "AND L.resource_description LIKE '%bild2dicom%'")});
        who.Open();
        if (!who.IsEmpty())
            holder = QStringLiteral("%1 på datorn %2, process %3, startad %4")
                         .arg(who.FieldByName(QStringLiteral("PROGRAM")).toString().trimmed(),
                              who.FieldByName(QStringLiteral("HOST")).toString().trimmed(),
                              who.FieldByName(QStringLiteral("PID")).toString(),
                              who.FieldByName(QStringLiteral("SINCE")).toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    } catch (const std::exception&) {
        // Without the right to see other sessions the holder stays unnamed.
    }
    throw PracticeLockedError(lockedText(m_connection.DefaultDatabase(), holder));
}

} // namespace b2d
