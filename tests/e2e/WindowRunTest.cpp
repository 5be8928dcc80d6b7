#include "E2eSupport.h"

#include "run/ConversionRun.h"
#include "gui/MainWindow.h"
#include "run/StopSignals.h"
#include "common/Messages.h"
#include "demo/DemoPractice.h"
#include "dicom/Uids.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProgressBar>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>

#include <csignal>
#include <optional>

using namespace b2d;
using namespace b2d::test;

namespace {

// The main window of the program on the demo practice, with scripted answers; its logs are
// written into the demo folder.
struct DemoWindow {
    explicit DemoWindow(DemoFixture& demo)
    {
        auto settings = std::make_unique<Settings>(settingsDir.path() + "/",
                                                   std::make_unique<IniSettingsBranch>(settingsDir.path() + "/u"),
                                                   std::make_unique<IniSettingsBranch>(settingsDir.path() + "/m"));
        w = std::make_unique<MainWindow>(std::move(settings));
        w->setMessages(&messages);
        w->logs().ok.setFileName(demo.info.folder + "/SUCCEED_LOGG.TXT");
        w->logs().failed.setFileName(demo.info.folder + "/FAILED_LOGG.TXT");
        w->show();
    }
    void connectTo(const QString& dataLinkFile)
    {
        w->dataProvider().DataProviderFile = dataLinkFile;
        w->dataProvider().CurrentConnectionString.clear();
        w->connectButton->click();
    }
    QString header(QFrame* panel) const
    {
        for (QLabel* label : panel->findChildren<QLabel*>())
            if (label->text().startsWith("SUCCEED") || label->text().startsWith("FAILED"))
                return label->text();
        return {};
    }
    // Whether text was shown, as kind when one is given.
    bool shown(const QString& text, std::optional<MessageKind> kind = std::nullopt) const
    {
        return std::any_of(messages.shown.begin(), messages.shown.end(), [&](const ScriptedMessages::Shown& s) {
            return s.text == text && (!kind || s.kind == *kind);
        });
    }
    QStringList items(const QListWidget* list) const
    {
        QStringList lines;
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }
    void expectIdle() const
    {
        EXPECT_FALSE(w->running);
        EXPECT_FALSE(w->interrupted);
        EXPECT_TRUE(w->runButton->isEnabled());
        EXPECT_FALSE(w->cancelButton->isEnabled());
        EXPECT_TRUE(w->startEdit->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    QTemporaryDir settingsDir;
    ScriptedMessages messages;
    std::unique_ptr<MainWindow> w;
};

int countPrefix(const QStringList& lines, const QString& prefix)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
}

// The lines a log received in a run, in order, as the window's list was given them.
struct LogRecorder {
    explicit LogRecorder(RunLog& log, const QListWidget* list)
    {
        QObject::connect(&log, &RunLog::added, &context, [this, list](const QString& line, bool) {
            lines << line;
            longestList = std::max(longestList, list->count());
        });
        QObject::connect(&log, &RunLog::removedFromFront, &context, [this](int) { ++flushes; });
    }
    QObject context;
    QStringList lines;
    int longestList = 0;
    int flushes = 0;
};

} // namespace

TEST(WindowRun, ConnectsToTheDemoAndRefusesAMissingDatabase)
{
    DemoFixture demo;
    {
        // A data-link file whose database file does not exist.
        DemoWindow dw(demo);
        const QString udl = demo.dir.filePath("fel.udl");
        writeAll(udl, QByteArray("[oledb]\r\nProvider=SQLite;Data Source=") + demo.dir.filePath("saknas.db").toUtf8()
                          + "\r\n");
        dw.connectTo(udl);
        ASSERT_FALSE(dw.messages.shown.empty());
        EXPECT_TRUE(dw.messages.shown.back().text.startsWith("Det gick inte att ansluta till databasen "))
            << dw.messages.shown.back().text;
        EXPECT_TRUE(dw.messages.shown.back().text.contains("saknas.db")) << dw.messages.shown.back().text;
        EXPECT_FALSE(dw.w->dbON);
        EXPECT_EQ(dw.w->statusLabel->text(), "Not connected");
        EXPECT_TRUE(dw.w->connectFirstSeriesPanel->isVisible());
        EXPECT_TRUE(dw.w->connectFirstOptionsPanel->isVisible());
        EXPECT_FALSE(dw.w->runButton->isEnabled());
        EXPECT_TRUE(dw.w->startEdit->text().isEmpty());
    }

    DemoWindow dw(demo);
    dw.connectTo(demo.info.dataLinkFile);
    EXPECT_TRUE(dw.messages.shown.empty()) << dw.messages.shown.front().text;
    ASSERT_TRUE(dw.w->dbON);
    // The login stored enciphered in VELTARONUSER was read and deciphered.
    EXPECT_EQ(dw.w->dataProvider().login.Username, demoLogin().first);
    EXPECT_EQ(dw.w->dataProvider().login.Password, demoLogin().second);
    EXPECT_EQ(dw.w->statusLabel->text(), "Connected to: " + demo.info.databaseFile);
    EXPECT_FALSE(dw.w->connectFirstSeriesPanel->isVisible());
    EXPECT_FALSE(dw.w->connectFirstOptionsPanel->isVisible());
    EXPECT_TRUE(dw.w->seriesGrid->isVisible());

    // The grid: every series with a store, by name and store name.
    const QAbstractItemModel* model = dw.w->seriesGrid->model();
    QStringList grid;
    for (int row = 0; row < model->rowCount(); ++row)
        grid << model->index(row, 0).data().toString() + "|" + model->index(row, 1).data().toString();
    grid.sort();
    EXPECT_EQ(grid, QStringList({"Dicomkatalog|Dicomkatalog", "PACS|PACS"}));
    // Both columns show their captions and names whole, without a horizontal scroll bar.
    QApplication::processEvents();
    const QHeaderView* columns = dw.w->seriesGrid->horizontalHeader();
    EXPECT_EQ(dw.w->seriesGrid->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(columns->length(), dw.w->seriesGrid->viewport()->width());
    for (int column = 0; column < model->columnCount(); ++column) {
        EXPECT_GE(columns->sectionSize(column), columns->sectionSizeHint(column)) << column;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString name = model->index(row, column).data().toString();
            EXPECT_GT(columns->sectionSize(column), dw.w->seriesGrid->fontMetrics().horizontalAdvance(name))
                << name.toStdString();
        }
    }

    const QString withPatient = "FROM PATBILDER B WHERE EXISTS (SELECT 1 FROM KUNDER K WHERE K.PATIENTNR = B.PATIENTNR)";
    EXPECT_EQ(dw.w->startEdit->text(), demo.scalar("SELECT MIN(B.PATIENTNR) " + withPatient).toString());
    EXPECT_EQ(dw.w->stopEdit->text(), demo.scalar("SELECT MAX(B.PATIENTNR) " + withPatient).toString());
    EXPECT_EQ(dw.w->startEdit->text(), "1001");
    EXPECT_TRUE(dw.w->runButton->isEnabled());
    dw.expectIdle();
}

TEST(WindowRun, RunsOverAHundredLinesIntoListsAndFiles)
{
    DemoFixture demo;
    // More pictures than the demo has, so that the SUCCEED list is flushed in portions: copies of
    // the photos and documents under new numbers.
    demo.exec("INSERT INTO PATBILDER (PATIENTNR, LOPNR, DATUM, BILDNAMN, BILDKATALOG, KATEGORI, BILDFLIK) "
              "SELECT PATIENTNR, LOPNR + 500, DATUM, BILDNAMN, BILDKATALOG, KATEGORI, BILDFLIK FROM PATBILDER "
              "WHERE KATEGORI IN (10, 11, 15) AND BILDFLIK IS NOT NULL AND BILDNAMN NOT LIKE 'intraoral-stor%'");
    const int selected = demo.count("SELECT COUNT(*) FROM PATBILDER B WHERE BILDFLIK IS NOT NULL AND "
                                    "EXISTS (SELECT 1 FROM KUNDER K WHERE K.PATIENTNR = B.PATIENTNR)");
    ASSERT_GT(selected, 150);

    DemoWindow dw(demo);
    dw.connectTo(demo.info.dataLinkFile);
    ASSERT_TRUE(dw.w->dbON);
    LogRecorder ok(dw.w->logs().ok, dw.w->succeedListBox);
    LogRecorder failed(dw.w->logs().failed, dw.w->failedListBox);
    // Both lists' picture lines as they came: pictures are made ready ahead on other threads,
    // yet every line, success or failure, must come in the pictures' own order.
    QStringList pictureLines;
    QObject context;
    for (RunLog* log : {&dw.w->logs().ok, &dw.w->logs().failed})
        QObject::connect(log, &RunLog::added, &context, [&](const QString& line, bool) {
            if (line.contains("Patientnr: "))
                pictureLines << line;
        });
    const QStringList order = demo.rows(
        "SELECT PATIENTNR, BILDKATDIR || BILDNAMN FROM ("
            + rangeSelectionSql(dw.w->startEdit->text(), dw.w->stopEdit->text()) + ")",
        true);
    dw.w->runButton->click();

    ASSERT_EQ(pictureLines.size(), order.size());
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QStringList row = order[i].split('|');
        EXPECT_TRUE(pictureLines[i].contains("Patientnr: " + row[0])
                    && pictureLines[i].contains("Bild: " + row[1] + " "))
            << "line " << i << ": " << pictureLines[i].toStdString() << "\nexpected picture " << order[i].toStdString();
    }

