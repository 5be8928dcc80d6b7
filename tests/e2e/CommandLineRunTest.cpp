#include "E2eSupport.h"

#include "common/Settings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <set>

using namespace b2d;
using namespace b2d::test;

namespace {

QStringList runArgs(const DemoFixture& demo, QStringList extra = {})
{
    return QStringList{"run", "--udl", demo.info.dataLinkFile, "--series", "Dicomkatalog"} + extra;
}

int countLines(const QStringList& lines, const QString& prefix)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
}

} // namespace

TEST(CommandLineRun, ConvertsTheDemoPracticeAndMovesItsReferences)
{
    DemoFixture demo;
    const int selected = demo.count("SELECT COUNT(*) FROM PATBILDER B WHERE BILDFLIK IS NOT NULL AND "
                                    "EXISTS (SELECT 1 FROM KUNDER K WHERE K.PATIENTNR = B.PATIENTNR)");
    // A referenced picture: its analysis must end up pointing at the new object.
    const QVariant analysed = demo.scalar("SELECT PATIENTNR || '.' || BILDNR FROM PATANALYSER A WHERE EXISTS "
                                          "(SELECT 1 FROM PATBILDER B WHERE B.PATIENTNR = A.PATIENTNR AND "
                                          "B.LOPNR = A.BILDNR AND B.BILDFLIK IS NOT NULL AND B.KATEGORI <> 16)");
    ASSERT_FALSE(analysed.isNull());

    const ProcessResult r = demo.run(runArgs(demo));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString(); // the demo has pictures that fail on purpose
    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    const QStringList failed = demo.logLines("FAILED_LOGG.TXT");
    ASSERT_GE(ok.size(), 2);
    EXPECT_TRUE(ok[0].startsWith("Konvertering startad ")) << ok[0];
    EXPECT_EQ(ok[1], QString(106, '-'));
    EXPECT_EQ(ok[ok.size() - 2], "**** KLART ****"); // the date and time follow
    const int successes = countLines(ok, "Patientnr: ");
    const int failures = countLines(failed, "FAILED - Patientnr: ");
    EXPECT_EQ(successes + failures, selected);
    EXPECT_TRUE(r.out.contains(QStringLiteral("SUCCEED: %1  FAILED: %2").arg(successes).arg(failures).toUtf8()));
    EXPECT_GT(countLines(failed, "FAILED - Patientnr: 10"), 0);
    EXPECT_TRUE(failed.filter("Modality/SOPClass not found (Kategori: Övrigt").size() > 0);
    EXPECT_EQ(failed.filter("intraoral-stor_1003").filter("Bilden är för stor").size(), 1);

    // Every success is a file in the store, named by its UID in the patient's folder.
    const QStringList files = dicomFiles(demo.info.dicomDirFolder);
    EXPECT_EQ(files.size(), successes);

    // The register's clinics on each picture's date reach the objects through the standard tags
    // (%KLINIK%, %REMKLINIK%), although the objects are made on other threads than the one
    // that reads the register.
    std::set<QString> institutions, referrers;
    for (const QString& file : files) {
        DcmFileFormat object;
        ASSERT_TRUE(object.loadFile(QFile::encodeName(file).constData()).good()) << file.toStdString();
        OFString charset, institution, referrer;
        object.getDataset()->findAndGetOFString(DCM_SpecificCharacterSet, charset);
        object.getDataset()->findAndGetOFString(DCM_InstitutionName, institution);
        object.getDataset()->findAndGetOFString(DCM_ReferringPhysicianName, referrer);
        const auto text = [&](const OFString& v) {
            return charset == "ISO_IR 192" ? QString::fromUtf8(v.c_str()) : QString::fromLatin1(v.c_str());
        };
        institutions.insert(text(institution));
        referrers.insert(text(referrer));
    }
    const auto names = [&](const char* table) {
        std::set<QString> out{QStringLiteral("Ingen klinik vald")};
        for (const QString& name : demo.rows(QStringLiteral("SELECT KLINIK FROM %1").arg(QLatin1String(table))))
            out.insert(name);
        return out;
    };
    EXPECT_GT(institutions.size(), 1u);
    EXPECT_GT(referrers.size(), 1u);
    for (const QString& name : institutions)
        EXPECT_TRUE(names("KLINIK").count(name)) << name.toStdString();
    for (const QString& name : referrers)
        EXPECT_TRUE(names("TRKLINIK").count(name)) << name.toStdString();

    const QStringList parts = analysed.toString().split('.');
    const int moved = demo.count("SELECT COUNT(*) FROM PATANALYSER WHERE PATIENTNR = " + parts[0] + " AND BILDNR = " + parts[1]);
    EXPECT_EQ(moved, 0) << "the analysis still points at the old picture";
    const QVariant uid = demo.scalar("SELECT D.SOPINSTANCEUID FROM DICOMBILDER D JOIN PATANALYSER A ON "
                                     "A.PATIENTNR = D.PATIENTNR AND A.BILDNR = D.LOPNR WHERE D.PATIENTNR = " + parts[0]);
    ASSERT_FALSE(uid.isNull());
    EXPECT_EQ(files.filter(uid.toString() + ".dcm").size(), 1);
    // Without --erase no picture row goes.
    EXPECT_EQ(demo.count("SELECT COUNT(*) FROM PATBILDER B WHERE BILDFLIK IS NOT NULL AND "
                         "EXISTS (SELECT 1 FROM KUNDER K WHERE K.PATIENTNR = B.PATIENTNR)"),
              selected);

    // Running the range again converts to the same UIDs, replaces the files and reuses the rows.
    const int dicomRows = demo.count("SELECT COUNT(*) FROM DICOMBILDER");
    const ProcessResult again = demo.run(runArgs(demo));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(dicomFiles(demo.info.dicomDirFolder), files);
    EXPECT_EQ(demo.count("SELECT COUNT(*) FROM DICOMBILDER"), dicomRows);
}

