/*
 * Builds and runs the main window of a picture-to-DICOM converter. buildControls lays out the
 * connection box, the series grid, the options, the buttons and the two log lists. initialise then
 * binds the RunSession's logs, data provider and connection signals to those widgets.
 * connectDatabase fills SeriesModel from qryBildserier and takes the patient number range.
 * startRun and startCheck hand a snapshot from options() to the session's ConversionRun or to the
 * PreConversionCheck. Those jobs report back through the RunObserver methods. After each change,
 * updateControls recomputes the enabled state from dbON, running and interrupted.
 */
#include "app/MainWindow.h"

#include "app/HelpWindow.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>
#include <QFileInfo>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace b2d {

// options() casts cbType's index straight to FilterKind, so this order must match that enum's
// values; the default filter is looked up by name in buildControls.
const QStringList MainWindow::filterNames = {"SplineFilter", "BellFilter", "TriangleFilter", "BoxFilter",
                                           "HermiteFilter", "Lanczos3Filter", "MitchellFilter"};

namespace {

// initialise appends " - version " and the file version to this for the window title.
const char* const productTitle = "bild2dicom - DICOM-konvertering av bildarkiv";

// Sets the object name and hands back the same pointer with its own type, so a widget can be
// built, named and stored in one expression.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A right-aligned edit that accepts only ASCII digits, including no text at all, so options() may
// pass an empty string. The validator is parented to the edit and goes with it.
QLineEdit* digitEdit(const char* name)
{
    auto* e = named(new QLineEdit, name);
    e->setAlignment(Qt::AlignRight);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    return e;
}

// A 12-pixel horizontal line drawn beside the range edits and the filter row; updateControls
// enables and shows these together with their rows.
QFrame* mark(const char* name)
{
    auto* f = named(new QFrame, name);
    f->setFrameShape(QFrame::HLine);
    f->setFixedWidth(12);
    return f;
}

QPushButton* boldButton(const QString& text, const char* name)
{
    auto* b = named(new QPushButton(text), name);
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    return b;
}

// A raised bold panel stacked over the series grid and the patient range; setConnectPanelsShown
// shows it while no connection is up.
QLabel* coverPanel(const char* name)
{
    auto* p = named(new QLabel(QStringLiteral("Anslut till databasen")), name);
    p->setAlignment(Qt::AlignCenter);
    p->setFrameShape(QFrame::Panel);
    p->setFrameShadow(QFrame::Raised);
    p->setAutoFillBackground(true);
    QFont f = p->font();
    f.setBold(true);
    p->setFont(f);
    return p;
}

// The log header: a grey bold caption with its check boxes on the right.
QFrame* logHeader(const QString& caption, const char* name, std::initializer_list<QCheckBox*> boxes, QLabel*& title)
{
    auto* pnl = named(new QFrame, name);
    pnl->setFrameShape(QFrame::Panel);
    pnl->setFrameShadow(QFrame::Raised);
    pnl->setAutoFillBackground(true);
    QPalette pal = pnl->palette();
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    // Disabled captions must stay readable on the grey header.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, QColor(0x70, 0x70, 0x70));
    pnl->setPalette(pal);
    auto* row = new QHBoxLayout(pnl);
    row->setContentsMargins(6, 2, 6, 2);
    // The caption label goes back through title, so counts() and headersWithoutCounts() can later
    // replace the text.
    title = new QLabel(caption);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    row->addWidget(title);
    row->addStretch();
    for (QCheckBox* b : boxes)
        row->addWidget(b);
    return pnl;
}

} // namespace

// The picture series of qryBildserier as the grid shows them: NAMN as "Bildserie", SERVERNAMN as
// "DICOMServer". The rows are copied when the query opens, so that drawing never moves the query.
class SeriesModel : public QAbstractTableModel {
public:
    // Parented to the window, which deletes it.
    explicit SeriesModel(QObject* parent) : QAbstractTableModel(parent) {}