    const int successes = countPrefix(ok.lines, "Patientnr: ");
    const int failures = countPrefix(failed.lines, "FAILED - Patientnr: ");
    ASSERT_GT(successes, 100);
    EXPECT_EQ(successes + failures, selected);
    EXPECT_GT(failures, 0); // the category without settings, the too-large and the missing picture
    EXPECT_EQ(dw.header(dw.w->succeedPanel), QStringLiteral("SUCCEED (%1)").arg(successes));
    EXPECT_EQ(dw.header(dw.w->failedPanel), QStringLiteral("FAILED (%1)").arg(failures));
    // The bar beside the status text came to the run's last record.
    EXPECT_TRUE(dw.w->runProgressBar->isVisible());
    EXPECT_EQ(dw.w->runProgressBar->maximum(), order.size());
    EXPECT_EQ(dw.w->runProgressBar->value(), order.size());
    EXPECT_TRUE(dw.shown("Konvertering färdig!", MessageKind::Information));
    EXPECT_EQ(dw.w->statusLabel->text(), "Connected to: " + demo.info.databaseFile);
    dw.expectIdle();

    // The list was moved to its file in portions and never grew past the flush size.
    EXPECT_GE(ok.flushes, 2);
    EXPECT_LE(ok.longestList, RunLog::PartialFlushLines + 1);
    // The file holds every line the list was given, in order; the list keeps the file's name.
    const QString okFile = demo.info.folder + "/SUCCEED_LOGG.TXT";
    EXPECT_EQ(dw.items(dw.w->succeedListBox), QStringList({"Denna logg finns sparad i filen", "", okFile}));
    ASSERT_GE(ok.lines.size(), 3);
    EXPECT_EQ(demo.logLines("SUCCEED_LOGG.TXT"), ok.lines.mid(0, ok.lines.size() - 3));
    EXPECT_EQ(demo.logLines("FAILED_LOGG.TXT"), failed.lines.mid(0, failed.lines.size() - 3));
    const QStringList file = demo.logLines("SUCCEED_LOGG.TXT");
    EXPECT_TRUE(file.front().startsWith("Konvertering startad ")) << file.front();
    EXPECT_EQ(file[file.size() - 2], "**** KLART ****");
    EXPECT_TRUE(demo.logLines("FAILED_LOGG.TXT").filter("Modality/SOPClass not found (Kategori: Övrigt").size() > 0);

