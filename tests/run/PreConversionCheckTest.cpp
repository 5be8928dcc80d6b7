/*
 * Tests the check run before a conversion. It covers how a missing-settings line is worded, how
 * report lines are sorted, and the check's whole course as driven through the main window on a
 * demo practice. That course includes its questions, its busy state, the logs and report it
 * leaves, cancelling, a range other than the last run's, and a log file that cannot be made. The
 * CheckWindow fixture connects the window to the demo database and answers every question from
 * messages.answers, or from defaultAnswer where a test sets only that.
 */
#include "run/PreConversionCheck.h"
#include "gui/MainWindow.h"
#include "demo/DemoPractice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace b2d;

namespace {

// The fields in order: patient text, tab name, tab number 3, category name, category number 12,
// picture file.
const MissingItem item{"Patient:19800101-1234, Anna Andersson", "Status", 3, "Röntgen", 12, "/bilder/rtg_1001_2.png"};

} // namespace

// perTab adds the tab, showNumbers the numbers in brackets, and detail the patient before and the
// picture after. Detail lines put two spaces after the comma before Flik and Kategori.
TEST(PreConversionCheck, MissingItemLineFormats)
{
    struct Case {
        int urval;
        bool perTab, showNumbers, detail;
        const char* line;
    };
    const Case cases[] = {
        // "Kategori"
        {0, false, false, false, R"(Kategori "Röntgen" saknas)"},
        {0, false, true, false, R"(Kategori "Röntgen" (12) saknas)"},
        {0, true, false, false, R"(Flik "Status", Kategori "Röntgen" saknas)"},
        {0, true, true, false, R"(Flik "Status" (3), Kategori "Röntgen" (12) saknas)"},
        {0, false, false, true, R"(Patient:19800101-1234, Anna Andersson,  Kategori "Röntgen" saknas, Bild: /bilder/rtg_1001_2.png)"},
        {0, false, true, true, R"(Patient:19800101-1234, Anna Andersson,  Kategori "Röntgen" (12) saknas, Bild: /bilder/rtg_1001_2.png)"},
        {0, true, false, true, R"(Patient:19800101-1234, Anna Andersson,  Flik "Status",  Kategori "Röntgen" saknas, Bild: /bilder/rtg_1001_2.png)"},
        {0, true, true, true, R"(Patient:19800101-1234, Anna Andersson,  Flik "Status" (3),  Kategori "Röntgen" (12) saknas, Bild: /bilder/rtg_1001_2.png)"},
        // "Bildflik": the numbers are always shown
        {1, false, false, false, R"(Kategori "Röntgen" (12) saknas)"},
        {1, true, false, false, R"(Flik "Status" (3), Kategori "Röntgen" (12) saknas)"},
        {1, false, false, true, R"(Patient:19800101-1234, Anna Andersson,  Kategori "Röntgen" (12) saknas, Bild: /bilder/rtg_1001_2.png)"},
        {1, true, true, true, R"(Patient:19800101-1234, Anna Andersson,  Flik "Status" (3),  Kategori "Röntgen" (12) saknas, Bild: /bilder/rtg_1001_2.png)"},
    };
    // On a failure the four flags are printed to show which case went wrong.
    for (const Case& c : cases)
        EXPECT_EQ(missingItemLine(item, c.urval, c.perTab, c.showNumbers, c.detail), QString::fromUtf8(c.line))
            << c.urval << c.perTab << c.showNumbers << c.detail;
}

