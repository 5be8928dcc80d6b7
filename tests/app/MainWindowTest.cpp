/*
 * Widget tests for MainWindow and its help window. Each test builds a window over INI settings
 * kept in its own temporary folder, shows it, and inspects it through public widget members or by
 * object name. The tests pin the initial size, captions and defaults, and which inputs stay
 * disabled before a database connection. They also check how the filter choice follows the resize
 * option, how Min and Max fill the range, where the log files lie, the help window's sections, and
 * which log lines a double click opens.
 */
#include "app/HelpWindow.h"
#include "app/MainWindow.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace b2d;

namespace {

// Uses "/srv/conv/" as the work folder and keeps the user and machine branches as INI files in two
// subfolders of dir, so no settings outside the temporary folder are touched. The window is shown
// because several tests check isVisible, which is false for children of a hidden window.
std::unique_ptr<MainWindow> makeWindow(const QTemporaryDir& dir)
{
    auto settings = std::make_unique<Settings>("/srv/conv/", std::make_unique<IniSettingsBranch>(dir.path() + "/u"),
                                               std::make_unique<IniSettingsBranch>(dir.path() + "/m"));
    auto w = std::make_unique<MainWindow>(std::move(settings));
    w->show();
    return w;
}

// Finds a child by its object name and returns a group box's title or any other widget's text. A
// missing widget yields "<missing name>" rather than a null dereference, so the comparison fails
// and names the widget that was not found.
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
    EXPECT_EQ(w->size(), QSize(1052, 722));
    EXPECT_TRUE(w->windowTitle().endsWith(" - version " + QStringLiteral(B2D_VERSION))) << w->windowTitle();
    EXPECT_EQ(w->StatusPanel->text(), "Not connected");
    EXPECT_FALSE(w->dbON);
    EXPECT_EQ(w->minPatientNr, 0);
    EXPECT_EQ(w->maxPatientNr, 0);

    // Each pair is the caption found and the caption expected. The last row compares the filter
    // combo's current entry rather than a caption.
    const std::pair<QString, QString> captions[] = {
        {captionOf<QLabel>(*w, "lblDataProvider"), "(ingen vald)"},
        {captionOf<QPushButton>(*w, "chooseDataLinkButton"), "Välj..."},
        {captionOf<QPushButton>(*w, "connectButton"), "Anslut"},
        {captionOf<QLabel>(*w, "lblBildserie"), "Bildserie"},
        {captionOf<QCheckBox>(*w, "cbImageComments"), "Tillåt endast en kategori"},
        {captionOf<QGroupBox>(*w, "gbImageComments"), "ImageComments"},
        {captionOf<QCheckBox>(*w, "cbErase"), "Radera bildreferens (Ovrel/Tasvik/Kolm) efter konverteringen"},
        {captionOf<QCheckBox>(*w, "cbZLIB"), "DICOM-Dir med ZLIB"},
        {captionOf<QLabel>(*w, "lblStartNr"), "Fr.o.m:"},
        {captionOf<QLabel>(*w, "lblStopNr"), "T.o.m:"},
        {captionOf<QPushButton>(*w, "btnMin"), "Min"},
        {captionOf<QPushButton>(*w, "btnMax"), "Max"},
        {captionOf<QGroupBox>(*w, "rgUrval"), "Urvalsmetod"},
        {captionOf<QRadioButton>(*w, "rgUrval0"), "Kategori"},
        {captionOf<QRadioButton>(*w, "rgUrval1"), "Bildflik"},
        {captionOf<QGroupBox>(*w, "rgOmskalning"), "Hantering av för stora bilder"},
        {captionOf<QRadioButton>(*w, "rgOmskalning0"), "Minska upplösning"},
        {captionOf<QRadioButton>(*w, "rgOmskalning1"), "Konvertera ej"},
        {captionOf<QLabel>(*w, "lblType"), "Metod:"},
        {captionOf<QLabel>(*w, "lblMaxMByte"), "Max bildstorlek (MB):"},
        {captionOf<QLineEdit>(*w, "eMaxMByte"), "40"},
        {captionOf<QCheckBox>(*w, "cbSingleFlik"), "Lägg alla bilder för en patient under en flik i DICOM-servern"},
        {captionOf<QPushButton>(*w, "btnCheck"), "Kontrollera"},
        {captionOf<QPushButton>(*w, "btnExecute"), "Starta konvertering"},
        {captionOf<QPushButton>(*w, "btnCancel"), "Avbryt"},
        {captionOf<QCheckBox>(*w, "cbOkLoggActive"), "Log aktiv"},
        {captionOf<QCheckBox>(*w, "cbDetaljKontrLog"), "Detalj. log"},
        {captionOf<QCheckBox>(*w, "cbFailedLoggActive"), "Log aktiv"},
        {captionOf<QLabel>(*w, "pnlAnslutfirst"), "Anslut till databasen"},
        {captionOf<QLabel>(*w, "pnlAnslutfirst2"), "Anslut till databasen"},
        {w->cbType->currentText(), "MitchellFilter"},
    };
    for (const auto& [actual, expected] : captions)
        EXPECT_EQ(actual, expected);

