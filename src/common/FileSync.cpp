/*
 * Wraps the system calls that make files and folders last on disk. Folder creation goes through
 * std::filesystem, with its failure given as a system error number. A Qt file's buffer is flushed,
 * then fsync or _commit is called on its descriptor. A folder is opened read-only and synced the
 * same way.
 */
#include "common/FileSync.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace b2d {

bool isDiskFull(int error)
{
#ifdef EDQUOT
    // EDQUOT is not defined on every system, hence the guard.
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC;
}

bool makeFolderPath(const QString& folder, int& error)
{
#ifdef Q_OS_WIN
    const std::filesystem::path path(folder.toStdWString());
#else
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
#endif
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // default_error_condition maps the error to the generic (errno) category where it can, so
    // isDiskFull can test it on any platform.
    error = ec ? ec.default_error_condition().value() : 0;
    return !ec;
}

bool syncToDisk(QFileDevice& file)
{
    // Qt's own buffer must reach the system first, or the sync would miss what it still holds.
    if (!file.flush())
        return false;
    const int fd = file.handle();
    // A device without a descriptor has nothing to sync beyond the flush and counts as done.
    if (fd < 0)
        return true;
#ifdef Q_OS_WIN
    return ::_commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

void syncFolder([[maybe_unused]] const QString& folder)
{
#ifndef Q_OS_WIN
    // Windows commits directory entries with the file; there is no folder handle to flush.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

} // namespace b2d
