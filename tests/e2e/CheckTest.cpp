/*
 * End-to-end tests of the program's "check" command against the demo practice. Each test builds
 * its own DemoFixture, reshapes its tables or picture files, runs the program with checkArgs, and
 * compares the exit code, printed lines and the FAILED/SUCCEED logs with what the changed data
 * implies. Exit code 1 means gaps were reported, 0 none, and 2 a usage or set-up error.
 * missingLines cuts the report down to its list of missing items, so each case compares only that
 * list.
 */
#include "E2eSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <iterator>
#include <map>

using namespace b2d;
using namespace b2d::test;

namespace {

// Extra flags are appended after the fixed data link and series, so a case only names the options
// it varies.
QStringList checkArgs(const DemoFixture& demo, QStringList extra = {})
{
    return QStringList{"check", "--udl", demo.info.dataLinkFile, "--series", "Dicomkatalog"} + extra;
}

// A trailing newline in the output yields a final empty string, which the contains and filter
// checks below simply ignore.
QStringList outputLines(const ProcessResult& r)
{
    return QString::fromUtf8(r.out).split('\n');
}

// The missing items of a printed report: the lines between the reason and the next empty line.
QStringList missingLines(const ProcessResult& r)
{
    // Without the reason heading the list is empty, so a run that finds no gap compares equal to
    // an empty expectation.
    const QStringList lines = outputLines(r);
    const qsizetype reason = lines.indexOf(QString::fromUtf8("Modality/SOPClass kan ej sättas för alla bilder eftersom:"));
    if (reason < 0)
        return {};
    QStringList missing;
    // Starting at reason + 2 skips the heading and the empty line the report prints after it, as
    // the FAILED log below shows (heading, "", items).
    for (qsizetype i = reason + 2; i < lines.size() && !lines[i].isEmpty(); ++i)
        missing << lines[i];
    return missing;
}

// Each literal is read with fromUtf8 so that å, ä and ö in the expected lines compare equal to the
// decoded output.
QStringList u8(std::initializer_list<const char*> lines)
{
    QStringList list;
    for (const char* l : lines)
        list << QString::fromUtf8(l);
    return list;
}

// The demo with category 16 ("Övrigt", no settings) as the only gap: no picture outside a tab
// and no panorama under the status tab.
void onlyOvrigtMissing(DemoFixture& demo)
{
    // Both deletes are needed: pictures outside a tab bring "Extraorala foton" into the report and
    // the status-tab panoramas bring "Panoramaröntgen", as the first test's default case shows.
    demo.exec("DELETE FROM PATBILDER WHERE BILDFLIK IS NULL");
    demo.exec("DELETE FROM PATBILDER WHERE KATEGORI = 13 AND BILDFLIK = 3");
}

} // namespace