    // There are seven filter entries, with SplineFilter at index 0 and Lanczos3Filter at index 5.
    EXPECT_EQ(w->cbType->count(), 7);
    EXPECT_EQ(w->cbType->itemText(0), "SplineFilter");
    EXPECT_EQ(w->cbType->itemText(5), "Lanczos3Filter");
    EXPECT_EQ(w->rgUrvalIndex(), 0);
    // The resize group starts on its second choice, which is why the filter combo starts hidden in
    // the test below.
    EXPECT_EQ(w->rgOmskalningIndex(), 1);
    EXPECT_TRUE(w->cbOkLoggActive->isChecked());
    EXPECT_TRUE(w->cbFailedLoggActive->isChecked());
    EXPECT_FALSE(w->cbDetaljKontrLog->isChecked());
    EXPECT_FALSE(w->cbErase->isChecked());
    EXPECT_FALSE(w->cbZLIB->isChecked());
    EXPECT_EQ(w->Password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(w->pnlAnslutfirst->isVisible());
    EXPECT_TRUE(w->pnlAnslutfirst2->isVisible());
}

TEST(MainWindow, BeforeConnectingInputsAreDisabledButZlibIsNot)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    // The casts give the initializer list the single element type QWidget*.
    for (QWidget* input : {static_cast<QWidget*>(w->cbType), static_cast<QWidget*>(w->eStartNr),
                           static_cast<QWidget*>(w->eStopNr), static_cast<QWidget*>(w->cbImageComments),
                           static_cast<QWidget*>(w->eMaxMByte), static_cast<QWidget*>(w->btnMin),
                           static_cast<QWidget*>(w->btnMax), static_cast<QWidget*>(w->rgUrval),
                           static_cast<QWidget*>(w->rgOmskalning), static_cast<QWidget*>(w->cbSingleFlik),
                           static_cast<QWidget*>(w->cbErase), static_cast<QWidget*>(w->cbOkLoggActive),
                           static_cast<QWidget*>(w->cbFailedLoggActive), static_cast<QWidget*>(w->lblMaxMByte),
                           static_cast<QWidget*>(w->btnExecute), static_cast<QWidget*>(w->btnCheck),
                           static_cast<QWidget*>(w->btnCancel), static_cast<QWidget*>(w->cbDetaljKontrLog)})
        EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString();
    // ZLIB and the two connection buttons stay usable, so a data link can be chosen and connected
    // to before anything else.
    EXPECT_TRUE(w->cbZLIB->isEnabled());
    EXPECT_TRUE(w->connectButton->isEnabled());
    EXPECT_TRUE(w->chooseDataLinkButton->isEnabled());
}

