/*
 * Builds a MainWindow over temporary settings files and checks what a user sees in it. The checks
 * cover captions and defaults, which inputs are disabled before connecting, when the filter choice
 * shows, how Min and Max fill the patient range, where log files lie, the help window, opening log
 * lines and the Swedish texts of Qt's own buttons. Each test gets a fresh window from makeWindow
 * and reads widgets by object name or through public members. Opening files and showing messages
 * go through injected hooks, so the tests can record them.
 */
#include "gui/HelpWindow.h"
#include "gui/MainWindow.h"
#include "common/Messages.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>

using namespace b2d;

namespace {

// Builds and shows a window whose settings use the work folder /srv/conv/ and two ini branches
// stored as files u and m in the given directory, so no test touches real settings. Showing it
// matters because the isVisible checks in the tests only hold for a shown window.
std::unique_ptr<MainWindow> makeWindow(const QTemporaryDir& dir)
{
    auto settings = std::make_unique<Settings>("/srv/conv/", std::make_unique<IniSettingsBranch>(dir.path() + "/u"),
                                               std::make_unique<IniSettingsBranch>(dir.path() + "/m"));
    auto w = std::make_unique<MainWindow>(std::move(settings));
    w->show();
    return w;
}

// Looks a widget up by object name and returns its caption: the title for a group box, the text
// for any other type. A missing widget yields a marker text holding its name, so the comparison
// fails with that name in the message instead of dereferencing null.
template <typename W>
QString captionOf(const MainWindow& w, const char* name)
{
    auto* widget = w.findChild<W*>(QLatin1String(name));
    if (!widget)
        return QStringLiteral("<missing %1>").arg(name);
    if constexpr (std::is_same_v<W, QGroupBox>)
        return widget->title();
    else
        return widget->text();
}

} // namespace