    // A second run asks before it clears the lists; No leaves them as they are.
    dw.messages.answers = {false};
    dw.w->runButton->click();
    EXPECT_EQ(dw.messages.shown.back().text, "Innehållet i listboxar kommer att raderas\r\rFortsätt?");
    EXPECT_EQ(dw.items(dw.w->succeedListBox), QStringList({"Denna logg finns sparad i filen", "", okFile}));
    dw.expectIdle();

    // A new connection starts afresh: empty lists, headers without the last run's counts, no bar.
    dw.connectTo(demo.info.dataLinkFile);
    ASSERT_TRUE(dw.w->dbON);
    EXPECT_EQ(dw.header(dw.w->succeedPanel), "SUCCEED");
    EXPECT_EQ(dw.header(dw.w->failedPanel), "FAILED");
    EXPECT_EQ(dw.w->succeedListBox->count(), 0);
    EXPECT_EQ(dw.w->failedListBox->count(), 0);
    EXPECT_FALSE(dw.w->runProgressBar->isVisible());
}

TEST(WindowRun, AvbrytStopsAfterThePictureInHand)
{
    DemoFixture demo;
    DemoWindow dw(demo);
    dw.connectTo(demo.info.dataLinkFile);
    ASSERT_TRUE(dw.w->dbON);
    dw.messages.answers = {true}; // "Vill du avbryta konverteringen?"
    LogRecorder ok(dw.w->logs().ok, dw.w->succeedListBox);
    LogRecorder failed(dw.w->logs().failed, dw.w->failedListBox);
    const auto pictureLines = [&] {
        return countPrefix(ok.lines, "Patientnr: ") + countPrefix(failed.lines, "FAILED - ");
    };

    // The user clicks "Avbryt" once three pictures are done; the click reaches the window while
    // the run hands control to the event loop.
    QString statusAfterCancel;
    bool cancelEnabledAfterCancel = true;
    int linesAtClick = 0;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (countPrefix(ok.lines, "Patientnr: ") < 3 || !statusAfterCancel.isEmpty())
            return;
        linesAtClick = pictureLines();
        dw.w->cancelButton->click();
        statusAfterCancel = dw.w->statusLabel->text();
        cancelEnabledAfterCancel = dw.w->cancelButton->isEnabled();
    });
    clicker.start(0);
    dw.w->runButton->click();
    clicker.stop();

    ASSERT_FALSE(statusAfterCancel.isEmpty()) << "the run never let the click through";
    EXPECT_EQ(statusAfterCancel, "AVBRYTER ..... (vänta tills pågående bild är klar)");
    EXPECT_FALSE(cancelEnabledAfterCancel);
    EXPECT_TRUE(dw.shown("Vill du avbryta konverteringen?", MessageKind::Question));
    EXPECT_FALSE(dw.shown("Konvertering färdig!"));
    dw.expectIdle();

    const QStringList file = demo.logLines("SUCCEED_LOGG.TXT");
    ASSERT_GE(file.size(), 3);
    EXPECT_EQ(file[file.size() - 2], "**** KONVERTERING AVBRUTEN ****");
    // The picture in hand when the click came was finished, and no further one was started.
    const int successes = countPrefix(file, "Patientnr: ");
    const int failures = countPrefix(demo.logLines("FAILED_LOGG.TXT"), "FAILED - ");
    EXPECT_EQ(successes + failures, linesAtClick);
    EXPECT_EQ(pictureLines(), linesAtClick);
    // Pictures made ready ahead of the click were dropped: only the logged ones are stored.
    EXPECT_EQ(dicomFiles(demo.info.dicomDirFolder).size(), successes);
    EXPECT_EQ(demo.logLines("FAILED_LOGG.TXT")[demo.logLines("FAILED_LOGG.TXT").size() - 2],
              "**** KONVERTERING AVBRUTEN ****");
    EXPECT_EQ(dw.header(dw.w->succeedPanel), QStringLiteral("SUCCEED (%1)").arg(successes));
}

