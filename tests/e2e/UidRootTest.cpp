#include "E2eSupport.h"

#include "common/Settings.h"
#include "dicom/DicomTestSupport.h"
#include "dicom/Uids.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace b2d;
using namespace b2d::test;

namespace {

const QString notice = QStringLiteral(" är programmets inbyggda och bara avsedd för att prova programmet.");

// Stores the UID root setting of the program run in the demo's folder, in the branch (machine
// or user) whose root the tests' environment names.
void putUidRoot(const DemoFixture& demo, const char* branchVariable, const QString& root)
{
    IniSettingsBranch branch(qEnvironmentVariable(branchVariable));
    const QString folder = QDir(demo.info.folder).canonicalPath() + "/";
    QString error;
    ASSERT_TRUE(branch.write("SOFTWARE/Veltaron/" + settingsKeyPrefixFor(folder) + "DICOMSettings", "UIDRoot", root, error))
        << error.toStdString();
}

QStringList runArgs(const DemoFixture& demo, const QStringList& extra = {})
{
    return QStringList{"run", "--udl", demo.info.dataLinkFile, "--series", "Dicomkatalog", "--from", "1001", "--to", "1001"}
           + extra;
}

QString dataSetValue(DcmFileFormat& file, const DcmTagKey& tag)
{
    OFString value;
    file.getDataset()->findAndGetOFString(tag, value);
    return QString::fromLatin1(value.c_str());
}

// Patient 1001's objects are made under root by the one scheme (root + patient + category +
// picture; the study and series under root + patient), each file is named by its instance UID,
// its file meta names it and the program as the writer, and the database's references name the
// same UIDs.
void expectObjectsUnder(DemoFixture& demo, const QString& root)
{
    const QStringList files = dicomFiles(demo.info.dicomDirFolder);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(files.size(), demo.logLines("SUCCEED_LOGG.TXT").filter(QRegularExpression("^Patientnr: 1001\\b")).size());
    const QStringList pictures =
        demo.rows("SELECT PATIENTNR || '.' || KATEGORI || '.' || LOPNR FROM PATBILDER WHERE PATIENTNR = 1001");
    QStringList instances;
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        auto file = loadDicom(path);
        const QString instance = dataSetValue(*file, DCM_SOPInstanceUID);
        instances << instance;
        EXPECT_EQ(QFileInfo(path).completeBaseName(), instance);
        ASSERT_TRUE(instance.startsWith(root));
        EXPECT_TRUE(pictures.contains(instance.mid(root.size()))) << instance.toStdString();
        EXPECT_TRUE(dataSetValue(*file, DCM_StudyInstanceUID).startsWith(root + "1001."));
        EXPECT_TRUE(dataSetValue(*file, DCM_SeriesInstanceUID).startsWith(root + "1001."));
        EXPECT_EQ(rawValue(*file, 0x0002, 0x0003), instance.toLatin1());
        EXPECT_EQ(rawValue(*file, 0x0002, 0x0012), implementationClassUid().toLatin1());
        EXPECT_EQ(rawValue(*file, 0x0002, 0x0013), implementationVersionName().toLatin1());
    }
    const QStringList references = demo.rows("SELECT SOPINSTANCEUID FROM DICOMBILDER WHERE PATIENTNR = 1001");
    EXPECT_FALSE(references.isEmpty());
    for (const QString& uid : references)
        EXPECT_TRUE(instances.contains(uid)) << uid.toStdString();
}

} // namespace