TEST(CommandLineRun, ShrinksEraseAndRangeOptions)
{
    DemoFixture demo;
    const int pictures1003 = demo.count("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR = 1003 AND BILDFLIK IS NOT NULL");
    const ProcessResult r =
        demo.run(runArgs(demo, {"--from", "1003", "--to", "1003", "--shrink", "Lanczos3", "--erase", "--detail-log"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    EXPECT_TRUE(ok[0].endsWith(", Pat.nr: 1003 - 1003")) << ok[0];
    const QStringList big = ok.filter("intraoral-stor_1003");
    ASSERT_EQ(big.size(), 1);
    EXPECT_TRUE(big[0].endsWith(" byte), resized")) << big[0];
    const QString personnr = demo.scalar("SELECT PERSONNR FROM KUNDER WHERE PATIENTNR = 1003").toString();
    EXPECT_TRUE(big[0].startsWith("Patientnr: 1003, " + personnr + ", ")) << big[0];
    EXPECT_EQ(countLines(ok, "Deleted picture: 1003."), pictures1003);
    EXPECT_EQ(demo.count("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR = 1003 AND BILDFLIK IS NOT NULL"), 0);
    EXPECT_GT(demo.count("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR = 1004"), 0);
}

TEST(CommandLineRun, UsageAndSetUpErrorsExitWithTwo)
{
    DemoFixture demo;
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{"run", "--series", "x"}, "run needs --udl FILE and --series"},
        {{"run", "--udl", "/nonexistent/x.udl", "--series", "1"}, "/nonexistent/x.udl does not exist"},
        {runArgs(demo, {"--method", "flik"}), "--method is kategori or bildflik"},
        {runArgs(demo, {"--shrink", "Gauss"}), "unknown filter Gauss"},
        {runArgs(demo, {"--max-mb", "x"}), "--max-mb takes"},
        {runArgs(demo, {"--yes"}), "unknown option --yes"},
        {runArgs(demo, {"--threads", "0"}), "--threads takes a number of threads from 1 to 256"},
        {runArgs(demo, {"--threads", "257"}), "--threads takes a number of threads from 1 to 256"},
        {runArgs(demo, {"--threads", "två"}), "--threads takes a number of threads from 1 to 256"},
        {{"run", "--udl", demo.info.dataLinkFile, "--series", "Finns inte"}, "no picture series Finns inte"},
        // An error before the first picture is no success.
        {runArgs(demo, {"--log-dir", demo.info.folder + "/saknas"}), "Kan inte skapa loggfilen"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = demo.run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ');
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
}

// A series whose store is not among the stores in use (a server with none of AUTOCONNECT,
// INCLUDEINMOVE, DOSTORE) does not start, and the message says which store it names.
TEST(CommandLineRun, ASeriesWithoutAStoreInUseSaysWhichStoreItNames)
{
    DemoFixture demo;
    demo.exec("UPDATE BILDSERIER SET DICOMSERVER = 3 WHERE NAMN = 'PACS'");
    const ProcessResult r = demo.run({"run", "--udl", demo.info.dataLinkFile, "--series", "PACS"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("Kunde inte ansluta till Dicomserver")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("bildlagring nr 3,")) << r.err.toStdString();
    EXPECT_FALSE(QDir(demo.info.dicomDirFolder).exists() && !QDir(demo.info.dicomDirFolder).isEmpty());
}

// A stored login that cannot be read gives way to the built-in one, and the user is told why.
TEST(CommandLineRun, TheBuiltInLoginIsNamedWhenTheStoredOneCannotBeRead)
{
    DemoFixture demo;
    demo.exec("DELETE FROM VELTARONUSER");
    const ProcessResult r = demo.run(runArgs(demo, {"--from", "1001", "--to", "1001"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Det sparade användarnamnet och lösenordet till databasen kunde inte läsas: "))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Den inbyggda användaren " B2D_FALLBACK_USER " används i stället.")) << r.err.toStdString();

    DemoFixture untouched;
    const ProcessResult plain = untouched.run(runArgs(untouched, {"--from", "1001", "--to", "1001"}));
    EXPECT_FALSE(plain.err.contains("Den inbyggda användaren")) << plain.err.toStdString();
}

#ifndef _WIN32 // Ctrl-C as SIGINT
TEST(CommandLineRun, CtrlCFinishesThePictureAndClosesTheLogs)
{
    DemoFixture demo;
    QProcess p;
    p.setWorkingDirectory(demo.info.folder);
    p.start(B2D_BINARY, runArgs(demo, {"--shrink", "Mitchell"}));
    ASSERT_TRUE(p.waitForStarted());
    // Wait until the run has written some pictures, then interrupt.
    for (int i = 0; i < 200 && dicomFiles(demo.info.dicomDirFolder).size() < 3; ++i)
        QThread::msleep(20);
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    ASSERT_GE(ok.size(), 2);
    EXPECT_EQ(ok[ok.size() - 2], "**** KONVERTERING AVBRUTEN ****");
    const int successes = countLines(ok, "Patientnr: ");
    EXPECT_LT(successes, 100);
    EXPECT_EQ(dicomFiles(demo.info.dicomDirFolder).size(), successes);
}

#endif

namespace {

// What a run of the whole demo practice leaves: its exit status, its log lines (time stamps and
// the demo's folder taken out), the object files and the database's rows.
struct RunOutcome {
    int exitCode = -1;
    QStringList succeed, failed, objects;
    DatabaseState database;
    bool operator==(const RunOutcome&) const = default;
};

RunOutcome runDemo(DemoFixture& demo, const QStringList& extra, QString& err)
{
    const ProcessResult r = demo.run(runArgs(demo, extra));
    err = QString::fromUtf8(r.err);
    RunOutcome o;
    o.exitCode = r.exitCode;
    const QRegularExpression timestamp(QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"));
    for (auto [name, lines] : {std::pair{"SUCCEED_LOGG.TXT", &o.succeed}, std::pair{"FAILED_LOGG.TXT", &o.failed}})
        for (QString line : demo.logLines(name))
            *lines << line.replace(demo.info.folder, "DIR")
                          .replace(QString::fromLatin1(demo.info.folder.toLatin1()), "DIR") // as a Latin-1 log has it
                          .replace(timestamp, "TS");
    for (const QString& file : dicomFiles(demo.info.dicomDirFolder))
        o.objects << QString(file).remove(demo.info.folder);
    o.database = databaseState(demo);
    return o;
}

RunOutcome runWithThreads(int threads, QString& err)
{
    DemoFixture demo;
    return runDemo(demo, {"--threads", QString::number(threads)}, err);
}

void putThreadsSetting(const QString& folder, const QString& value)
{
    IniSettingsBranch branch(qEnvironmentVariable("B2D_USER_SETTINGS_ROOT"));
    QString error;
    ASSERT_TRUE(branch.write("SOFTWARE/Veltaron/" + settingsKeyPrefixFor(QDir(folder).canonicalPath() + "/") + "Conversion",
                             "Threads", value, error))
        << error.toStdString();
}

} // namespace

// However many workers make the pictures ready, the lines, their order, the objects and the
// database's changes are those of the pictures one after another.
TEST(CommandLineRun, TheNumberOfWorkersChangesNothingButTheTime)
{
    QString err;
    const RunOutcome one = runWithThreads(1, err);
    EXPECT_TRUE(err.contains("Arbetstrådar: 1\n")) << err.toStdString();
    ASSERT_GT(one.succeed.size(), 100);
    ASSERT_FALSE(one.failed.isEmpty());
    for (int threads : {2, 8}) {
        const RunOutcome many = runWithThreads(threads, err);
        EXPECT_TRUE(err.contains(QStringLiteral("Arbetstrådar: %1\n").arg(threads))) << err.toStdString();
        EXPECT_EQ(many.exitCode, one.exitCode) << threads;
        EXPECT_EQ(many.succeed, one.succeed) << threads;
        EXPECT_EQ(many.failed, one.failed) << threads;
        EXPECT_EQ(many.objects, one.objects) << threads;
        EXPECT_TRUE(many.database == one.database) << threads;
    }
}

// One worker per hardware thread unless the setting or --threads (which outranks it) says
// otherwise; a setting that is no number of threads stops the run before it starts.
TEST(CommandLineRun, TheWorkersFollowTheMachineTheSettingAndThreads)
{
    DemoFixture demo;
    struct Case {
        QString setting;
        QStringList extra;
        QString expected;
    };
    const QString refused = QStringLiteral("Inställningen Conversion/Threads (\"%1\") är inget antal trådar (1 till 256)");
    const Case cases[] = {
        {"", {}, QStringLiteral("Arbetstrådar: %1\n").arg(QThread::idealThreadCount())},
        {"3", {}, "Arbetstrådar: 3\n"},
        {"3", {"--threads", "5"}, "Arbetstrådar: 5\n"},
        {"x", {}, refused.arg("x")},
        {"0", {}, refused.arg("0")},
        {"0", {"--threads", "2"}, "Arbetstrådar: 2\n"},
    };
    for (const Case& c : cases) {
        putThreadsSetting(demo.info.folder, c.setting);
        const ProcessResult r = demo.run(runArgs(demo, QStringList{"--from", "1001", "--to", "1001"} + c.extra));
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains(c.expected)) << c.setting.toStdString() << ": " << err.toStdString();
        if (c.expected.startsWith("Inställningen"))
            EXPECT_EQ(r.exitCode, 2);
        else
            EXPECT_NE(r.exitCode, 2) << err.toStdString();
    }
    putThreadsSetting(demo.info.folder, "");
}

// Clinics name folders after patients and places: a practice in a folder whose name holds å, ä,
// ö and characters outside Latin-1, with pictures named so too, converts as any other.
TEST(CommandLineRun, FolderAndFileNamesInFullUnicode)
{
    const QString place = QStringLiteral("Klinik Åström – Łódź 診療所");
    DemoFixture plain, unicode(place);
    const QString renamed = QStringLiteral("bild ä ö – Ł€.png");
    for (DemoFixture* demo : {&plain, &unicode}) {
        const QStringList picture = demo->rows("SELECT K.BILDKATDIR, B.BILDNAMN, B.PATIENTNR, B.LOPNR FROM PATBILDER B "
                                               "JOIN PATBILDKATALOG K ON B.BILDKATALOG = K.BILDKATALOG "
                                               "WHERE B.BILDNAMN LIKE '%.png' AND B.BILDFLIK IS NOT NULL "
                                               "ORDER BY B.PATIENTNR, B.LOPNR LIMIT 1");
        ASSERT_EQ(picture.size(), 1);
        const QStringList f = picture.front().split('|');
        ASSERT_TRUE(QFile::copy(f[0] + f[1], f[0] + renamed)) << (f[0] + renamed).toStdString();
        demo->exec(QStringLiteral("UPDATE PATBILDER SET BILDNAMN = '%1' WHERE PATIENTNR = %2 AND LOPNR = %3")
                       .arg(renamed, f[2], f[3]));
    }
    ASSERT_TRUE(unicode.info.folder.contains(place));
    QString plainErr, unicodeErr;
    const RunOutcome expected = runDemo(plain, {}, plainErr);
    const RunOutcome got = runDemo(unicode, {}, unicodeErr);
    ASSERT_GT(expected.succeed.size(), 100);
    EXPECT_EQ(got.exitCode, expected.exitCode) << unicodeErr.toStdString();
    EXPECT_EQ(got.succeed, expected.succeed);
    EXPECT_EQ(got.failed, expected.failed);
    EXPECT_EQ(got.objects, expected.objects);
    EXPECT_TRUE(got.database == expected.database);
    // The renamed picture is among the converted ones (the log is Latin-1: "?" stands for the rest).
    EXPECT_EQ(got.succeed.filter(QStringLiteral("bild ä ö ? ??.png")).size(), 1) << got.succeed.join('\n').toStdString();
}