    // Resets the model and copies every record from the query, in order. It then puts the query
    // back on the record it was on, so filling the grid does not change which series is current.
    // An inactive or empty query leaves the model with no rows. Example: query on record 3 of 5
    // gives 5 rows, query back on 3.
    void reload(Query& query)
    {
        beginResetModel();
        m_rows.clear();
        if (query.Active() && !query.IsEmpty()) {
            const int current = query.RecNo();
            for (query.First(); !query.Eof(); query.Next())
                m_rows.push_back({query.FieldByName("NAMN").toString(), query.FieldByName("SERVERNAMN").toString()});
            query.setRecNo(current);
        }
        endResetModel();
    }
    // A flat table: any valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only display text is served; other roles get an invalid variant, so the view falls back
        // on its defaults.
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // The view only asks for rows below rowCount, so the index is in range.
        const auto& row = m_rows[size_t(index.row())];
        return index.column() == 0 ? row.first : row.second;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // Only two columns exist, so any section other than 0 gets the second caption.
        return section == 0 ? QStringLiteral("Bildserie") : QStringLiteral("DICOMServer");
    }

private:
    // One (NAMN, SERVERNAMN) pair per record, in query order.
    std::vector<std::pair<QString, QString>> m_rows;
};

// Joins folder and name with exactly one separator, and keeps either kind of trailing slash as it
// stands. Example: "C:\work\" gives "C:\work\SUCCEED_LOGG.TXT", and "/tmp" gives
// "/tmp/SUCCEED_LOGG.TXT".
QString logFileIn(const QString& folder, const QString& name)
{
    if (folder.endsWith('/') || folder.endsWith('\\'))
        return folder + name;
    return folder + '/' + name;
}

// A null settings pointer gets default settings for the current work folder. m_session is built
// from *m_settings, and m_check shares m_session's db and logs, so these members must be declared
// in that order. buildControls runs before initialise because initialise binds the logs to widgets
// it creates.
MainWindow::MainWindow(std::unique_ptr<Settings> settings, QWidget* parent)
    : QMainWindow(parent)
    , m_settings(settings ? std::move(settings) : Settings::createDefault(currentWorkFolder()))
    , m_messages(this)
    , m_session(std::make_unique<RunSession>(*m_settings, m_forward, static_cast<RunObserver&>(*this),
                                             currentWorkFolder()))
    , m_check(std::make_unique<PreConversionCheck>(m_session->db, m_session->logs, m_forward,
                                                    static_cast<RunObserver&>(*this)))
{
    setObjectName(QStringLiteral("mainWindow"));
    buildControls();
    initialise();
}

MainWindow::~MainWindow() = default;

void MainWindow::initialise()
{
    // The flags must be reset before updateControls runs at the end.
    dbON = running = interrupted = checking = false;
    workLib = currentWorkFolder();
    minPatientNr = maxPatientNr = 0;
    setWindowTitle(QString::fromUtf8(productTitle) + " - version " + m_fileInfo.FileVersion());
    // Both log files live in the work folder.
    fNameOkLogg = logFileIn(workLib, QStringLiteral("SUCCEED_LOGG.TXT"));
    fNameFailLogg = logFileIn(workLib, QStringLiteral("FAILED_LOGG.TXT"));
    m_session->logs.ok.setFileName(fNameOkLogg);
    m_session->logs.failed.setFileName(fNameFailLogg);
    m_session->db.practiceConnection.setCommandTimeout(60);
    // m_chooser owns the chooser. chooseDataLink and connectDatabase go through m_activeChooser,
    // which starts out pointing at it.
    m_chooser = std::make_unique<DialogDataProviderChooser>(m_session->dataProvider, *m_settings, m_forward, this);
    m_activeChooser = m_chooser.get();
    bindLog(m_session->logs.ok, lbOK, cbOkLoggActive);
    bindLog(m_session->logs.failed, lbFailed, cbFailedLoggActive);
    // openLogLine calls through this member. By default it opens the path with the desktop's
    // associated program.
    openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    // Database side: the default data provider, the shared query, the cipher.
    if (LoadStartupDataProvider(dataProvider(), *m_settings, defaultDataLinksFolder()))
        lblDataProvider->setText(QFileInfo(dataProvider().DataProviderFile).fileName());
    // A new connection clears both logs, while a disconnect only refreshes the controls.
    connect(&database().practiceConnection, &DatabaseConnection::AfterConnect, this, &MainWindow::databaseConnected);
    connect(&database().practiceConnection, &DatabaseConnection::AfterDisconnect, this, &MainWindow::databaseDisconnected);
    // Sets the first enabled and disabled state from the flags reset above.
    updateControls();
}