TEST(Check, ReportsTheDemoPracticeInEveryLineFormat)
{
    DemoFixture demo;
    // Right after connecting the selection holds pictures outside a tab too; they are checked
    // as tab 0, which only category 11 ("Extraorala foton") and tab mode cannot match.
    ASSERT_GT(demo.count("SELECT COUNT(*) FROM PATBILDER WHERE BILDFLIK IS NULL AND KATEGORI = 11"), 0);
    // Preconditions for the expected lists: the demo must hold pictures that produce each reported
    // gap, including at least two "Övrigt" pictures in the demo's patient range.
    ASSERT_GE(demo.count("SELECT COUNT(*) FROM PATBILDER WHERE KATEGORI = 16 AND PATIENTNR < 1099"), 2);

    struct Case {
        QStringList flags;
        QStringList missing;
    };
    // Expected lines come in the text order of the printed line, not in number order: per tab,
    // Flik "" (0) precedes "Dokument" (4), which precedes "Status" (3), and under bildflik
    // "Bitewing" (17) precedes "Dokument" (15).
    const Case cases[] = {
        {{},
         u8({R"(Kategori "Extraorala foton" saknas)", R"(Kategori "Panoramaröntgen" saknas)",
             R"(Kategori "Övrigt" saknas)"})},
        {{"--show-numbers"},
         u8({R"(Kategori "Extraorala foton" (11) saknas)", R"(Kategori "Panoramaröntgen" (13) saknas)",
             R"(Kategori "Övrigt" (16) saknas)"})},
        {{"--per-tab"},
         u8({R"(Flik "", Kategori "Extraorala foton" saknas)", R"(Flik "Dokument", Kategori "Övrigt" saknas)",
             R"(Flik "Status", Kategori "Panoramaröntgen" saknas)"})},
        {{"--per-tab", "--show-numbers"},
         u8({R"(Flik "" (0), Kategori "Extraorala foton" (11) saknas)", R"(Flik "Dokument" (4), Kategori "Övrigt" (16) saknas)",
             R"(Flik "Status" (3), Kategori "Panoramaröntgen" (13) saknas)"})},
        {{"--method", "bildflik"},
         u8({R"(Kategori "Bitewing" (17) saknas)", R"(Kategori "Dokument" (15) saknas)",
             R"(Kategori "Extraorala foton" (11) saknas)", R"(Kategori "Panoramaröntgen" (13) saknas)"})},
        {{"--method", "bildflik", "--per-tab"},
         u8({R"(Flik "" (0), Kategori "Bitewing" (17) saknas)", R"(Flik "" (0), Kategori "Dokument" (15) saknas)",
             R"(Flik "" (0), Kategori "Extraorala foton" (11) saknas)", R"(Flik "Status" (3), Kategori "Dokument" (15) saknas)",
             R"(Flik "Status" (3), Kategori "Panoramaröntgen" (13) saknas)"})},
    };
    // Every case runs on the same unchanged demo; the flags are streamed with each failure so the
    // failing case can be told apart.
    for (const Case& c : cases) {
        const ProcessResult r = demo.run(checkArgs(demo, c.flags));
        EXPECT_EQ(r.exitCode, 1) << c.flags.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(missingLines(r), c.missing) << c.flags.join(' ').toStdString();
    }

    // The last report, in the FAILED file; the SUCCEED file is left empty.
    const QStringList failed = demo.logLines("FAILED_LOGG.TXT");
    // 13 lines = start line, dashes, patient range, empty, reason, empty, the five missing lines
    // of the last case, empty, KLART.
    ASSERT_EQ(failed.size(), 13);
    EXPECT_TRUE(failed[0].startsWith("Kontroll startad ")) << failed[0];
    EXPECT_EQ(failed.mid(1, 5), (QStringList{QString(53, '-'), "Patient nr 1001 till 1025", "",
                                             "Modality/SOPClass kan ej sättas för alla bilder eftersom:", ""}));
    // The last entry of cases is the bildflik per-tab run, so the log holds only the most recent
    // report rather than an accumulation of all six.
    EXPECT_EQ(failed.mid(6, 5), cases[std::size(cases) - 1].missing);
    EXPECT_EQ(failed.mid(11), (QStringList{"", "**** KLART ****"}));
    // The other log holds the header it got as the check began.
    EXPECT_EQ(demo.logLines("SUCCEED_LOGG.TXT").mid(1), QStringList{QString(53, '-')});
    // A further plain run checks the notices on stderr, which go there rather than into the report
    // on stdout.
    const ProcessResult last = demo.run(checkArgs(demo));
    EXPECT_TRUE(last.err.contains("OBS! Tänk på att endast den bildserie som är markerad kontrolleras!"));
    EXPECT_TRUE(last.err.contains("Klar !"));
}