// --uid-root wins over the machine setting, which wins over the root built into the program; a
// user's setting does not count. The root is printed before the first picture, and the built-in
// one is told as for trying the program only; the logs keep their lines.
TEST(UidRoot, TheFlagOutranksTheMachineSettingWhichOutranksTheBuiltInRoot)
{
    struct Case {
        const char* what;
        QString machine, user, flag, expected;
    };
    const QString builtIn = builtInUidRoot();
    const Case cases[] = {
        {"nothing set", "", "", "", builtIn},
        {"machine setting", "1.2.752.99999.7.", "", "", "1.2.752.99999.7."},
        {"machine setting and flag", "1.2.752.99999.7.", "", "1.2.752.99999.8.", "1.2.752.99999.8."},
        {"user setting only", "", "1.2.752.99999.9.", "", builtIn},
        {"the built-in root as flag", "1.2.752.99999.7.", "", builtIn, builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoFixture demo;
        if (!c.machine.isEmpty())
            putUidRoot(demo, "B2D_MACHINE_SETTINGS_ROOT", c.machine);
        if (!c.user.isEmpty())
            putUidRoot(demo, "B2D_USER_SETTINGS_ROOT", c.user);
        const ProcessResult r = demo.run(runArgs(demo, c.flag.isEmpty() ? QStringList() : QStringList{"--uid-root", c.flag}));
        const QString err = QString::fromUtf8(r.err);
        ASSERT_EQ(r.exitCode, 0) << err.toStdString();
        const qsizetype told = err.indexOf("UID-rot: " + c.expected + "\n");
        EXPECT_GE(told, 0) << err.toStdString();
        EXPECT_EQ(err.count("UID-rot: "), 1) << err.toStdString();
        // Before the first picture: no picture's line on stderr comes before it.
        EXPECT_TRUE(err.indexOf("FAILED - ") < 0 || err.indexOf("FAILED - ") > told) << err.toStdString();
        EXPECT_EQ(err.contains("UID-roten " + c.expected + notice), c.expected == builtIn) << err.toStdString();
        expectObjectsUnder(demo, c.expected);
        EXPECT_TRUE(demo.logLines("SUCCEED_LOGG.TXT").filter("UID").isEmpty());
        EXPECT_TRUE(demo.logLines("FAILED_LOGG.TXT").filter("UID-ro").isEmpty());
    }
}

// A root from the flag that cannot be one is a usage error; from the machine setting, an error
// before the run starts. Either way the run writes no object and no log.
TEST(UidRoot, AnUnusableRootStopsTheRunBeforeItStarts)
{
    struct Case {
        QString machine, flag;
        QString message;
    };
    const QString setting = QStringLiteral("\" i maskininställningen DICOMSettings/UIDRoot går inte att använda: ");
    const Case cases[] = {
        {"", "1.2.752.99999", "--uid-root 1.2.752.99999 is not a usable UID root (slutar inte med punkt)"},
        {"1.2.752.99999.7.", "1.2..3.", "--uid-root 1.2..3. is not a usable UID root (tom komponent)"},
        {"1.2.752.99999", "", "UID-roten \"1.2.752.99999" + setting + "slutar inte med punkt.\n\nKonverteringen startas inte."},
        {"1.2.752.099.", "", "UID-roten \"1.2.752.099." + setting + "komponent med inledande nolla."},
        {"1.2.752." + QString(25, '9') + ".", "", setting + "längre än 32 tecken."},
        {"1.2.752.x.", "", setting + "otillåtet tecken 'x'."},
    };
    DemoFixture demo;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        putUidRoot(demo, "B2D_MACHINE_SETTINGS_ROOT", c.machine);
        const ProcessResult r = demo.run(runArgs(demo, c.flag.isEmpty() ? QStringList() : QStringList{"--uid-root", c.flag}));
        const QString err = QString::fromUtf8(r.err);
        EXPECT_EQ(r.exitCode, 2) << err.toStdString();
        EXPECT_TRUE(err.contains(c.message)) << err.toStdString();
        EXPECT_FALSE(err.contains("UID-rot: ")) << err.toStdString();
        EXPECT_TRUE(dicomFiles(demo.info.dicomDirFolder).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(demo.info.folder + "/SUCCEED_LOGG.TXT"));
        EXPECT_FALSE(QFileInfo::exists(demo.info.folder + "/FAILED_LOGG.TXT"));
    }
}

// The demo command converts under the root it is given.
TEST(UidRoot, TheDemoConvertsUnderTheRootItIsGiven)
{
    DemoFixture demo;
    demo.exec("DELETE FROM PATBILDER WHERE PATIENTNR <> 1001");
    const ProcessResult r = demo.run({"demo", demo.info.folder, "--uid-root", "1.2.752.99999.5."});
    const QString err = QString::fromUtf8(r.err);
    ASSERT_EQ(r.exitCode, 0) << err.toStdString();
    EXPECT_TRUE(err.contains("UID-rot: 1.2.752.99999.5.\n")) << err.toStdString();
    EXPECT_FALSE(err.contains(notice)) << err.toStdString();
    expectObjectsUnder(demo, "1.2.752.99999.5.");
}