void MainWindow::chooseDataLink()
{
    const QString name = m_activeChooser->ChooseDataProvider(QStringLiteral("DefaultDataProvider"));
    // The chosen name is appended with no separator, unlike logFileIn, so DataLinksFolder must
    // already end with one.
    dataProvider().DataProviderFile = dataProvider().DataLinksFolder + name;
    lblDataProvider->setText(QFileInfo(dataProvider().DataProviderFile).fileName());
}

// The wait cursor covers the blocking connect and is restored before any early close. If the
// database asks for the program to end, the window closes at once. Otherwise the grid is reloaded
// even after a failed connect; an inactive query then leaves it empty. The patient range is taken
// only when connected with a maximum above 0, and otherwise the edits keep their text.
void MainWindow::connectDatabase()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MainDatabase& db = database();
    LoginServices services{*m_settings, messages(), m_activeChooser, m_session->cipher, &MainDatabase::readStoredLogin};
    bool closeProgram = false;
    const bool connected = db.connectDatabase(dataProvider(), services, UserName->text(), Password->text(),
                                              &closeProgram);
    QApplication::restoreOverrideCursor();
    // The label is refreshed from DataProviderFile after the call, whatever its outcome.
    lblDataProvider->setText(QFileInfo(dataProvider().DataProviderFile).fileName());
    if (closeProgram) {
        close();
        return;
    }
    m_seriesModel->reload(db.qryBildserier);
    // RecNo counts from 1 and grid rows from 0, so record 1 selects row 0.
    if (connected && db.qryBildserier.RecNo() > 0)
        seriesGrid->selectRow(db.qryBildserier.RecNo() - 1);
    if (connected && db.maxPatientNr > 0) {
        minPatientNr = db.minPatientNr;
        maxPatientNr = db.maxPatientNr;
        eStartNr->setText(QString::number(minPatientNr));
        eStopNr->setText(QString::number(maxPatientNr));
    }
    // Goes by the live connection state rather than the returned flag.
    setConnectPanelsShown(!db.practiceConnection.Connected());
    updateControls();
}

// A snapshot of the widgets for one job. shrink holds only for the first scaling button. urval is
// the checked button's id, or -1 if none is checked. The number fields are passed as raw text and
// may be empty.
RunOptions MainWindow::options() const
{
    RunOptions o;
    o.startNr = eStartNr->text();
    o.stopNr = eStopNr->text();
    o.urval = rgUrvalIndex();
    o.shrink = rgOmskalningIndex() == 0;
    o.filter = FilterKind(cbType->currentIndex());
    o.maxMByte = eMaxMByte->text();
    o.singleFlik = cbSingleFlik->isChecked();
    o.zlib = cbZLIB->isChecked();
    o.erase = cbErase->isChecked();
    o.singleCategory = cbImageComments->isChecked();
    o.detailLog = cbDetaljKontrLog->isChecked();
    return o;
}

void MainWindow::startRun()
{
    // Clicks are ignored while disconnected or while a job runs.
    if (!dbON || running)
        return;
    ConversionRun& run = m_session->run;
    // The bounds of the last connect go to the job alongside the typed range.
    run.minPatientNr = minPatientNr;
    run.maxPatientNr = maxPatientNr;
    run.run(options());
}

void MainWindow::startCheck()
{
    if (!dbON || running)
        return;
    m_check->minPatientNr = minPatientNr;
    m_check->maxPatientNr = maxPatientNr;
    m_check->check(options());
}

// A running check takes precedence; otherwise the stop is requested of the run, whether it is
// running or not.
void MainWindow::stopRunOrCheck()
{
    if (m_check->running)
        m_check->requestStop();
    else
        m_session->run.requestStop();
}