// SIGTERM (the desktop session ending) during a run works like "Avbryt" without its question:
// the picture in hand is finished, the logs get their closing lines; then the idle window closes.
TEST(WindowRun, SigtermStopsTheRunAfterThePictureInHandThenClosesTheWindow)
{
    DemoFixture demo;
    DemoWindow dw(demo);
    dw.connectTo(demo.info.dataLinkFile);
    ASSERT_TRUE(dw.w->dbON);
    dw.w->show();
    watchStopSignals();
    bool raised = false;
    QTimer signaller;
    QObject::connect(&signaller, &QTimer::timeout, [&] {
        if (raised || countPrefix(demo.logLines("SUCCEED_LOGG.TXT"), "Patientnr: ") < 3)
            return;
        raised = true;
        std::raise(SIGTERM);
    });
    signaller.start(0);
    dw.w->runButton->click();
    signaller.stop();
    ASSERT_TRUE(raised) << "the run never let the timer through";

    EXPECT_FALSE(dw.shown("Vill du avbryta konverteringen?", MessageKind::Question));
    EXPECT_FALSE(dw.shown("Konvertering färdig!"));
    const QStringList file = demo.logLines("SUCCEED_LOGG.TXT");
    ASSERT_GE(file.size(), 3);
    EXPECT_EQ(file[file.size() - 2], "**** KONVERTERING AVBRUTEN ****");
    EXPECT_LT(countPrefix(file, "Patientnr: "), 100);
    QElapsedTimer waited;
    waited.start();
    while (dw.w->isVisible() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(dw.w->isVisible());
    unwatchStopSignals();
}

// A size limit that cannot be counted in 32 bits, or no number at all, ends the run before any
// picture, with the error shown and the window idle again.
TEST(WindowRun, AnUnusableSizeLimitEndsTheRunBeforeAnyPicture)
{
    DemoFixture demo;
    DemoWindow dw(demo);
    dw.connectTo(demo.info.dataLinkFile);
    ASSERT_TRUE(dw.w->dbON);
    const std::pair<QString, QString> cases[] = {
        {"5000", "Max bildstorlek 5000 MB är för stor; högst 4294 MB går att ange"},
        {"", "'' är inte ett giltigt heltal"},
    };
    for (const auto& [limit, message] : cases) {
        dw.messages.shown.clear();
        dw.w->maxSizeEdit->setText(limit);
        dw.w->runButton->click();
        EXPECT_TRUE(dw.shown(message)) << limit;
        EXPECT_FALSE(dw.shown("Konvertering färdig!"));
        dw.expectIdle();
    }
    EXPECT_FALSE(QFile::exists(demo.info.folder + "/SUCCEED_LOGG.TXT"));
    EXPECT_TRUE(QDir(demo.info.dicomDirFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// The window runs under the installation's UID root, the machine setting. The built-in root is
// told in a box as for trying the program only, each time a run starts with it; a setting that
// cannot be a root stops the run before it starts, with the reason.
TEST(WindowRun, RunsUnderTheInstallationsUidRootAndTellsWhenItIsTheBuiltInOne)
{
    DemoFixture demo;
    DemoWindow dw(demo);
    dw.connectTo(demo.info.dataLinkFile);
    ASSERT_TRUE(dw.w->dbON);
    dw.w->startEdit->setText("1001");
    dw.w->stopEdit->setText("1001");
    const auto setMachineRoot = [&](const QString& root) {
        QString error;
        ASSERT_TRUE(IniSettingsBranch(dw.settingsDir.path() + "/m")
                        .write("SOFTWARE/Veltaron/" + dw.w->settings().SettingsKeyPrefix() + "DICOMSettings", "UIDRoot",
                               root, error))
            << error.toStdString();
    };
    const auto objectsUnder = [&](const QString& root) {
        return int(dicomFiles(demo.info.dicomDirFolder).filter(QRegularExpression("/" + QRegularExpression::escape(root) + "1001\\.[0-9]+\\.[0-9]+\\.dcm$")).size());
    };
    const QString builtInNotice = "UID-roten " + builtInUidRoot()
                                  + " är programmets inbyggda och bara avsedd för att prova programmet.";
    const auto noticeShown = [&] {
        return std::any_of(dw.messages.shown.begin(), dw.messages.shown.end(), [&](const ScriptedMessages::Shown& s) {
            return s.kind == MessageKind::Information && s.text.startsWith(builtInNotice)
                   && s.text.contains("DICOMSettings/UIDRoot");
        });
    };

    dw.w->runButton->click();
    EXPECT_TRUE(noticeShown());
    EXPECT_TRUE(dw.shown("Konvertering färdig!"));
    const int converted = objectsUnder(builtInUidRoot());
    EXPECT_GT(converted, 0);

    setMachineRoot("1.2.752.99999.7.");
    dw.messages.shown.clear();
    dw.messages.answers = {true}; // the lists hold the first run's lines
    dw.w->runButton->click();
    EXPECT_FALSE(noticeShown());
    EXPECT_TRUE(dw.shown("Konvertering färdig!"));
    EXPECT_EQ(objectsUnder("1.2.752.99999.7."), converted);
    dw.expectIdle();

    setMachineRoot("1.2.752.99999.7");
    const QStringList log = demo.logLines("SUCCEED_LOGG.TXT");
    dw.messages.shown.clear();
    dw.w->runButton->click();
    EXPECT_TRUE(dw.shown("UID-roten \"1.2.752.99999.7\" i maskininställningen DICOMSettings/UIDRoot går inte att använda: "
                         "slutar inte med punkt.\r\rKonverteringen startas inte."));
    EXPECT_FALSE(dw.shown("Konvertering färdig!"));
    EXPECT_EQ(demo.logLines("SUCCEED_LOGG.TXT"), log);
    EXPECT_EQ(dicomFiles(demo.info.dicomDirFolder).size(), 2 * converted);
    dw.expectIdle();
    setUidRoot(builtInUidRoot()); // the window's runs set it in this process
}
