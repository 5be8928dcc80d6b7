#include "E2eSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>

using namespace b2d;
using namespace b2d::test;

namespace {

const QStringList range = {"--from", "1001", "--to", "1003"};

QStringList runArgs(const DemoFixture& demo, const QStringList& extra = {})
{
    return QStringList{"run", "--udl", demo.info.dataLinkFile, "--series", "Dicomkatalog"} + range + extra;
}

// The practice as a Windows clinic's database holds it: the odd picture folders on drive K:, the
// even ones on a share, the store's root on the share, and every folder and picture name in
// capitals (the files on disk are not).
void rewriteToWindowsPaths(DemoFixture& demo)
{
    const QString folder = demo.info.folder;
    const QString rest = QStringLiteral("upper(replace(substr(BILDKATDIR, %1), '/', '\\'))").arg(folder.size() + 2);
    demo.exec(QStringLiteral("UPDATE PATBILDKATALOG SET BILDKATDIR = CASE WHEN BILDKATALOG % 2 = 1 "
                             "THEN 'k:\\Demo\\' || %1 ELSE '\\\\BILDSERVER\\Bilder\\' || %1 END")
                  .arg(rest));
    demo.exec("UPDATE PATBILDER SET BILDNAMN = upper(BILDNAMN)");
    demo.exec("UPDATE DICOMDIRS SET DICOMDIR = '\\\\bildserver\\ARKIV\\DICOMDIR\\'");
    ASSERT_TRUE(QDir().mkpath(demo.info.dicomDirFolder));
}

// Every file and folder under the demo's folder whose name tells a Windows path was taken for a
// local one.
QStringList windowsNamedEntries(const DemoFixture& demo)
{
    QStringList found;
    QDirIterator it(demo.info.folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        if (name.contains(':') || name.contains('\\') || name.compare("bildserver", Qt::CaseInsensitive) == 0)
            found << it.filePath();
    }
    return found;
}

int picturesOf(const QStringList& lines)
{
    return int(lines.filter(QRegularExpression("^(Patientnr: |FAILED - Patientnr: )")).size());
}

} // namespace

TEST(PathMappingRun, WindowsPathsConvertThroughTheMappingAsTheLocalOnesDo)
{
    DemoFixture reference;
    const ProcessResult plain = reference.run(runArgs(reference));
    ASSERT_TRUE(plain.exitCode == 0 || plain.exitCode == 1) << plain.err.toStdString();
    const int converted = int(dicomFiles(reference.info.dicomDirFolder).size());
    const int succeeded = picturesOf(reference.logLines("SUCCEED_LOGG.TXT"));
    const int failed = picturesOf(reference.logLines("FAILED_LOGG.TXT"));
    ASSERT_GT(converted, 0);

    DemoFixture demo;
    rewriteToWindowsPaths(demo);
    const QString folder = demo.info.folder;
    // Prefixes written in another letter case than the rows, with "/" and "\" mixed; the deeper
    // share prefix takes the store, the share itself the pictures.
    const QStringList mapping = {"--map-path", "K:/DEMO=" + folder, "--map-path", "\\\\bildserver\\bilder\\=" + folder,
                                 "--map-path", "\\\\BildServer\\Arkiv=" + folder};
    const ProcessResult r = demo.run(runArgs(demo, mapping));
    ASSERT_EQ(r.exitCode, plain.exitCode) << r.err.toStdString();
    EXPECT_EQ(int(dicomFiles(demo.info.dicomDirFolder).size()), converted);
    EXPECT_EQ(picturesOf(demo.logLines("SUCCEED_LOGG.TXT")), succeeded);
    EXPECT_EQ(picturesOf(demo.logLines("FAILED_LOGG.TXT")), failed);
    EXPECT_EQ(demo.count("SELECT COUNT(*) FROM DICOMBILDER"), reference.count("SELECT COUNT(*) FROM DICOMBILDER"));
    EXPECT_EQ(QDir(folder).entryList({"DICOMDIR", "dicomdir"}, QDir::Dirs), QStringList{"DicomDir"});
    EXPECT_TRUE(windowsNamedEntries(demo).isEmpty()) << windowsNamedEntries(demo).join(", ").toStdString();
}

TEST(PathMappingRun, UnmappedWindowsPathsWriteNothing)
{
    B2D_SKIP_ON_WINDOWS("on Windows such paths are the system's own, used as they stand");
    DemoFixture demo;
    rewriteToWindowsPaths(demo);
    const DatabaseState before = databaseState(demo);

    // The store's root unmapped: refused before the first picture.
    const ProcessResult refused = demo.run(runArgs(demo, {"--erase"}));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(QString::fromUtf8(refused.err).contains("\\\\bildserver\\ARKIV\\DICOMDIR\\")) << refused.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(refused.err).contains("--map-path för \\\\bildserver\\ARKIV\\")) << refused.err.toStdString();
    EXPECT_TRUE(dicomFiles(demo.info.folder).isEmpty());
    EXPECT_TRUE(windowsNamedEntries(demo).isEmpty()) << windowsNamedEntries(demo).join(", ").toStdString();
    EXPECT_EQ(databaseState(demo), before);

    // The store mapped, the pictures not: each picture fails naming the prefix to map.
    const ProcessResult r =
        demo.run(runArgs(demo, {"--erase", "--map-path", "\\\\bildserver\\arkiv=" + demo.info.folder}));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QStringList failedLines = demo.logLines("FAILED_LOGG.TXT").filter(QRegularExpression("^FAILED - Patientnr: "));
    ASSERT_FALSE(failedLines.isEmpty());
    EXPECT_EQ(picturesOf(demo.logLines("SUCCEED_LOGG.TXT")), 0);
    for (const QString& line : failedLines) {
        SCOPED_TRACE(line.toStdString());
        const bool drive = line.contains(", Bild: k:\\Demo\\") && line.contains("; ange --map-path för K:\\");
        const bool share = line.contains(", Bild: \\\\BILDSERVER\\Bilder\\")
                           && line.contains("; ange --map-path för \\\\BILDSERVER\\Bilder\\");
        EXPECT_TRUE(drive || share);
        EXPECT_TRUE(line.contains("är en Windows-sökväg"));
    }
    EXPECT_TRUE(dicomFiles(demo.info.folder).isEmpty());
    EXPECT_TRUE(windowsNamedEntries(demo).isEmpty()) << windowsNamedEntries(demo).join(", ").toStdString();
    EXPECT_EQ(databaseState(demo), before);
}