TEST(MainWindow, FilterChoiceShowsOnlyWhileShrinkingAndKeepsItsValue)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    EXPECT_FALSE(w->cbType->isVisible());
    EXPECT_FALSE(w->lblType->isVisible());
    // Choosing the first resize option shows the filter combo and its label.
    w->setRgOmskalningIndex(0);
    EXPECT_TRUE(w->cbType->isVisible());
    EXPECT_TRUE(w->lblType->isVisible());
    EXPECT_FALSE(w->shType->isVisible()); // the mark shows only while the label is enabled
    // Index 2 is TriangleFilter. Hiding and showing the combo again must not reset this choice.
    w->cbType->setCurrentIndex(2);
    w->setRgOmskalningIndex(1);
    EXPECT_FALSE(w->cbType->isVisible());
    w->setRgOmskalningIndex(0);
    EXPECT_EQ(w->cbType->currentText(), "TriangleFilter");
}

TEST(MainWindow, MinAndMaxFillTheRange)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    // The bounds are set directly because the window is not connected to a database.
    w->minPatientNr = 17;
    w->maxPatientNr = 4711;
    w->fillStartWithMinimum();
    w->fillStopWithMaximum();
    EXPECT_EQ(w->eStartNr->text(), "17");
    EXPECT_EQ(w->eStopNr->text(), "4711");
}

TEST(MainWindow, LogFilesLieInTheWorkFolder)
{
    // A separator is added only when the folder lacks a trailing one: "/srv/conv" and
    // "FAILED_LOGG.TXT" give "/srv/conv/FAILED_LOGG.TXT". A backslash folder keeps its own
    // separator.
    EXPECT_EQ(logFileIn("/srv/conv/", "SUCCEED_LOGG.TXT"), "/srv/conv/SUCCEED_LOGG.TXT");
    EXPECT_EQ(logFileIn("/srv/conv", "FAILED_LOGG.TXT"), "/srv/conv/FAILED_LOGG.TXT");
    EXPECT_EQ(logFileIn("C:\\Conv\\", "FAILED_LOGG.TXT"), "C:\\Conv\\FAILED_LOGG.TXT");
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    // The window's two log paths are built from its workLib in the same way.
    EXPECT_EQ(w->fNameOkLogg, logFileIn(w->workLib, "SUCCEED_LOGG.TXT"));
    EXPECT_EQ(w->fNameFailLogg, logFileIn(w->workLib, "FAILED_LOGG.TXT"));
}

TEST(MainWindow, HelpWindowShowsItsThreeSectionsReadOnly)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    w->helpButton->click();
    HelpWindow* help = w->helpWindow();
    ASSERT_TRUE(help->isVisible());
    // Being non-modal, the help window leaves the main window usable while it is open.
    EXPECT_FALSE(help->isModal());
    EXPECT_EQ(help->windowTitle(), "Converter - Help");
    EXPECT_TRUE(help->helpTextView->isReadOnly());
    EXPECT_EQ(help->helpTextView->lineWrapMode(), QPlainTextEdit::NoWrap);
    const QString text = help->helpTextView->toPlainText();
    // The headings are UTF-8 literals, converted with fromUtf8 so that the non-ASCII letters
    // compare correctly.
    for (const char* section : {"FÖRBEREDELSER I JOURNALSYSTEMET", "FÖRBEREDELSER I KONVERTERAREN", "KONVERTERINGEN"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(section))) << section;
}

TEST(MainWindow, DoubleClickOpensOnlyALineThatNamesAFile)
{
    QTemporaryDir dir;
    auto w = makeWindow(dir);
    QStringList opened;
    // openFile is replaced so that an opening is only recorded and nothing is launched.
    w->openFile = [&](const QString& path) { opened << path; };
    const QString logFile = dir.filePath("SUCCEED_LOGG.TXT");
    // Creates an empty file so that the second log line names a file that exists.
    QFile(logFile).open(QIODevice::WriteOnly);
    // This line merely mentions a path that does not exist, so opening it must do nothing. Only
    // the second line, the bare path of the file just created, is opened.
    w->logs().ok.add("Patientnr: 1001, Bild: /finns/inte.jpg (10 byte)");
    w->logs().ok.add(logFile);
    w->lbOK->setCurrentRow(0);
    w->openSucceedLine();
    EXPECT_TRUE(opened.isEmpty());
    w->lbOK->setCurrentRow(1);
    w->openSucceedLine();
    EXPECT_EQ(opened, QStringList{logFile});
    EXPECT_EQ(w->lbOK->count(), 2); // the list mirrors the log
}
