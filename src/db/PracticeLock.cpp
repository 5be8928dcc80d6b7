#include "db/PracticeLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSysInfo>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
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
    HANDLE m_handle = INVALID_HANDLE_VALUE;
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

// This program's details, as the holder writes them.
QByteArray ownDetails()
{
    return (QString::number(QCoreApplication::applicationPid()) + u'\n' + QSysInfo::machineHostName() + u'\n'
            + QCoreApplication::applicationName() + u'\n'
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u'\n')
        .toUtf8();
}

} // namespace

#ifdef Q_OS_WIN

namespace {

// The byte locked for the run, far beyond the details, which stay readable for the next program.
constexpr DWORD LockedByte = 0x40000000;

} // namespace

PracticeLock::HeldFile::Result PracticeLock::HeldFile::lock(const QString& path, QString& holder)
{
    const HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder nobody may write in: SQLite cannot write that database either.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
            return Result::NotPossible;
        throw DatabaseError(QStringLiteral("Låsfilen %1 kan inte skapas: %2")
                                .arg(QDir::toNativeSeparators(path), qt_error_string(int(error))));
    }
    OVERLAPPED locked{};
    locked.Offset = LockedByte;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &locked)) {
        const DWORD error = GetLastError();
        char details[4096];
        DWORD read = 0;
        OVERLAPPED fromStart{};
        if (!ReadFile(file, details, sizeof details, &read, &fromStart))
            read = 0;
        CloseHandle(file);
        if (error != ERROR_LOCK_VIOLATION)
            throw DatabaseError(QStringLiteral("Låsfilen %1 kan inte låsas: %2")
                                    .arg(QDir::toNativeSeparators(path), qt_error_string(int(error))));
        holder = holderText(QString::fromUtf8(details, qsizetype(read)).split(u'\n'));
        return Result::HeldByAnother;
    }
    m_handle = file;
    // The details only name the holder; the lock stands without them.
    const QByteArray details = ownDetails();
    DWORD written = 0;
    OVERLAPPED fromStart{};
    if (SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) && SetEndOfFile(file))
        WriteFile(file, details.constData(), DWORD(details.size()), &written, &fromStart);
    return Result::Held;
}

PracticeLock::HeldFile::~HeldFile()
{
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle); // closing releases the lock, as the end of the process does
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
    const QByteArray details = ownDetails();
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