TEST(MainWindow, StartsUnconnectedWithItsDefaults)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    // Wider only where the system's fonts need more room.
    EXPECT_EQ(w->size(), QSize(1052, 722).expandedTo(w->minimumSizeHint()));
    // The title must end with the version string the build defines as B2D_VERSION.
    EXPECT_TRUE(w->windowTitle().endsWith(" - version " + QStringLiteral(B2D_VERSION))) << w->windowTitle();
    EXPECT_EQ(w->statusLabel->text(), "Not connected");
    // The window is disconnected, and both patient-range bounds are still 0.
    EXPECT_FALSE(w->dbON);
    EXPECT_EQ(w->minPatientNr, 0);
    EXPECT_EQ(w->maxPatientNr, 0);

    // Pairs of actual and expected text are checked in one loop, so every mismatch is reported,
    // not only the first. The last pair is the filter combo's current item, not a caption.
    const std::pair<QString, QString> captions[] = {
        {captionOf<QLabel>(*w, "dataLinkLabel"), "(ingen vald)"},
        {captionOf<QPushButton>(*w, "chooseDataLinkButton"), "Välj..."},
        {captionOf<QPushButton>(*w, "connectButton"), "Anslut"},
        {captionOf<QLabel>(*w, "seriesLabel"), "Bildserie"},
        {captionOf<QCheckBox>(*w, "singleCategoryCheck"), "Tillåt endast en kategori"},
        {captionOf<QGroupBox>(*w, "imageCommentsGroup"), "ImageComments"},
        {captionOf<QCheckBox>(*w, "deleteReferenceCheck"), "Radera bildreferens (Ovrel/Tasvik/Kolm) efter konverteringen"},
        {captionOf<QCheckBox>(*w, "deflateCheck"), "DICOM-Dir med ZLIB"},
        {captionOf<QLabel>(*w, "startLabel"), "Fr.o.m:"},
        {captionOf<QLabel>(*w, "stopLabel"), "T.o.m:"},
        {captionOf<QPushButton>(*w, "minButton"), "Min"},
        {captionOf<QPushButton>(*w, "maxButton"), "Max"},
        {captionOf<QGroupBox>(*w, "selectionGroup"), "Urvalsmetod"},
        {captionOf<QRadioButton>(*w, "selectionGroup0"), "Kategori"},
        {captionOf<QRadioButton>(*w, "selectionGroup1"), "Bildflik"},
        {captionOf<QGroupBox>(*w, "oversizeGroup"), "Hantering av för stora bilder"},
        {captionOf<QRadioButton>(*w, "oversizeGroup0"), "Minska upplösning"},
        {captionOf<QRadioButton>(*w, "oversizeGroup1"), "Konvertera ej"},
        {captionOf<QLabel>(*w, "filterLabel"), "Metod:"},
        {captionOf<QLabel>(*w, "maxSizeLabel"), "Max bildstorlek (MB):"},
        {captionOf<QLineEdit>(*w, "maxSizeEdit"), "40"},
        {captionOf<QCheckBox>(*w, "singleTabCheck"), "Lägg alla bilder för en patient under en flik i DICOM-servern"},
        {captionOf<QPushButton>(*w, "checkButton"), "Kontrollera"},
        {captionOf<QPushButton>(*w, "runButton"), "Starta konvertering"},
        {captionOf<QPushButton>(*w, "cancelButton"), "Avbryt"},
        {captionOf<QCheckBox>(*w, "succeedLogActiveCheck"), "Log aktiv"},
        {captionOf<QCheckBox>(*w, "detailLogCheck"), "Detalj. log"},
        {captionOf<QCheckBox>(*w, "failedLogActiveCheck"), "Log aktiv"},
        {captionOf<QLabel>(*w, "connectFirstSeriesPanel"), "Anslut till databasen"},
        {captionOf<QLabel>(*w, "connectFirstOptionsPanel"), "Anslut till databasen"},
        {w->filterCombo->currentText(), "MitchellFilter"},
    };
    for (const auto& [actual, expected] : captions)
        EXPECT_EQ(actual, expected);

    // There are seven filters, Spline first and Lanczos3 at index 5, and MitchellFilter is
    // selected by default as checked above.
    EXPECT_EQ(w->filterCombo->count(), 7);
    EXPECT_EQ(w->filterCombo->itemText(0), "SplineFilter");
    EXPECT_EQ(w->filterCombo->itemText(5), "Lanczos3Filter");
    // Selection starts at category and oversize handling at its second choice, Konvertera ej; that
    // second choice is why the filter choice starts hidden in a later test.
    EXPECT_EQ(w->selectionIndex(), 0);
    EXPECT_EQ(w->oversizeIndex(), 1);
    EXPECT_TRUE(w->succeedLogActiveCheck->isChecked());
    EXPECT_TRUE(w->failedLogActiveCheck->isChecked());
    EXPECT_FALSE(w->detailLogCheck->isChecked());
    EXPECT_FALSE(w->deleteReferenceCheck->isChecked());
    EXPECT_FALSE(w->deflateCheck->isChecked());
    EXPECT_EQ(w->passwordEdit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(w->connectFirstSeriesPanel->isVisible());
    EXPECT_TRUE(w->connectFirstOptionsPanel->isVisible());
}