TEST(PreConversionCheck, SortLinesComparesUtf16CodesOrdinally)
{
    // Upper case before lower case, "Ö" (U+00D6) after "Z", and a character outside the basic
    // plane (a surrogate pair, D83D DE00) before U+FFFD although its code point is larger.
    QStringList lines{QString::fromUtf8("Ö"), "b", "Z", QString::fromUtf8("\xEF\xBF\xBD"),
                      QString::fromUtf8("\xF0\x9F\x98\x80"), "B", "Flik \"Status\"", "Flik \"Foto\""};
    PreConversionCheck::sortLines(lines);
    EXPECT_EQ(lines, (QStringList{"B", "Flik \"Foto\"", "Flik \"Status\"", "Z", "b", QString::fromUtf8("Ö"),
                                  QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xEF\xBF\xBD")}));

    // An empty list and a list of one line come back unchanged.
    for (QStringList few : {QStringList{}, QStringList{"x"}}) {
        const QStringList before = few;
        PreConversionCheck::sortLines(few);
        EXPECT_EQ(few, before);
    }
}

namespace {

// The main window connected to a demo practice, its questions answered by a script.
struct CheckWindow : ::testing::Test {
    // dir is declared before demo because demo's initialiser uses dir's path, and members are
    // built in declaration order.
    QTemporaryDir dir;
    DemoPracticeInfo demo = createDemoPractice(dir.filePath("demo"), false);
    ScriptedMessages messages;
    std::unique_ptr<MainWindow> window;

    void SetUp() override
    {
        auto settings = std::make_unique<Settings>("/srv/conv/", std::make_unique<IniSettingsBranch>(dir.path() + "/u"),
                                                   std::make_unique<IniSettingsBranch>(dir.path() + "/m"));
        // The window takes ownership of the settings.
        window = std::make_unique<MainWindow>(std::move(settings));
        window->setMessages(&messages);
        window->logs().ok.setFileName(dir.filePath("SUCCEED_LOGG.TXT"));
        window->logs().failed.setFileName(dir.filePath("FAILED_LOGG.TXT"));
        window->dataProvider().DataProviderFile = demo.dataLinkFile;
        // Clearing the connection string makes connectDatabase read the demo's link file again.
        window->dataProvider().CurrentConnectionString.clear();
        window->show();
        window->connectDatabase();
        ASSERT_TRUE(window->dbON);
        // Connecting may show messages of its own; clearing them leaves only the check's messages
        // for the test.
        messages.shown.clear();
    }
    QStringList texts(MessageKind kind) const
    {
        QStringList t;
        for (const auto& s : messages.shown)
            if (s.kind == kind)
                t << s.text;
        return t;
    }
    // After any check, successful or not, every busy flag is cleared, the buttons and start field
    // are back in their idle state and no override cursor remains.
    void expectIdle() const
    {
        EXPECT_FALSE(window->running);
        EXPECT_FALSE(window->checking);
        EXPECT_FALSE(window->interrupted);
        EXPECT_TRUE(window->checkButton->isEnabled());
        EXPECT_TRUE(window->runButton->isEnabled());
        EXPECT_FALSE(window->cancelButton->isEnabled());
        EXPECT_TRUE(window->startEdit->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
};

} // namespace

TEST_F(CheckWindow, ChecksTheMarkedSeriesAsksItsQuestionsAndReturnsToIdle)
{
    // Leftover lines: the check asks before it empties the lists.
    window->logs().failed.add("från förra körningen");
    messages.answers = {true, false, false, true}; // empty the lists; not per tab; no numbers; the files too
    bool sawRunning = false;
    QTimer probe;
    // A zero-interval timer only fires while the check lets events through. sawRunning then proves
    // that the busy state was visible during the check.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (window->running && window->checking && !window->checkButton->isEnabled() && window->cancelButton->isEnabled()
            && QApplication::overrideCursor())
            sawRunning = true;
    });
    probe.start(0);
    window->checkButton->click();
    probe.stop();

    EXPECT_TRUE(sawRunning);
    expectIdle();
    // The detail queries it had no use for are open again for the run.
    const MainDatabase& db = window->database();
    EXPECT_TRUE(db.qryKunder.Active() && db.qryPatbilderextra.Active() && db.qryKategorier.Active());
    // The analysis query is expected open exactly when the database records it as open.
    EXPECT_EQ(db.qryPatanalyser.Active(), db.patanalyserOpen);
    ASSERT_GE(messages.shown.size(), 5u);
    EXPECT_EQ(messages.shown[0].kind, MessageKind::Information);
    EXPECT_TRUE(messages.shown[0].text.startsWith("OBS! Tänk på att endast den bildserie som är markerad kontrolleras!\r\r"));
    EXPECT_EQ(texts(MessageKind::Question),
              (QStringList{"Innehållet i listboxar kommer att raderas\r\rFortsätt?", "Skall varje flik kontrolleras separat?",
                           "Skall kategorinr och ev. fliknr visas i loggen?",
                           "Skall även bildfilerna kontrolleras (saknas de eller går de inte att läsa)?"}));
    EXPECT_EQ(messages.shown.back().text, "Klar !");

    // The demo's category without settings is reported in the FAILED list and file.
    const PreConversionCheck& check = window->check();
    EXPECT_EQ(check.outcome, PreConversionCheck::Outcome::Finished);
    EXPECT_TRUE(check.missing.contains(QString::fromUtf8("Kategori \"Övrigt\" saknas")));
    EXPECT_TRUE(window->logs().ok.lines().isEmpty());
    const QStringList listed = window->logs().failed.lines();
    // After the check the FAILED list holds only a pointer to its file.
    EXPECT_EQ(listed, (QStringList{"Denna logg finns sparad i filen", "", window->logs().failed.fileName()}));
    // The last element is empty because the file ends with CRLF, so "**** KLART ****" sits at
    // size() - 2.
    const QStringList file = QString::fromLatin1(test::readAll(window->logs().failed.fileName())).split("\r\n");
    ASSERT_GE(file.size(), 8);
    EXPECT_TRUE(file[0].startsWith("Kontroll startad ")) << file[0];
    EXPECT_EQ(file[1], QString(53, '-'));
    EXPECT_EQ(file[2], "Patient nr " + QString::number(window->minPatientNr) + " till " + QString::number(window->maxPatientNr));
    EXPECT_EQ(file[4], "Modality/SOPClass kan ej sättas för alla bilder eftersom:");
    EXPECT_EQ(file[file.size() - 2], "**** KLART ****");
    // The files were looked at too: the demo's missing picture is named.
    EXPECT_TRUE(file.contains("Bildfiler som saknas eller inte kan läsas: 1")) << file.join('\n').toStdString();
    // The bar came to the range's last picture.
    EXPECT_TRUE(window->runProgressBar->isVisible());
    EXPECT_GT(window->runProgressBar->maximum(), 100);
    // The bar ends at its maximum, which is above 100 for the demo range.
    EXPECT_EQ(window->runProgressBar->value(), window->runProgressBar->maximum());
    // The SUCCEED file got the header as it was written; its list was emptied for the report.
    EXPECT_TRUE(test::readAll(window->logs().ok.fileName()).startsWith("Kontroll startad "));
}

TEST_F(CheckWindow, NoAtTheListQuestionLeavesEverythingAsItWas)
{
    window->logs().ok.add("behålls");
    // Answering no to the first question about emptying the lists stops the check before it
    // starts.
    messages.answers = {false};
    window->checkButton->click();
    EXPECT_EQ(window->check().outcome, PreConversionCheck::Outcome::NotStarted);
    EXPECT_EQ(window->logs().ok.lines(), QStringList{"behålls"});
    EXPECT_EQ(texts(MessageKind::Question).size(), 1);
    expectIdle();
}

TEST_F(CheckWindow, CancellingClosesWithTheInterruptedLineAndNoKlar)
{
    messages.answers = {false, false, false, true}; // not per tab; no numbers; not the files; yes, stop the check
    // The cancel click is queued before the check starts. It lands at the check's first event pass
    // and triggers a fourth question, which the script answers yes.
    QTimer::singleShot(0, window->cancelButton, [this] { window->cancelButton->click(); });
    window->checkButton->click();

    EXPECT_EQ(window->check().outcome, PreConversionCheck::Outcome::Interrupted);
    const QStringList questions = texts(MessageKind::Question);
    ASSERT_EQ(questions.size(), 4);
    EXPECT_EQ(questions[3], "Vill du avbryta kontrollen?");
    for (const auto& s : messages.shown)
        EXPECT_NE(s.text, "Klar !");
    const QStringList& report = window->check().report;
    ASSERT_FALSE(report.isEmpty());
    EXPECT_EQ(report.back(), "**** KONTROLL AVBRUTEN ****");
    expectIdle();
}

TEST_F(CheckWindow, AfterARunOfAnotherRangeEveryPictureOfTheCheckedRangeIsLookedAt)
{
    // What a run of 1001 to 1003 leaves behind: the picture query holds those patients only,
    // none of whose pictures lacks settings.
    Query& pics = window->database().qryPatbilder;
    // The picture query is set by hand to what a run of 1001 to 1003 selects.
    const QStringList runSelection{rangeSelectionSql("1001", "1003")};
    pics.Close();
    pics.setSQL(runSelection);
    pics.Open();

    messages.defaultAnswer = false;
    window->startEdit->setText("1001");
    window->stopEdit->setText("1003");
    window->checkButton->click();
    EXPECT_EQ(window->check().outcome, PreConversionCheck::Outcome::Finished);
    EXPECT_TRUE(window->check().missing.isEmpty());
    // Checking the same range as the run leaves the query's selection untouched.
    EXPECT_EQ(pics.SQL(), runSelection); // the run's own range: its selection stands

    messages.defaultAnswer = true; // empty the lists; per tab; numbers
    // Widening the range to 1025 makes the check select anew, which surfaces the category without
    // settings.
    window->stopEdit->setText("1025");
    window->checkButton->click();
    EXPECT_EQ(window->check().report.first(), "Patient nr 1001 till 1025");
    EXPECT_TRUE(window->check().missing.contains(QString::fromUtf8(R"(Flik "Dokument" (4), Kategori "Övrigt" (16) saknas)")))
        << window->check().missing.join('\n').toStdString();
    expectIdle();
}

TEST_F(CheckWindow, ALogFileThatCannotBeMadeEndsTheCheckWithoutAResult)
{
    // The folder does not exist, so the FAILED file cannot be created.
    window->logs().failed.setFileName(dir.filePath("saknas/FAILED_LOGG.TXT"));
    messages.defaultAnswer = false;
    window->checkButton->click();
    EXPECT_EQ(window->check().outcome, PreConversionCheck::Outcome::Failed);
    // No report is made, and the last message names the file that failed.
    EXPECT_TRUE(window->check().report.isEmpty());
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_TRUE(messages.shown.back().text.contains("FAILED_LOGG.TXT")) << messages.shown.back().text.toStdString();
    for (const auto& s : messages.shown)
        EXPECT_NE(s.text, "Klar !");
    expectIdle();
}