// The flags are mirrored from whichever job runs, the check first. startTime always comes from the
// run. The override cursor is pushed only on a false-to-true change and popped only on
// true-to-false. QApplication stacks override cursors, so this keeps the stack balanced. Example:
// three calls while running push once.
void MainWindow::runStateChanged()
{
    const bool wasRunning = running;
    const ConversionJob& job = m_check->running ? static_cast<const ConversionJob&>(*m_check) : m_session->run;
    running = job.running;
    interrupted = job.interrupted;
    checking = job.checking;
    startTime = m_session->run.startTime;
    if (running && !wasRunning)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!running && wasRunning)
        QApplication::restoreOverrideCursor();
    updateControls();
}

void MainWindow::statusText(const QString& text)
{
    // updateControls overwrites this text only while no job runs.
    StatusPanel->setText(text);
}

void MainWindow::counts(int successes, int failures)
{
    // Each log builds its own header text from its count.
    m_okHeader->setText(m_session->logs.ok.header(successes));
    m_failedHeader->setText(m_session->logs.failed.header(failures));
}

void MainWindow::headersWithoutCounts()
{
    m_okHeader->setText(m_session->logs.ok.title());
    m_failedHeader->setText(m_session->logs.failed.title());
}

// Handles pending Qt events, such as a click on the cancel button, while the job that calls back
// through RunObserver keeps control.
void MainWindow::processEvents()
{
    QApplication::processEvents();
}

bool MainWindow::continueDespiteStoreFailures(const QString& text)
{
    // Only a yes answer continues; any other answer stops the conversion.
    return m_forward.AskYesNo(text + QStringLiteral("\r\rVill du fortsätta konverteringen ändå?")) == mrYes;
}

void MainWindow::databaseConnected()
{
    // Through bindLog, RunLog::cleared also empties both lists.
    logs().ok.clear();
    logs().failed.clear();
    updateControls();
}

// Binds a log to its list and check box in both directions. The box sets whether the log is
// active, starting from its current state. The log's clear, add and front-trim signals mirror into
// the list, and a row chosen in the list selects that line in the log.
void MainWindow::bindLog(RunLog& log, QListWidget* list, QCheckBox* active)
{
    log.setActive(active->isChecked());
    connect(active, &QCheckBox::toggled, &log, &RunLog::setActive);
    connect(&log, &RunLog::cleared, list, &QListWidget::clear);
    connect(&log, &RunLog::added, list, [list](const QString& line, bool selected) {
        list->addItem(line);
        if (selected) {
            // A line added as selected becomes the current row and is scrolled into view.
            list->setCurrentRow(list->count() - 1);
            list->scrollToBottom();
        }
    });
    connect(&log, &RunLog::removedFromFront, list, [list](int count) {
        // Removes up to count items from the top and stops early if the list is shorter. takeItem
        // hands over ownership, hence the delete.
        for (int i = 0; i < count && list->count() > 0; ++i)
            delete list->takeItem(0);
    });
    // The log is the connection's context, so the lambda's reference to it ends with the
    // connection. The check skips the row the log already has selected.
    connect(list, &QListWidget::currentRowChanged, &log, [&log](int row) {
        if (row != log.selected())
            log.select(row);
    });
}

void MainWindow::openLogLine(const RunLog& log)
{
    const QString line = log.selectedLine();
    // Only lines naming an existing regular file are opened; message lines are ignored.
    if (!line.isEmpty() && QFileInfo(line).isFile())
        openFile(line);
}

void MainWindow::openSucceedLine() { openLogLine(logs().ok); }
void MainWindow::openFailedLine() { openLogLine(logs().failed); }

void MainWindow::databaseDisconnected()
{
    updateControls();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing mid-run would pull the queries away under the current picture: stop first.
    if (running) {
        event->ignore();
        // A stop is requested only once; later close attempts while interrupted are simply ignored
        // until the job ends.
        if (!interrupted)
            stopRunOrCheck();
        return;
    }
    // The queries are closed before the base class accepts the close.
    database().closeQueries();
    QMainWindow::closeEvent(event);
}

