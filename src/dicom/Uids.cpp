#include "dicom/Uids.h"

#include "common/Error.h"
#include "dicom/PictureConversion.h"

#include <QStringList>

#include <mutex>

namespace b2d {

namespace {

// The version name is a short string (SH) of at most 16 characters.
constexpr char versionName[] = "BILD2DICOM_" B2D_VERSION;
static_assert(sizeof(versionName) - 1 <= 16,
              "\"BILD2DICOM_\" + the project version must fit the 16 characters of the Implementation Version Name");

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

QString implementationClassUid()
{
    QStringList numbers;
    for (const QString& part : QStringLiteral(B2D_VERSION).split('.'))
        numbers << QString::number(part.toUInt()); // "01" is no UID component
    while (numbers.size() < 3)
        numbers << QStringLiteral("0");
    return builtInUidRoot() + "0." + numbers.join('.');
}

QString implementationVersionName()
{
    return QString::fromLatin1(versionName);
}

} // namespace b2d
