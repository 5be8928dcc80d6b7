#include "db/PracticeLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSysInfo>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QLockFile>
#else
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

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

// The lock file of a running program, held by the operating system for its process: released
// when the process ends, however it ends, so no lock outlives its holder. The holder's details
// (process, computer, program, start) are written into the file for the message of the next.
class PracticeLock::HeldFile {
public:
    enum class Result { Held, HeldByAnother, NotPossible };

    Result lock(const QString& path, QString& holder);
    ~HeldFile();

private:
#ifdef Q_OS_WIN
    std::unique_ptr<QLockFile> m_file;
#else
    int m_fd = -1;
#endif
};

namespace {

QString holderText(const QStringList& details)
{
    if (details.size() < 4)
        return QStringLiteral("okänd process");
    const QString program = details[2].isEmpty() ? QStringLiteral("bild2dicom") : details[2];
    return QStringLiteral("%1 på datorn %2, process %3, startad %4").arg(program, details[1], details[0], details[3]);
}

} // namespace

#ifdef Q_OS_WIN

PracticeLock::HeldFile::Result PracticeLock::HeldFile::lock(const QString& path, QString& holder)
{
    auto file = std::make_unique<QLockFile>(path);
    // Held as long as the run lasts: never stale by age, only when its process is gone.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        m_file = std::move(file);
        return Result::Held;
    }
    if (file->error() == QLockFile::PermissionError)
        return Result::NotPossible;
    if (file->error() != QLockFile::LockFailedError)
        throw DatabaseError(QStringLiteral("Låsfilen %1 kan inte skapas").arg(QDir::toNativeSeparators(path)));
    qint64 pid = 0;
    QString host, application;
    holder = file->getLockInfo(&pid, &host, &application)
                 ? holderText({QString::number(pid), host, application.isEmpty() ? QStringLiteral("bild2dicom") : application,
                               QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))})
                 : holderText({});
    return Result::HeldByAnother;
}

PracticeLock::HeldFile::~HeldFile()
{
    if (m_file)
        m_file->unlock();
}

#else

PracticeLock::HeldFile::Result PracticeLock::HeldFile::lock(const QString& path, QString& holder)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A folder nobody may write in: SQLite cannot write that database either, so a second
        // run cannot change anything under this one.
        if (errno == EACCES || errno == EROFS || errno == EPERM)
            return Result::NotPossible;
        throw DatabaseError(QStringLiteral("Låsfilen %1 kan inte skapas: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        QFile file;
        QByteArray details;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            details = file.read(4096);
        ::close(fd);
        if (error != EWOULDBLOCK)
            throw DatabaseError(QStringLiteral("Låsfilen %1 kan inte låsas: %2").arg(path, QString::fromLocal8Bit(strerror(error))));
        holder = holderText(QString::fromUtf8(details).split(u'\n'));
        return Result::HeldByAnother;
    }
    m_fd = fd;
    const QByteArray details = (QString::number(QCoreApplication::applicationPid()) + u'\n' + QSysInfo::machineHostName()
                                + u'\n' + QCoreApplication::applicationName() + u'\n'
                                + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u'\n')
                                   .toUtf8();
    // The details only name the holder; the lock stands without them.
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, details.constData(), size_t(details.size()), 0) < 0)
        (void)::ftruncate(fd, 0);
    return Result::Held;
}

PracticeLock::HeldFile::~HeldFile()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the lock
}

#endif

PracticeLock::PracticeLock(DatabaseConnection& connection) : m_connection(connection)
{
    if (connection.isSqlite())
        lockFile(connection.DefaultDatabase());
    else
        lockServer();
}

PracticeLock::~PracticeLock()
{
    m_file.reset();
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
    auto file = std::make_unique<HeldFile>();
    QString holder;
    switch (file->lock(lockFileOf(QFileInfo(databaseFile).absoluteFilePath()), holder)) {
    case HeldFile::Result::Held:
        m_file = std::move(file);
        return;
    case HeldFile::Result::NotPossible:
        return;
    case HeldFile::Result::HeldByAnother:
        throw PracticeLockedError(lockedText(QDir::toNativeSeparators(databaseFile), holder));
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