void MainWindow::buildControls()
{
    resize(1052, 722);
    // Centres the window on the primary screen's free area; with no screen it stays where Qt puts
    // it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* central = new QWidget;
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);

    // Upper half: connection, series and options.
    auto* top = new QHBoxLayout;
    // The top half gets stretch 0 and the log splitter gets 1, so added height goes to the logs.
    root->addLayout(top, 0);

    auto* connectBox = new QGroupBox(QStringLiteral("Dataprovider"));
    auto* connectLayout = new QGridLayout(connectBox);
    lblDataProvider = named(new QLabel(QStringLiteral("(ingen vald)")), "lblDataProvider");
    lblDataProvider->setFrameShape(QFrame::Panel);
    lblDataProvider->setFrameShadow(QFrame::Sunken);
    lblDataProvider->setStyleSheet(QStringLiteral("color: blue"));
    lblDataProvider->setMinimumWidth(160);
    chooseDataLinkButton = named(new QPushButton(QStringLiteral("Välj...")), "chooseDataLinkButton");
    UserName = named(new QLineEdit, "UserName");
    Password = named(new QLineEdit, "Password");
    Password->setEchoMode(QLineEdit::Password);
    connectButton = named(new QPushButton(QStringLiteral("Anslut")), "connectButton");
    connectLayout->addWidget(lblDataProvider, 0, 0, 1, 2);
    connectLayout->addWidget(chooseDataLinkButton, 1, 1);
    connectLayout->addWidget(new QLabel(QStringLiteral("Namn:")), 2, 0, 1, 2);
    connectLayout->addWidget(UserName, 3, 0, 1, 2);
    connectLayout->addWidget(new QLabel(QStringLiteral("Lösenord:")), 4, 0, 1, 2);
    connectLayout->addWidget(Password, 5, 0, 1, 2);
    connectLayout->addWidget(connectButton, 6, 1);
    // The empty last row takes the spare height, keeping the controls at the top.
    connectLayout->setRowStretch(7, 1);
    top->addWidget(connectBox, 0);

    auto* seriesColumn = new QVBoxLayout;
    lblBildserie = named(new QLabel(QStringLiteral("Bildserie")), "lblBildserie");
    seriesColumn->addWidget(lblBildserie);
    seriesGrid = named(new QTableView, "seriesGrid");
    seriesGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    seriesGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    seriesGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    seriesGrid->verticalHeader()->hide();
    m_seriesModel = new SeriesModel(this);
    seriesGrid->setModel(m_seriesModel);
    // The column widths are sized for about 23 and 30 average characters in the grid's font.
    const int charWidth = seriesGrid->fontMetrics().averageCharWidth();
    seriesGrid->horizontalHeader()->resizeSection(0, 23 * charWidth);
    seriesGrid->horizontalHeader()->resizeSection(1, 30 * charWidth);
    connect(seriesGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // A chosen row moves the query to record row + 1, since RecNo counts from 1. This
                // is skipped while a job runs, so the record under it does not move.
                if (current.isValid() && database().qryBildserier.Active() && !running)
                    database().qryBildserier.setRecNo(current.row() + 1);
            });
    pnlAnslutfirst = coverPanel("pnlAnslutfirst");
    // setConnectPanelsShown switches these stacks by widget, not by index.
    m_seriesCover = new QStackedWidget;
    m_seriesCover->addWidget(seriesGrid);
    m_seriesCover->addWidget(pnlAnslutfirst);
    seriesColumn->addWidget(m_seriesCover, 1);
    top->addLayout(seriesColumn, 1);

    auto* options = new QGridLayout;
    top->addLayout(options, 2);

    gbImageComments = named(new QGroupBox(QStringLiteral("ImageComments")), "gbImageComments");
    auto* icLayout = new QVBoxLayout(gbImageComments);
    cbImageComments = named(new QCheckBox(QStringLiteral("Tillåt endast en kategori")), "cbImageComments");
    auto* tagNote = new QLabel(QStringLiteral("Tag: (0020,4000)"));
    tagNote->setStyleSheet(QStringLiteral("color: gray"));
    icLayout->addWidget(cbImageComments);
    icLayout->addWidget(tagNote);
    options->addWidget(gbImageComments, 0, 0);

    gbPatientnr = named(new QGroupBox(QStringLiteral("Patientnr")), "gbPatientnr");
    auto* rangeLayout = new QGridLayout(gbPatientnr);
    lblStartNr = named(new QLabel(QStringLiteral("Fr.o.m:")), "lblStartNr");
    lblStopNr = named(new QLabel(QStringLiteral("T.o.m:")), "lblStopNr");
    eStartNr = digitEdit("eStartNr");
    eStopNr = digitEdit("eStopNr");
    shStartNr = mark("shStartNr");
    shStopNr = mark("shStopNr");
    btnMin = named(new QPushButton(QStringLiteral("Min")), "btnMin");
    btnMax = named(new QPushButton(QStringLiteral("Max")), "btnMax");
    rangeLayout->addWidget(lblStartNr, 0, 0);
    rangeLayout->addWidget(eStartNr, 0, 1);
    rangeLayout->addWidget(shStartNr, 0, 2);
    rangeLayout->addWidget(btnMin, 0, 3);
    rangeLayout->addWidget(lblStopNr, 1, 0);
    rangeLayout->addWidget(eStopNr, 1, 1);
    rangeLayout->addWidget(shStopNr, 1, 2);
    rangeLayout->addWidget(btnMax, 1, 3);
    pnlAnslutfirst2 = coverPanel("pnlAnslutfirst2");
    m_optionsCover = new QStackedWidget;
    m_optionsCover->addWidget(gbPatientnr);
    m_optionsCover->addWidget(pnlAnslutfirst2);
    options->addWidget(m_optionsCover, 1, 0);

    rgUrval = named(new QGroupBox(QStringLiteral("Urvalsmetod")), "rgUrval");
    auto* urvalLayout = new QVBoxLayout(rgUrval);
    // Each button's id is its list index, and rgUrvalIndex returns that id.
    m_urval = new QButtonGroup(this);
    const QStringList urvalItems = {QStringLiteral("Kategori"), QStringLiteral("Bildflik")};
    for (int i = 0; i < urvalItems.size(); ++i) {
        auto* r = new QRadioButton(urvalItems[i]);
        r->setObjectName(QStringLiteral("rgUrval%1").arg(i));
        m_urval->addButton(r, i);
        urvalLayout->addWidget(r);
    }
    options->addWidget(rgUrval, 0, 1);

    rgOmskalning = named(new QGroupBox(QStringLiteral("Hantering av för stora bilder")), "rgOmskalning");
    auto* omskLayout = new QGridLayout(rgOmskalning);
    m_omskalning = new QButtonGroup(this);
    const QStringList omskItems = {QStringLiteral("Minska upplösning"), QStringLiteral("Konvertera ej")};
    for (int i = 0; i < omskItems.size(); ++i) {
        auto* r = new QRadioButton(omskItems[i]);
        r->setObjectName(QStringLiteral("rgOmskalning%1").arg(i));
        m_omskalning->addButton(r, i);
        // The radio buttons span three columns, and the filter row sits under them in row 2.
        omskLayout->addWidget(r, i, 0, 1, 3);
    }
    shType = mark("shType");
    lblType = named(new QLabel(QStringLiteral("Metod:")), "lblType");
    cbType = named(new QComboBox, "cbType");
    cbType->addItems(filterNames);
    // The filter row keeps its place while hidden, so that nothing below it moves.
    for (QWidget* w : std::initializer_list<QWidget*>{shType, lblType, cbType}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    omskLayout->addWidget(shType, 2, 0);
    omskLayout->addWidget(lblType, 2, 1);
    omskLayout->addWidget(cbType, 2, 2);
    options->addWidget(rgOmskalning, 1, 1);

    auto* sizeRow = new QHBoxLayout;
    lblMaxMByte = named(new QLabel(QStringLiteral("Max bildstorlek (MB):")), "lblMaxMByte");
    eMaxMByte = digitEdit("eMaxMByte");
    eMaxMByte->setMaximumWidth(60);
    sizeRow->addWidget(lblMaxMByte);
    sizeRow->addWidget(eMaxMByte);
    sizeRow->addStretch();
    options->addLayout(sizeRow, 2, 1);

    cbErase = named(new QCheckBox(QStringLiteral("Radera bildreferens (Ovrel/Tasvik/Kolm) efter konverteringen")), "cbErase");
    cbZLIB = named(new QCheckBox(QStringLiteral("DICOM-Dir med ZLIB")), "cbZLIB");
    cbSingleFlik = named(new QCheckBox(QStringLiteral("Lägg alla bilder för en patient under en flik i DICOM-servern")),
                         "cbSingleFlik");
    options->addWidget(cbZLIB, 2, 0);
    options->addWidget(cbErase, 3, 0, 1, 2);
    options->addWidget(cbSingleFlik, 4, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    btnCheck = named(new QPushButton(QStringLiteral("Kontrollera")), "btnCheck");
    btnExecute = boldButton(QStringLiteral("Starta konvertering"), "btnExecute");
    btnCancel = boldButton(QStringLiteral("Avbryt"), "btnCancel");
    helpButton = named(new QToolButton, "helpButton");
    helpButton->setText(QStringLiteral("?"));
    helpButton->setAutoRaise(true);
    helpButton->setToolTip(QStringLiteral("Hjälp"));
    buttons->addWidget(btnCheck);
    buttons->addWidget(btnExecute);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    buttons->addWidget(helpButton);
    options->addLayout(buttons, 5, 0, 1, 2);

    // Lower half: the two logs, SUCCEED above FAILED, with a splitter between them.
    cbOkLoggActive = named(new QCheckBox(QStringLiteral("Log aktiv")), "cbOkLoggActive");
    cbDetaljKontrLog = named(new QCheckBox(QStringLiteral("Detalj. log")), "cbDetaljKontrLog");
    cbFailedLoggActive = named(new QCheckBox(QStringLiteral("Log aktiv")), "cbFailedLoggActive");
    // The header labels come back through m_okHeader and m_failedHeader.
    pnlOK = logHeader(QStringLiteral("SUCCEED"), "pnlOK", {cbDetaljKontrLog, cbOkLoggActive}, m_okHeader);
    pnlFailed = logHeader(QStringLiteral("FAILED"), "pnlFailed", {cbFailedLoggActive}, m_failedHeader);
    lbOK = named(new QListWidget, "lbOK");
    lbFailed = named(new QListWidget, "lbFailed");
    auto* okBox = new QWidget;
    auto* okLayout = new QVBoxLayout(okBox);
    okLayout->setContentsMargins(0, 0, 0, 0);
    okLayout->setSpacing(0);
    okLayout->addWidget(pnlOK);
    okLayout->addWidget(lbOK);
    auto* failedBox = new QWidget;
    auto* failedLayout = new QVBoxLayout(failedBox);
    failedLayout->setContentsMargins(0, 0, 0, 0);
    failedLayout->setSpacing(0);
    failedLayout->addWidget(pnlFailed);
    failedLayout->addWidget(lbFailed);
    auto* splitter = named(new QSplitter(Qt::Vertical), "logSplitter");
    splitter->addWidget(okBox);
    splitter->addWidget(failedBox);
    root->addWidget(splitter, 1);

    StatusBar = named(new QStatusBar, "StatusBar");
    StatusPanel = named(new QLabel, "StatusPanel");
    StatusPanel->setAlignment(Qt::AlignCenter);
    StatusBar->addWidget(StatusPanel, 1);
    setStatusBar(StatusBar);

    // Defaults.
    cbOkLoggActive->setChecked(true);
    cbFailedLoggActive->setChecked(true);
    // The defaults are set after every widget updateControls touches exists, because
    // setRgOmskalningIndex calls it. Index 1 is the second scaling choice, so the filter row
    // starts hidden.
    setRgUrvalIndex(0);
    setRgOmskalningIndex(1);
    // Looked up by name, so it still holds if filterNames is reordered.
    cbType->setCurrentIndex(filterNames.indexOf(QStringLiteral("MitchellFilter")));
    eMaxMByte->setText(QStringLiteral("40"));
    setConnectPanelsShown(true);

    m_help = new HelpWindow(this);

    connect(lbOK, &QListWidget::itemDoubleClicked, this, &MainWindow::openSucceedLine);
    connect(lbFailed, &QListWidget::itemDoubleClicked, this, &MainWindow::openFailedLine);
    connect(btnExecute, &QPushButton::clicked, this, &MainWindow::startRun);
    connect(btnCheck, &QPushButton::clicked, this, &MainWindow::startCheck);
    connect(btnCancel, &QPushButton::clicked, this, &MainWindow::stopRunOrCheck);
    connect(chooseDataLinkButton, &QPushButton::clicked, this, &MainWindow::chooseDataLink);
    connect(connectButton, &QPushButton::clicked, this, &MainWindow::connectDatabase);
    connect(btnMin, &QPushButton::clicked, this, &MainWindow::fillStartWithMinimum);
    connect(btnMax, &QPushButton::clicked, this, &MainWindow::fillStopWithMaximum);
    // idClicked fires only on user clicks; the id is ignored because updateControls reads the
    // group itself.
    connect(m_omskalning, &QButtonGroup::idClicked, this, &MainWindow::scalingChoiceChanged);
    connect(helpButton, &QToolButton::clicked, this, &MainWindow::showHelp);
}

// checkedId gives -1 when no button is checked.
int MainWindow::rgUrvalIndex() const { return m_urval->checkedId(); }
// index must be an existing id, because button() gives null for any other.
void MainWindow::setRgUrvalIndex(int index) { m_urval->button(index)->setChecked(true); }
int MainWindow::rgOmskalningIndex() const { return m_omskalning->checkedId(); }

void MainWindow::setRgOmskalningIndex(int index)
{
    // setChecked from code does not emit idClicked, so the filter row is refreshed here by hand.
    m_omskalning->button(index)->setChecked(true);
    scalingChoiceChanged();
}

void MainWindow::setConnectPanelsShown(bool shown)
{
    // shown puts the cover panels up; false reveals the grid and the patient range.
    m_seriesCover->setCurrentWidget(shown ? static_cast<QWidget*>(pnlAnslutfirst) : seriesGrid);
    m_optionsCover->setCurrentWidget(shown ? static_cast<QWidget*>(pnlAnslutfirst2) : gbPatientnr);
}

// Recomputes dbON from the live connection on each call. Example: connected and idle makes free
// true, enabling every option. While a job runs, everything in the list is disabled, along with
// connect, data provider choice and the grid. cbZLIB stays enabled either way. Start and check
// additionally need qryBildserier open with rows, qryPatbilder active and no interrupted job.
// Cancel is enabled only while running and not yet interrupted.
void MainWindow::updateControls()
{
    const MainDatabase& db = m_session->db;
    dbON = db.practiceConnection.Connected();
    // Job status text is left alone while running.
    if (!running)
        StatusPanel->setText(dbON ? QStringLiteral("Connected to: ") + db.practiceConnection.DefaultDatabase()
                                  : QStringLiteral("Not connected"));

    const bool free = dbON && !running;
    for (QWidget* w : std::initializer_list<QWidget*>{
             lblBildserie, lblStartNr, lblStopNr, lblMaxMByte, lblType, cbType, eStartNr, eStopNr, cbImageComments,
             eMaxMByte, btnMin, btnMax, shStartNr, shStopNr, rgUrval, rgOmskalning, cbSingleFlik, cbErase,
             cbOkLoggActive, cbFailedLoggActive})
        w->setEnabled(free);
    cbZLIB->setEnabled(true);
    // Connecting or choosing another data provider mid-run would pull the queries away.
    connectButton->setEnabled(!running);
    chooseDataLinkButton->setEnabled(!running);
    seriesGrid->setEnabled(!running);

    const bool shrinking = rgOmskalningIndex() == 0;
    lblType->setVisible(shrinking);
    cbType->setVisible(shrinking);
    // The marker shows only when shrinking and the row is enabled, i.e. connected and idle.
    shType->setVisible(shrinking && lblType->isEnabled());

    const bool canStart = dbON && db.seriesOpenWithRows() && db.qryPatbilder.Active() && !running && !interrupted;
    btnExecute->setEnabled(canStart);
    btnCheck->setEnabled(canStart);
    cbDetaljKontrLog->setEnabled(canStart);
    btnCancel->setEnabled(running && !interrupted);
}

// These use the bounds from the last successful connect, 0 before any.
void MainWindow::fillStartWithMinimum() { eStartNr->setText(QString::number(minPatientNr)); }
void MainWindow::fillStopWithMaximum() { eStopNr->setText(QString::number(maxPatientNr)); }
void MainWindow::scalingChoiceChanged() { updateControls(); }

void MainWindow::showHelp()
{
    // The one help window is shown and brought to the front rather than created again.
    m_help->show();
    m_help->raise();
}

} // namespace b2d