// Every input in the list must stay disabled until a connection exists, while the ZLIB choice, the
// connect button and the data-link chooser stay enabled.
TEST(MainWindow, BeforeConnectingInputsAreDisabledButZlibIsNot)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    // The casts give the braced list one element type; the object name in the failure message
    // identifies which widget was enabled.
    for (QWidget* input : {static_cast<QWidget*>(w->filterCombo), static_cast<QWidget*>(w->startEdit),
                           static_cast<QWidget*>(w->stopEdit), static_cast<QWidget*>(w->singleCategoryCheck),
                           static_cast<QWidget*>(w->maxSizeEdit), static_cast<QWidget*>(w->minButton),
                           static_cast<QWidget*>(w->maxButton), static_cast<QWidget*>(w->selectionGroup),
                           static_cast<QWidget*>(w->oversizeGroup), static_cast<QWidget*>(w->singleTabCheck),
                           static_cast<QWidget*>(w->deleteReferenceCheck), static_cast<QWidget*>(w->succeedLogActiveCheck),
                           static_cast<QWidget*>(w->failedLogActiveCheck), static_cast<QWidget*>(w->maxSizeLabel),
                           static_cast<QWidget*>(w->runButton), static_cast<QWidget*>(w->checkButton),
                           static_cast<QWidget*>(w->cancelButton), static_cast<QWidget*>(w->detailLogCheck)})
        EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString();
    EXPECT_TRUE(w->deflateCheck->isEnabled());
    EXPECT_TRUE(w->connectButton->isEnabled());
    EXPECT_TRUE(w->chooseDataLinkButton->isEnabled());
}

// The filter combo and its label show only while oversize handling is 0, and the chosen filter
// survives being hidden and shown again.
TEST(MainWindow, FilterChoiceShowsOnlyWhileShrinkingAndKeepsItsValue)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    EXPECT_FALSE(w->filterCombo->isVisible());
    EXPECT_FALSE(w->filterLabel->isVisible());
    w->setOversizeIndex(0);
    EXPECT_TRUE(w->filterCombo->isVisible());
    EXPECT_TRUE(w->filterLabel->isVisible());
    EXPECT_FALSE(w->filterMarker->isVisible()); // the mark shows only while the label is enabled
    // Index 2 is TriangleFilter, which is read back after the hide-and-show round trip.
    w->filterCombo->setCurrentIndex(2);
    w->setOversizeIndex(1);
    EXPECT_FALSE(w->filterCombo->isVisible());
    w->setOversizeIndex(0);
    EXPECT_EQ(w->filterCombo->currentText(), "TriangleFilter");
}

// Min and Max copy the patient-number bounds into the range edits as decimal text. The bounds are
// set directly because no database is connected.
TEST(MainWindow, MinAndMaxFillTheRange)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    w->minPatientNr = 17;
    w->maxPatientNr = 4711;
    w->fillStartWithMinimum();
    w->fillStopWithMaximum();
    EXPECT_EQ(w->startEdit->text(), "17");
    EXPECT_EQ(w->stopEdit->text(), "4711");
}

TEST(MainWindow, LogFilesLieInTheWorkFolder)
{
    EXPECT_EQ(logFileIn("/srv/conv/", "SUCCEED_LOGG.TXT"), "/srv/conv/SUCCEED_LOGG.TXT");
    EXPECT_EQ(logFileIn("/srv/conv", "FAILED_LOGG.TXT"), "/srv/conv/FAILED_LOGG.TXT");
    EXPECT_EQ(logFileIn("C:\\Conv\\", "FAILED_LOGG.TXT"), "C:\\Conv\\FAILED_LOGG.TXT");
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    EXPECT_EQ(w->fNameOkLogg, logFileIn(w->workLib, "SUCCEED_LOGG.TXT"));
    EXPECT_EQ(w->fNameFailLogg, logFileIn(w->workLib, "FAILED_LOGG.TXT"));
}

// The help button opens a non-modal, read-only, unwrapped help window whose text holds three
// section headings.
TEST(MainWindow, HelpWindowShowsItsThreeSectionsReadOnly)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    w->helpButton->click();
    HelpWindow* help = w->helpWindow();
    // ASSERT, because the remaining checks read a window that must be open.
    ASSERT_TRUE(help->isVisible());
    EXPECT_FALSE(help->isModal());
    EXPECT_EQ(help->windowTitle(), "Converter - Help");
    EXPECT_TRUE(help->helpTextView->isReadOnly());
    EXPECT_EQ(help->helpTextView->lineWrapMode(), QPlainTextEdit::NoWrap);
    const QString text = help->helpTextView->toPlainText();
    // The headings are converted with fromUtf8 because they contain non-ASCII letters.
    for (const char* section : {"FÖRBEREDELSER I JOURNALSYSTEMET", "FÖRBEREDELSER I KONVERTERAREN", "KONVERTERINGEN"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(section))) << section;
}