TEST(Check, ReportsExactlyTheCategoryWithoutSettings)
{
    DemoFixture demo;
    onlyOvrigtMissing(demo);
    // Its pictures under two tabs: Status (3) and, renamed, Foto (5).
    demo.exec("UPDATE PATBILDER SET BILDFLIK = CASE WHEN LOPNR % 2 = 0 THEN 3 ELSE 5 END WHERE KATEGORI = 16");
    // Counter 1 is renamed away from its old name and counter 5 takes the name "Foto", so the
    // per-tab lines must read the tab name from FIELDCOUNTERS.
    demo.exec("UPDATE FIELDCOUNTERS SET FIELDNAME = 'Skanning' WHERE TABLENAME = 'arkivflikar' AND COUNTER = 1");
    demo.exec("UPDATE FIELDCOUNTERS SET FIELDNAME = 'Foto' WHERE TABLENAME = 'arkivflikar' AND COUNTER = 5");
    ASSERT_EQ(demo.count("SELECT COUNT(DISTINCT BILDFLIK) FROM PATBILDER WHERE KATEGORI = 16"), 2);

    struct Case {
        QStringList flags;
        QStringList missing;
    };
    const Case cases[] = {
        {{}, u8({R"(Kategori "Övrigt" saknas)"})},
        {{"--show-numbers"}, u8({R"(Kategori "Övrigt" (16) saknas)"})},
        {{"--per-tab"}, u8({R"(Flik "Foto", Kategori "Övrigt" saknas)", R"(Flik "Status", Kategori "Övrigt" saknas)"})},
        {{"--per-tab", "--show-numbers"},
         u8({R"(Flik "Foto" (5), Kategori "Övrigt" (16) saknas)", R"(Flik "Status" (3), Kategori "Övrigt" (16) saknas)"})},
    };
    for (const Case& c : cases) {
        const ProcessResult r = demo.run(checkArgs(demo, c.flags));
        EXPECT_EQ(r.exitCode, 1) << c.flags.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(missingLines(r), c.missing) << c.flags.join(' ').toStdString();
    }

    // With "Detalj. log" one line per picture, naming the patient and the file.
    QStringList perPicture, perPictureTab;
    // The loop takes the i-th "Övrigt" picture once for each of three queries; the shared ORDER BY
    // and OFFSET keep identity, file and tab from the same row.
    const int pictures = demo.count("SELECT COUNT(*) FROM PATBILDER WHERE KATEGORI = 16 AND PATIENTNR < 1099");
    for (int i = 0; i < pictures; ++i) {
        const QString offset = QString::number(i);
        const QString identity = demo.scalar("SELECT 'Patient:' || K.PERSONNR || ', ' || K.F_RNAMN || ' ' || K.EFTERNAMN "
                                             "FROM PATBILDER B JOIN KUNDER K ON K.PATIENTNR = B.PATIENTNR "
                                             "WHERE B.KATEGORI = 16 ORDER BY B.PATIENTNR, B.LOPNR LIMIT 1 OFFSET " + offset)
                                     .toString();
        const QString file = demo.scalar("SELECT C.BILDKATDIR || B.BILDNAMN FROM PATBILDER B JOIN PATBILDKATALOG C "
                                         "ON C.BILDKATALOG = B.BILDKATALOG JOIN KUNDER K ON K.PATIENTNR = B.PATIENTNR "
                                         "WHERE B.KATEGORI = 16 ORDER BY B.PATIENTNR, B.LOPNR LIMIT 1 OFFSET " + offset)
                                 .toString();
        const int tab = demo.scalar("SELECT B.BILDFLIK FROM PATBILDER B JOIN KUNDER K ON K.PATIENTNR = B.PATIENTNR "
                                    "WHERE B.KATEGORI = 16 ORDER BY B.PATIENTNR, B.LOPNR LIMIT 1 OFFSET " + offset)
                            .toInt();
        perPicture << identity + QString::fromUtf8(R"(,  Kategori "Övrigt" saknas, Bild: )") + file;
        // Only tabs 3 and 5 hold category 16 after the update above, so any tab other than 3 is
        // printed as "Foto".
        perPictureTab << identity + ",  Flik \"" + (tab == 3 ? "Status" : "Foto") + "\" (" + QString::number(tab)
                             + QString::fromUtf8(R"(),  Kategori "Övrigt" (16) saknas, Bild: )") + file;
    }
    // The pictures were collected in patient and LOPNR order, while the report prints its lines in
    // text order; sorting both lists makes them comparable.
    std::sort(perPicture.begin(), perPicture.end());
    std::sort(perPictureTab.begin(), perPictureTab.end());
    EXPECT_EQ(missingLines(demo.run(checkArgs(demo, {"--detail-log"}))), perPicture);
    EXPECT_EQ(missingLines(demo.run(checkArgs(demo, {"--detail-log", "--per-tab", "--show-numbers"}))), perPictureTab);

    // By tab, the Foto tab (5) has settings and the Status tab (3) has none.
    const ProcessResult byTab = demo.run(checkArgs(demo, {"--method", "bildflik", "--per-tab"}));
    EXPECT_TRUE(missingLines(byTab).contains(QString::fromUtf8(R"(Flik "Status" (3), Kategori "Övrigt" (16) saknas)")));
    EXPECT_TRUE(missingLines(byTab).filter("Flik \"Foto\"").isEmpty());
}

