#include "dicom/Uids.h"

#include "common/Error.h"
#include "dicom/PictureConversion.h"

#include <mutex>

namespace b2d {

namespace {

// The root in use, read by the threads that make objects while the run's thread may set it.
struct RootInUse {
    std::mutex mutex;
    QString root = builtInUidRoot();
};

RootInUse& rootInUse()
{
    static RootInUse inUse;
    return inUse;
}

} // namespace

QString builtInUidRoot()
{
    return QStringLiteral(B2D_UID_ROOT);
}

QString uidRootProblem(const QString& root)
{
    if (root.isEmpty())
        return QStringLiteral("tom");
    if (!root.endsWith('.'))
        return QStringLiteral("slutar inte med punkt");
    if (root.size() > MaxUidRootLength)
        return QStringLiteral("längre än %1 tecken").arg(MaxUidRootLength);
    return uidProblem(root.chopped(1));
}

QString UidRoot()
{
    RootInUse& inUse = rootInUse();
    const std::lock_guard lock(inUse.mutex);
    return inUse.root;
}

void setUidRoot(const QString& root)
{
    if (const QString problem = uidRootProblem(root); !problem.isEmpty())
        throw Error(QStringLiteral("Ogiltig UID-rot \"%1\": %2").arg(root, problem));
    RootInUse& inUse = rootInUse();
    const std::lock_guard lock(inUse.mutex);
    inUse.root = root;
}

} // namespace b2d