TEST(MainWindow, DoubleClickOpensOnlyALineThatNamesAFile)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    QStringList opened;
    // Replacing openFile with a recorder means no external program is started, and the test can
    // see which paths would have been opened.
    w->openFile = [&](const QString& path) {
        opened << path;
        return true;
    };
    const QString logFile = dir.filePath("SUCCEED_LOGG.TXT");
    // The file must exist. The first log line names a path that does not exist, inside longer
    // text, and is never passed to openFile; the second line is exactly the existing file's path
    // and is opened.
    QFile(logFile).open(QIODevice::WriteOnly);
    w->logs().ok.add("Patientnr: 1001, Bild: /finns/inte.jpg (10 byte)");
    w->logs().ok.add(logFile);
    w->succeedListBox->setCurrentRow(0);
    w->openSucceedLine();
    EXPECT_TRUE(opened.isEmpty());
    w->succeedListBox->setCurrentRow(1);
    w->openSucceedLine();
    EXPECT_EQ(opened, QStringList{logFile});
    EXPECT_EQ(w->succeedListBox->count(), 2); // the list mirrors the log
}

// When the open hook reports failure, one warning names the file with native separators; a
// successful open shows no message.
TEST(MainWindow, ALogFileThatCannotBeOpenedIsNamedInAWarning)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    ScriptedMessages messages;
    // Messages go to a recorder instead of real dialogs.
    w->setMessages(&messages);
    bool opens = true;
    w->openFile = [&](const QString&) { return opens; };
    const QString logFile = dir.filePath("FAILED_LOGG.TXT");
    QFile(logFile).open(QIODevice::WriteOnly);
    w->logs().failed.add(logFile);
    w->failedListBox->setCurrentRow(0);

    w->openFailedLine();
    EXPECT_TRUE(messages.shown.empty());
    opens = false;
    w->openFailedLine();
    // ASSERT, so shown[0] is only read when exactly one message exists.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].kind, MessageKind::Warning);
    EXPECT_TRUE(messages.shown[0].text.startsWith("Kunde inte öppna filen " + QDir::toNativeSeparators(logFile) + "."))
        << messages.shown[0].text.toStdString();
    // messages is destroyed before w, so the window must drop its pointer to it first.
    w->setMessages(nullptr);
}

// Qt's standard buttons, in both a button box and a message box, must show Swedish texts once a
// window exists. The & mnemonic markers are removed before comparing.
TEST(MainWindow, QtsOwnButtonsSpeakSwedish)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Ok
                         | QDialogButtonBox::Cancel);
    QMessageBox question(QMessageBox::Question, "", "", QMessageBox::Yes | QMessageBox::No);
    const std::pair<QAbstractButton*, QString> buttons[] = {
        {box.button(QDialogButtonBox::Yes), "Ja"},         {box.button(QDialogButtonBox::No), "Nej"},
        {box.button(QDialogButtonBox::Ok), "OK"},          {box.button(QDialogButtonBox::Cancel), "Avbryt"},
        {question.button(QMessageBox::Yes), "Ja"},         {question.button(QMessageBox::No), "Nej"},
    };
    for (const auto& [button, text] : buttons) {
        ASSERT_NE(button, nullptr) << text.toStdString();
        EXPECT_EQ(QString(button->text()).remove('&'), text);
    }
    // A second window does not install the texts again.
    const int before = int(QCoreApplication::instance()->findChildren<QTranslator*>().size());
    auto second = makeWindow(dir);
    EXPECT_EQ(int(QCoreApplication::instance()->findChildren<QTranslator*>().size()), before);
}