TEST(Check, NothingMissingGoesToSucceedAndExitsZero)
{
    DemoFixture demo;
    onlyOvrigtMissing(demo);
    // A settings row for category 16 with no tab closes the last gap left by onlyOvrigtMissing, so
    // the range passes.
    demo.exec("INSERT INTO BILDSERIEHUVUDKAT (LOPNR, BILDSERIE, BILDKAT, BILDFLIK, MODALITY, SOPCLASS, STUDYDESCRIPTION, "
              "ANTAL) VALUES (900, 1, 16, NULL, 'OT', 'Secondary Capture Image Storage', 'Övrigt', 0)");
    const ProcessResult r = demo.run(checkArgs(demo, {"--from", "1005", "--to", "1010"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    // Seven lines: start line, dashes, range, empty, the success sentence, empty, KLART.
    ASSERT_EQ(ok.size(), 7);
    EXPECT_TRUE(ok[0].startsWith("Kontroll startad "));
    EXPECT_EQ(ok.mid(1), (QStringList{QString(53, '-'), "Patient nr 1005 till 1010", "",
                                      "Modality/SOPClass kan sättas för alla bilder.", "", "**** KLART ****"}));
    // The FAILED log keeps just the header it got when the check began.
    EXPECT_EQ(demo.logLines("FAILED_LOGG.TXT").mid(1), QStringList{QString(53, '-')});
    EXPECT_TRUE(outputLines(r).contains("Modality/SOPClass kan sättas för alla bilder."));
}

TEST(Check, OnlyThePicturesFirstCategoryRowIsLookedUp)
{
    DemoFixture demo;
    onlyOvrigtMissing(demo);
    // A practice database without a key on PATBILDER can hold a picture twice; its second row
    // names a category with settings, which the check does not try.
    demo.exec("CREATE TABLE PATBILDER2 (PATIENTNR INTEGER NOT NULL, LOPNR INTEGER NOT NULL, DATUM DATETIME, "
              "BILDNAMN VARCHAR(255), BILDKATALOG INTEGER, KATEGORI INTEGER, BILDFLIK INTEGER)");
    demo.exec("INSERT INTO PATBILDER2 SELECT PATIENTNR, LOPNR, DATUM, BILDNAMN, BILDKATALOG, KATEGORI, BILDFLIK "
              "FROM PATBILDER ORDER BY PATIENTNR, LOPNR");
    demo.exec("DROP TABLE PATBILDER");
    demo.exec("ALTER TABLE PATBILDER2 RENAME TO PATBILDER");
    // Each "Övrigt" picture gets a second row with the same patient and LOPNR but category 10.
    demo.exec("INSERT INTO PATBILDER SELECT PATIENTNR, LOPNR, DATUM, BILDNAMN, BILDKATALOG, 10, BILDFLIK "
              "FROM PATBILDER WHERE KATEGORI = 16");
    // Limiting the run to one patient that has such a duplicate keeps the report to that picture's
    // single line.
    const QString patient = demo.scalar("SELECT MIN(PATIENTNR) FROM PATBILDER WHERE KATEGORI = 16").toString();

    const ProcessResult r = demo.run(checkArgs(demo, {"--from", patient, "--to", patient}));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(missingLines(r), u8({R"(Kategori "Övrigt" saknas)"}));
}

TEST(Check, UsageErrorsExitWithTwo)
{
    DemoFixture demo;
    struct Case {
        QStringList args;
        const char* message;
    };
    // One case per kind of failure: missing --udl, a data link file that does not exist, an
    // unknown method, an unknown option, and an unknown series.
    const Case cases[] = {
        {{"check", "--series", "x"}, "check needs --udl FILE and --series"},
        {{"check", "--udl", "/nonexistent/x.udl", "--series", "1"}, "/nonexistent/x.udl does not exist"},
        {checkArgs(demo, {"--method", "flik"}), "--method is kategori or bildflik"},
        {checkArgs(demo, {"--erase"}), "unknown option --erase"},
        {{"check", "--udl", demo.info.dataLinkFile, "--series", "Finns inte"}, "no picture series Finns inte"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = demo.run(c.args);
        // Exit code 2 sets these apart from a check that ran and found gaps (1).
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
}

// A standard tag that would fail every picture is named by the check, before a run meets it;
// placeholders and well-formed values pass.
TEST(Check, NamesStandardTagsThatCannotBeWritten)
{
    DemoFixture demo;
    // Group 16 and item 4128 are hexadecimal 0010 and 1020, the element named in the expected
    // message; "lång" is not a decimal string.
    demo.exec("INSERT INTO DICOMTAGS (GROUPID, ITEMID, DEFVALUE, STANDARDTAG) VALUES (16, 4128, 'lång', 'T')");
    // Seventeen characters, one more than the 16 the SH value representation allows for
    // (0008,1010), that is group 8, item 4112.
    demo.exec("INSERT INTO DICOMTAGS (GROUPID, ITEMID, DEFVALUE, STANDARDTAG) VALUES (8, 4112, '"
              + QString(17, 'x') + "', 'T')");
    // The demo's own row for the same element, with this value, is removed so that it does not
    // remain beside the new one.
    demo.exec("DELETE FROM DICOMTAGS WHERE GROUPID = 8 AND ITEMID = 4112 AND DEFVALUE = 'DEMOSTATION'");
    const ProcessResult r = demo.run(checkArgs(demo));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.contains("Standardtaggar i DICOMTAGS som inte kan skrivas:")) << out.toStdString();
    EXPECT_TRUE(out.contains("Standardtagg i DICOMTAGS: Element (0010,1020) is not a valid DS value: \"lång\""))
        << out.toStdString();
    EXPECT_TRUE(out.contains("Standardtagg i DICOMTAGS: Element (0008,1010) is longer than 16 characters (VR SH)"))
        << out.toStdString();
    // The demo's own standard tags (placeholders among them) are not named.
    EXPECT_EQ(out.count("Standardtagg i DICOMTAGS: "), 2) << out.toStdString();
}

TEST(Check, FilesCountsMissingPictureFilesPerFolder)
{
    DemoFixture demo;
    onlyOvrigtMissing(demo);
    // With the same settings row as in the exit-zero test the category check passes, so the exit
    // code below depends on the files alone.
    demo.exec("INSERT INTO BILDSERIEHUVUDKAT (LOPNR, BILDSERIE, BILDKAT, BILDFLIK, MODALITY, SOPCLASS, STUDYDESCRIPTION, "
              "ANTAL) VALUES (900, 1, 16, NULL, 'OT', 'Secondary Capture Image Storage', 'Övrigt', 0)");
    const QStringList range = {"--from", "1005", "--to", "1010", "--files"};

    const ProcessResult whole = demo.run(checkArgs(demo, range));
    EXPECT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    EXPECT_TRUE(outputLines(whole).contains("Alla bildfiler finns och kan läsas."));

    // Two files of the range gone from one folder, one renamed in another.
    const QStringList rows = demo.rows("SELECT K.BILDKATDIR, B.BILDNAMN FROM PATBILDER B JOIN PATBILDKATALOG K ON "
                                       "B.BILDKATALOG = K.BILDKATALOG WHERE B.PATIENTNR BETWEEN 1005 AND 1010 "
                                       "ORDER BY K.BILDKATALOG, B.PATIENTNR, B.LOPNR",
                                       true);
    // std::map orders the folders, so "first" and "second" are the same folders on every run and
    // match the report's sorted per-folder lines.
    std::map<QString, QStringList> byFolder;
    for (const QString& row : rows)
        byFolder[row.section('|', 0, 0)] << row.section('|', 1);
    ASSERT_GE(byFolder.size(), 2u);
    const auto first = byFolder.begin();
    const auto second = std::next(first);
    ASSERT_GE(first->second.size(), 2);
    // Paths are folder plus file name, as the check prints them: two from the first folder and one
    // from the second.
    const QStringList gone = {first->first + first->second[0], first->first + first->second[1],
                              second->first + second->second[0]};
    ASSERT_TRUE(QFile::remove(gone[0]));
    ASSERT_TRUE(QFile::remove(gone[1]));
    // A renamed file is missing under its recorded name and counts like a removed one, which makes
    // 3 in total.
    ASSERT_TRUE(QFile::rename(gone[2], gone[2] + ".flyttad"));

    const ProcessResult r = demo.run(checkArgs(demo, range));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QStringList lines = outputLines(r);
    EXPECT_TRUE(lines.contains("Bildfiler som saknas eller inte kan läsas: 3")) << r.out.toStdString();
    // The per-folder line counts the missing files against all of the range's pictures in that
    // folder, e.g. "2 av 5 bilder" when the folder holds five.
    EXPECT_TRUE(lines.contains(QStringLiteral("%1: 2 av %2 bilder").arg(first->first).arg(first->second.size())))
        << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("%1: 1 av %2 bilder").arg(second->first).arg(second->second.size())))
        << r.out.toStdString();
    for (const QString& path : gone)
        EXPECT_TRUE(lines.contains("  " + path + " - finns inte")) << path.toStdString();
    EXPECT_EQ(lines.filter(" - finns inte").size(), 3);

    // The same files found through the mapping, in folders whose rows name them in capitals on
    // a Windows drive.
    demo.exec(QStringLiteral("UPDATE PATBILDKATALOG SET BILDKATDIR = 'K:\\' || upper(substr(BILDKATDIR, %1))")
                  .arg(demo.info.folder.size() + 2));
    // The mapping names the drive in lower case, while the rows name it in capitals.
    const ProcessResult mapped = demo.run(checkArgs(demo, range + QStringList{"--map-path", "k:/=" + demo.info.folder}));
    EXPECT_EQ(mapped.exitCode, 1) << mapped.err.toStdString();
    EXPECT_TRUE(outputLines(mapped).contains("Bildfiler som saknas eller inte kan läsas: 3")) << mapped.out.toStdString();
    EXPECT_EQ(outputLines(mapped).filter(" - finns inte").size(), 3) << mapped.out.toStdString();
    // Windows' file names ignore letter case: there the path is the one the mapping gives.
#ifdef _WIN32
    const Qt::CaseSensitivity nameCase = Qt::CaseInsensitive;
#else
    // Elsewhere the reported path must match the mapped path in exact case, since these file names
    // differ by case.
    const Qt::CaseSensitivity nameCase = Qt::CaseSensitive;
#endif
    for (const QString& path : gone)
        EXPECT_EQ(outputLines(mapped).filter("(sökväg här: " + path + ")", nameCase).size(), 1) << path.toStdString();
}
