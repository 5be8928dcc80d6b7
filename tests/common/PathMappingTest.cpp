/*
 * Tests for PathMapping, which turns Windows paths stored in the database into local paths through
 * "prefix=folder" entries. They cover the longest matching prefix, tolerance of letter case and
 * separators, and replacement of an earlier entry for the same prefix. They also cover refusal of
 * malformed entries, the root of drive and share paths, and files whose names differ only in
 * letter case. Finally they check the error that names the prefix to map and the loading of
 * numbered entries from settings. mapText returns only the mapped text, while map returns a Result
 * holding a path and an error.
 */
#include "common/Error.h"
#include "common/PathMapping.h"
#include "common/Settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace b2d;

namespace {

// Adds the entries in order, so a later entry for the same prefix replaces an earlier one. add
// throws Error on a malformed entry.
PathMapping mappingOf(const QStringList& entries)
{
    PathMapping mapping;
    for (const QString& entry : entries)
        mapping.add(entry);
    return mapping;
}

// A Unix path made absolute on the system the tests run on, as a mapping's folder must be:
// "/mnt/k" as it stands, on Windows "C:/mnt/k".
QString localPath(const char* unixPath)
{
    // rootPath ends in a separator, so the Unix path's leading "/" is dropped to avoid doubling
    // it.
    return QDir::rootPath() + QString::fromUtf8(unixPath).mid(1);
}

// Creates an empty file and any missing folders. A failing ASSERT here returns only from this
// helper.
void touch(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST(PathMapping, MapsTheLongestMatchingPrefix)
{
    // Each drive prefix and each share prefix has a longer one inside it, so the cases can show
    // the longer prefix winning.
    const PathMapping mapping = mappingOf({
        "K:\\=" + localPath("/mnt/k"),
        "K:\\Bilder=" + localPath("/mnt/bilder/"),
        "\\\\bildserver\\bilder\\=" + localPath("/srv/bilder"),
        "\\\\bildserver\\bilder\\Foto\\Arkiv=" + localPath("/srv/arkiv"),
    });
    struct Case {
        QString databasePath;
        const char* mapped; // as localPath takes it; null: no prefix matches
    };
    // "K:\\Bilderna" falls under "K:\\" but not under "K:\\Bilder", because a prefix must end
    // where a name ends. A trailing separator on the database path is kept in the result.
    const Case cases[] = {
        {"K:\\Bilder\\Foto\\x.jpg", "/mnt/bilder/Foto/x.jpg"},              // drive, deeper prefix wins
        {"k:\\bilder\\Foto\\x.jpg", "/mnt/bilder/Foto/x.jpg"},              // letter case of the prefix
        {"K:/Bilder/Foto/x.jpg", "/mnt/bilder/Foto/x.jpg"},                 // "/" as separator
        {"K:\\Bilderna\\x.jpg", "/mnt/k/Bilderna/x.jpg"},                   // whole names only
        {"K:\\x.jpg", "/mnt/k/x.jpg"},                                      // the drive alone
        {"K:\\Bilder\\Foto\\", "/mnt/bilder/Foto/"},                        // a folder keeps its end
        {"\\\\BILDSERVER\\Bilder\\Foto\\x.jpg", "/srv/bilder/Foto/x.jpg"},  // share
        {"//bildserver/bilder/Foto/x.jpg", "/srv/bilder/Foto/x.jpg"},       // share with "/"
        {"\\\\bildserver\\bilder\\foto\\arkiv\\y.tif", "/srv/arkiv/y.tif"}, // longest share prefix
        {"L:\\Bilder\\x.jpg", nullptr},                                     // other drive
        {"\\\\annan\\bilder\\x.jpg", nullptr},                              // other server
        {localPath("/var/bilder/x.jpg"), nullptr},                          // a local path
    };
    for (const Case& c : cases)
        EXPECT_EQ(mapping.mapText(c.databasePath), c.mapped ? localPath(c.mapped) : QString()) << c.databasePath;
}

TEST(PathMapping, LaterEntryForTheSamePrefixReplacesTheEarlier)
{
    // The two prefixes differ only in letter case, separator and trailing separator, so they count
    // as one and the second folder wins.
    const PathMapping mapping = mappingOf({"K:\\Bilder=" + localPath("/mnt/a"), "k:/bilder/=" + localPath("/mnt/b")});
    EXPECT_EQ(mapping.entries().size(), 1u);
    EXPECT_EQ(mapping.mapText("K:\\Bilder\\x.jpg"), localPath("/mnt/b/x.jpg"));
}

TEST(PathMapping, RefusesEntriesThatAreNoPrefixAndFolder)
{
    // In order these are: no "=", an empty prefix, an empty folder, a relative folder, and a bare
    // "\\" prefix. A refused add leaves the mapping empty.
    for (const QString& text : {QString("K:\\Bilder"), "=" + localPath("/mnt/bilder"), QString("K:\\Bilder="),
                                QString("K:\\Bilder=mnt/bilder"), "\\=" + localPath("/mnt")}) {
        PathMapping mapping;
        EXPECT_THROW(mapping.add(text), Error) << text;
        EXPECT_TRUE(mapping.empty()) << text;
    }
}

TEST(PathMapping, WindowsRootOfDrivesAndShares)
{
    // A drive root is the upper-cased letter with ":\\", and a share root is "\\\\server\\share\\"
    // with backslashes. Any other path, including an empty one, gives an empty root.
    const std::pair<const char*, const char*> cases[] = {
        {"K:\\Bilder\\x.jpg", "K:\\"},
        {"k:/Bilder/x.jpg", "K:\\"},
        {"\\\\bildserver\\bilder\\Foto\\x.jpg", "\\\\bildserver\\bilder\\"},
        {"//bildserver/bilder/x.jpg", "\\\\bildserver\\bilder\\"},
        {"/var/bilder/x.jpg", ""},
        {"Bilder\\x.jpg", ""},
        {"", ""},
    };
    for (const auto& [path, root] : cases)
        EXPECT_EQ(PathMapping::windowsRoot(path), QString(root)) << path;
}

TEST(PathMapping, FindsFilesWhoseNamesDifferInLetterCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    touch(dir.path() + "/Bilder/Foto/Bild1.JPG");
    touch(dir.path() + "/Bilder/Foto/exakt.jpg");
    // The whole drive maps onto the temporary folder, whose files were created with mixed-case
    // names.
    const PathMapping mapping = mappingOf({"K:\\=" + dir.path()});
    struct Case {
        const char* databasePath;
        QString found;
    };
    // Each name in the path is matched on disk ignoring letter case. From the first name that is
    // not found, the rest of the path is kept as written, and no error results.
    const Case cases[] = {
        {"K:\\Bilder\\Foto\\Bild1.JPG", dir.path() + "/Bilder/Foto/Bild1.JPG"}, // as written
        {"K:\\BILDER\\foto\\bild1.jpg", dir.path() + "/Bilder/Foto/Bild1.JPG"}, // every name differs
        {"K:\\bilder\\FOTO\\", dir.path() + "/Bilder/Foto/"},                   // a folder
        {"K:\\bilder\\foto\\saknas.jpg", dir.path() + "/Bilder/Foto/saknas.jpg"}, // missing file
        {"K:\\andra\\Foto\\x.jpg", dir.path() + "/andra/Foto/x.jpg"},           // missing folder
    };
    for (const Case& c : cases) {
        const PathMapping::Result result = mapping.map(c.databasePath);
#ifdef Q_OS_WIN
        // Windows' file systems ignore letter case: the path as written names the file.
        EXPECT_EQ(result.path.compare(c.found, Qt::CaseInsensitive), 0) << c.databasePath;
#else
        EXPECT_EQ(result.path, c.found) << c.databasePath;
#endif
        EXPECT_TRUE(result.error.isEmpty()) << c.databasePath;
    }
}

TEST(PathMapping, UnmappedWindowsPathNamesThePrefixToMap)
{
    const PathMapping mapping = mappingOf({"K:\\Bilder=" + localPath("/mnt/bilder")});
    const std::pair<const char*, const char*> cases[] = {
        {"L:\\Bilder\\Foto\\x.jpg", "--map-path för L:\\"},
        {"\\\\bildserver\\bilder\\x.jpg", "--map-path för \\\\bildserver\\bilder\\"},
    };
    for (const auto& [path, named] : cases) {
        const PathMapping::Result result = mapping.map(path);
        EXPECT_EQ(result.path, QString(path));
        // Where Windows paths are local, the path is used as written without error. Elsewhere the
        // error names the path and the --map-path entry for its root.
        if (PathMapping::windowsPathsAreLocal()) {
            EXPECT_TRUE(result.error.isEmpty()) << path;
        } else {
            EXPECT_TRUE(result.error.contains(QString("sökvägen ") + path + " är en Windows-sökväg")) << result.error.toStdString();
            EXPECT_TRUE(result.error.contains(named)) << result.error.toStdString();
        }
    }
    // A local path is used as it stands.
    const PathMapping::Result local = mapping.map(localPath("/var/bilder/x.jpg"));
    EXPECT_EQ(local.path, localPath("/var/bilder/x.jpg"));
    EXPECT_TRUE(local.error.isEmpty());
}

TEST(PathMapping, ReadsTheNumberedSettingsUpToTheFirstMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Written by hand as the README shows it: a backslash in an INI value is doubled.
    const QString ini = dir.path() + "/user/Veltaron/bild2dicom.ini";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ini).absolutePath()));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The C++ literal "\\\\\\\\" puts four backslashes in the file, which the INI reader turns
    // into the two that begin a share path.
    file.write(("[SOFTWARE]\n"
                "Veltaron\\_opt_bild2dicom\\PathMapping\\Map1=K:\\\\Bilder=" + localPath("/mnt/bilder") + "\n" +
                "Veltaron\\_opt_bild2dicom\\PathMapping\\Map2=\\\\\\\\bildserver\\\\bilder=" + localPath("/mnt/bildserver") +
                "\n" + "Veltaron\\_opt_bild2dicom\\PathMapping\\Map4=L:\\\\=" + localPath("/mnt/l") + "\n")
                   .toUtf8());
    file.close();
    const Settings settings("/opt/bild2dicom/", std::make_unique<IniSettingsBranch>(dir.path() + "/user"),
                            std::make_unique<IniSettingsBranch>(dir.path() + "/machine"));
    const PathMapping mapping = PathMapping::fromSettings(settings);
    // Map1 and Map2 are read. Map3 is missing, so reading stops there and Map4 is never reached.
    ASSERT_EQ(mapping.entries().size(), 2u);
    EXPECT_EQ(mapping.mapText("K:\\Bilder\\Foto\\x.jpg"), localPath("/mnt/bilder/Foto/x.jpg"));
    EXPECT_EQ(mapping.mapText("\\\\bildserver\\bilder\\Foto\\x.jpg"), localPath("/mnt/bildserver/Foto/x.jpg"));
    EXPECT_EQ(mapping.mapText("L:\\x.jpg"), ""); // after the gap at Map3

    QString error;
    IniSettingsBranch user(dir.path() + "/user");
    // Filling the gap with an entry that has no "=folder" makes fromSettings throw an error that
    // names the key.
    ASSERT_TRUE(user.write("SOFTWARE/Veltaron/_opt_bild2dicom/PathMapping", "Map3", "M:\\", error)) << error.toStdString();
    try {
        PathMapping::fromSettings(settings);
        ADD_FAILURE() << "an entry without a folder was taken";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains("PathMapping/Map3")) << e.what();
    }
}
