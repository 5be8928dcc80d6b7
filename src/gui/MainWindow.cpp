/*
 * Builds the converter's main window in code and connects its controls to a RunSession (settings,
 * database, logs, data provider, conversion run) and a PreConversionCheck, both of which get the
 * window as their RunObserver. The user picks a data-provider file, connects, picks a picture
 * series in the grid, which moves qryBildserier's current record, and then starts a check or a
 * conversion with options read from the controls. runStateChanged copies the state of whichever
 * job is active into dbON, running, interrupted and checking, and updateControls derives the
 * enabled and visible state of the controls from those flags. The two RunLogs drive the SUCCEED
 * and FAILED lists through bindLog, and a 250 ms timer watches for an outside stop signal.
 */
#include "gui/MainWindow.h"
#include "gui/QtTranslation.h"

#include "gui/HelpWindow.h"
#include "common/Error.h"
#include "common/PathMapping.h"
#include "run/StopSignals.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>
#include <QDir>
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
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace b2d {


namespace {

// Joined with the file version to form the window title in initialise.
const char* const productTitle = "bild2dicom - DICOM-konvertering av bildarkiv";

// Sets the object name and returns the same pointer, so creating, naming and assigning a widget
// fit in one expression.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The validator accepts only ASCII digits, the empty text included, so the edit holds no sign,
// space or separator. It is parented to the edit and is deleted with it.
QLineEdit* digitEdit(const char* name)
{
    auto* e = named(new QLineEdit, name);
    e->setAlignment(Qt::AlignRight);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    return e;
}

// A 12-pixel horizontal line used as a small marker beside a field in the option groups.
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

// The panel is placed in a stacked widget over controls that need a connection; auto-filled
// background makes it paint opaquely.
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
    // The title label is handed back through the reference parameter so the caller can later
    // rewrite the caption with counts; the layout reparents the given check boxes into this
    // header.
    auto* pnl = named(new QFrame, name);
    pnl->setFrameShape(QFrame::Panel);
    pnl->setFrameShadow(QFrame::Raised);
    pnl->setAutoFillBackground(true);
    QPalette pal = pnl->palette();
    // Only the Window role is changed, and it shows because the frame fills its background.
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    // Disabled captions must stay readable on the grey header.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, QColor(0x70, 0x70, 0x70));
    pnl->setPalette(pal);
    auto* row = new QHBoxLayout(pnl);
    row->setContentsMargins(6, 2, 6, 2);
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

// One item of a radio group, named after the group and its index, as the group's ItemIndex.
QRadioButton* radioItem(QButtonGroup* group, const QString& text, const char* groupName, int index)
{
    auto* r = new QRadioButton(text);
    // For example, group "selectionGroup" and index 1 give the object name "selectionGroup1".
    r->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(groupName)).arg(index));
    // The index doubles as the button's id, so checkedId returns it and button(index) finds the
    // button again.
    group->addButton(r, index);
    return r;
}

// A log: its header right above its list, edge to edge.
QWidget* logPane(QFrame* header, QListWidget* list)
{
    // Zero margins and spacing keep the header flush on top of its list.
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(list);
    return pane;
}

} // namespace

// The picture series of qryBildserier as the grid shows them: NAMN as "Bildserie", SERVERNAMN as
// "DICOMServer". The rows are copied when the query opens, so that drawing never moves the query.
class SeriesModel : public QAbstractTableModel {
public:
    // Holds a copy of the query rows, so the view never reads the query itself.
    explicit SeriesModel(QObject* parent) : QAbstractTableModel(parent) {}

    // Resets the whole model and, for an active, non-empty query, walks every record from First to
    // Eof before putting the current record back. Example: three rows with record 2 current are
    // copied and the query returns to record 2, so the selected series does not change. An
    // inactive or empty query leaves the model with no rows.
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
    // A flat table: any valid parent index has no rows or columns under it.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // The view only asks for rows below rowCount, so the index stays within m_rows.
        const auto& row = m_rows[size_t(index.row())];
        return index.column() == 0 ? row.first : row.second;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // Only sections 0 and 1 exist; every section other than 0 gets the store caption.
        return section == 0 ? QStringLiteral("Bildserie") : QStringLiteral("DICOMServer");
    }

private:
    std::vector<std::pair<QString, QString>> m_rows;
};

// Joins folder and file name with exactly one separator. Example: "work" and "SUCCEED_LOGG.TXT"
// give "work/SUCCEED_LOGG.TXT", while "work\" gives "work\SUCCEED_LOGG.TXT".
QString logFileIn(const QString& folder, const QString& name)
{
    if (folder.endsWith('/') || folder.endsWith('\\'))
        return folder + name;
    return folder + '/' + name;
}

// A null settings argument falls back to default settings for the current work folder. m_session
// uses *m_settings, and m_check uses m_session's db and logs, so these members must be constructed
// in that order.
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
    // Qt's own texts are switched to Swedish only when an application object exists.
    if (QCoreApplication* app = QCoreApplication::instance())
        installSwedishQtTexts(*app);
    // buildControls must come first: initialise binds the logs to the list widgets and writes
    // dataLinkLabel.
    buildControls();
    initialise();
    // The timer runs for the window's whole life, also when idle; stopOnSignal then closes the
    // window when no job runs.
    connect(&m_stopSignalTimer, &QTimer::timeout, this, &MainWindow::stopOnSignal);
    m_stopSignalTimer.start(250);
}

MainWindow::~MainWindow() = default;

void MainWindow::initialise()
{
    // All state flags start cleared, so updateControls begins from the disconnected, idle state.
    dbON = running = interrupted = checking = false;
    workLib = currentWorkFolder();
    minPatientNr = maxPatientNr = 0;
    setWindowTitle(QString::fromUtf8(productTitle) + " - version " + m_fileInfo.FileVersion());
    fNameOkLogg = logFileIn(workLib, QStringLiteral("SUCCEED_LOGG.TXT"));
    fNameFailLogg = logFileIn(workLib, QStringLiteral("FAILED_LOGG.TXT"));
    // Both logs write their files into the work folder, beside the program's other files.
    m_session->logs.ok.setFileName(fNameOkLogg);
    m_session->logs.failed.setFileName(fNameFailLogg);
    m_session->db.practiceConnection.setCommandTimeout(60);
    // The chooser is kept for the window's life; connectDatabase passes it to the login as well.
    m_chooser = std::make_unique<DialogDataProviderChooser>(m_session->dataProvider, *m_settings, m_forward, this);
    // setDefaults has already checked both "Log aktiv" boxes, so both logs start active.
    bindLog(m_session->logs.ok, succeedListBox, succeedLogActiveCheck);
    bindLog(m_session->logs.failed, failedListBox, failedLogActiveCheck);
    // Returns whether the desktop managed to open the file; openLogLine warns when it did not.
    openFile = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    // Database side: the default data provider, the shared query, the cipher.
    if (LoadStartupDataProvider(dataProvider(), *m_settings, defaultDataLinksFolder()))
        dataLinkLabel->setText(QFileInfo(dataProvider().DataProviderFile).fileName());
    // Connecting clears the logs and headers through databaseConnected; disconnecting only
    // refreshes the controls.
    connect(&database().practiceConnection, &DatabaseConnection::AfterConnect, this, &MainWindow::databaseConnected);
    connect(&database().practiceConnection, &DatabaseConnection::AfterDisconnect, this, &MainWindow::databaseDisconnected);
    updateControls();
}

void MainWindow::chooseDataLink()
{
    // The chooser is given the settings value name that holds the default provider.
    const QString name = m_chooser->ChooseDataProvider(QStringLiteral("DefaultDataProvider"));
    // Plain concatenation: the result is a path to the file only when DataLinksFolder ends in a
    // separator.
    dataProvider().DataProviderFile = dataProvider().DataLinksFolder + name;
    dataLinkLabel->setText(QFileInfo(dataProvider().DataProviderFile).fileName());
}

void MainWindow::connectDatabase()
{
    // The wait cursor covers the blocking connect and is restored before any close or early
    // return.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MainDatabase& db = database();
    LoginServices services{*m_settings, messages(), m_chooser.get(), m_session->cipher, &MainDatabase::readStoredLogin};
    bool closeProgram = false;
    // closeProgram is an out flag through which the connect can ask that the whole program be
    // closed; it is checked only after the cursor is restored.
    const bool connected = db.connectDatabase(dataProvider(), services, userNameEdit->text(), passwordEdit->text(),
                                              &closeProgram);
    QApplication::restoreOverrideCursor();
    // Refreshed after the connect because the login may have switched the data provider through
    // the chooser.
    dataLinkLabel->setText(QFileInfo(dataProvider().DataProviderFile).fileName());
    if (closeProgram) {
        close();
        return;
    }
    // Reloaded even after a failed connect; an inactive query leaves the grid empty.
    m_seriesModel->reload(db.qryBildserier);
    fitSeriesGrid();
    // qryBildserier's record numbers start at 1 and grid rows at 0: record 3 selects row 2, and
    // record 0 selects nothing.
    if (connected && db.qryBildserier.RecNo() > 0)
        seriesGrid->selectRow(db.qryBildserier.RecNo() - 1);
    // The range is taken only when the database reports a maximum above 0; otherwise the previous
    // range and edits are kept.
    if (connected && db.maxPatientNr > 0) {
        minPatientNr = db.minPatientNr;
        maxPatientNr = db.maxPatientNr;
        startEdit->setText(QString::number(minPatientNr));
        stopEdit->setText(QString::number(maxPatientNr));
    }
    // The covers come off only when the connection is really up, whatever the connect returned.
    setConnectPanelsShown(!db.practiceConnection.Connected());
    updateControls();
}

// Collects a snapshot of the controls for one run or check. Patient numbers and the size limit are
// passed as raw text. shrink is true for the first oversize choice, "Minska upplösning", and the
// filter index becomes a FilterKind, so filterNames must list the filters in enum order.
RunOptions MainWindow::options() const
{
    RunOptions o;
    o.startNr = startEdit->text();
    o.stopNr = stopEdit->text();
    o.urval = selectionIndex();
    o.shrink = oversizeIndex() == 0;
    o.filter = FilterKind(filterCombo->currentIndex());
    o.maxMByte = maxSizeEdit->text();
    o.singleFlik = singleTabCheck->isChecked();
    o.zlib = deflateCheck->isChecked();
    o.erase = deleteReferenceCheck->isChecked();
    o.singleCategory = singleCategoryCheck->isChecked();
    o.detailLog = detailLogCheck->isChecked();
    return o;
}

void MainWindow::startRun()
{
    // The buttons are already disabled in these states; the guard keeps the method inert if it is
    // called anyway.
    if (!dbON || running)
        return;
    if (!mayClearLists())
        return;
    ConversionRun& run = m_session->run;
    // The run gets the range found at connect time alongside the options.
    run.minPatientNr = minPatientNr;
    run.maxPatientNr = maxPatientNr;
    run.run(options());
}

void MainWindow::startCheck()
{
    if (!dbON || running)
        return;
    // The notice is shown before the question about clearing the lists, so the user reads it even
    // when the check is then declined.
    m_forward.ShowInformation(PreConversionCheck::notice());
    if (!mayClearLists())
        return;
    CheckAnswers answers;
    answers.perTab = m_forward.AskYesNo(QStringLiteral("Skall varje flik kontrolleras separat?")) == mrYes;
    answers.showNumbers = m_forward.AskYesNo(QStringLiteral("Skall kategorinr och ev. fliknr visas i loggen?")) == mrYes;
    answers.files = m_forward.AskYesNo(QStringLiteral("Skall även bildfilerna kontrolleras (saknas de eller går de inte "
                                                      "att läsa)?"))
                    == mrYes;
    // The path mapping is read only when the files are to be checked; an Error from the settings
    // shows its text and the check does not start.
    if (answers.files) {
        try {
            answers.paths = PathMapping::fromSettings(settings());
        } catch (const Error& e) {
            m_forward.ShowErrorMessage(e.text());
            return;
        }
    }
    // The check gets the same range as a conversion would.
    m_check->minPatientNr = minPatientNr;
    m_check->maxPatientNr = maxPatientNr;
    m_check->check(options(), answers);
}

// True when both logs are empty or the user agrees; the lists are not cleared here. The "\r\r"
// puts a blank line in the question.
bool MainWindow::mayClearLists()
{
    return !logs().anyLines()
           || m_forward.AskYesNo(QStringLiteral("Innehållet i listboxar kommer att raderas\r\rFortsätt?")) == mrYes;
}

void MainWindow::stopRunOrCheck()
{
    // The check takes precedence when it is running; otherwise the conversion run is the job asked
    // about.
    ConversionJob& job = m_check->running ? static_cast<ConversionJob&>(*m_check) : m_session->run;
    const QString question = job.checking ? QStringLiteral("Vill du avbryta kontrollen?")
                                          : QStringLiteral("Vill du avbryta konverteringen?");
    // requestStop only asks the job to stop; the job ends later, after the current picture.
    if (m_forward.AskYesNo(question) == mrYes)
        job.requestStop();
}

// Copies the active job's state into the window's flags. The wait cursor is pushed only on the
// idle-to-running edge and popped only on the running-to-idle edge, so the override-cursor stack
// stays balanced however often this is called. startTime comes from the conversion run even while
// a check is active.
void MainWindow::runStateChanged()
{
    const bool wasRunning = running;
    const ConversionJob& job = m_check->running ? static_cast<const ConversionJob&>(*m_check) : m_session->run;
    running = job.running;
    interrupted = job.interrupted;
    checking = job.checking;
    startTime = m_session->run.startTime;
    if (running && !wasRunning) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // A new run or check starts without the last one's bar; the bar stays at its end once it is over.
        runProgressBar->hide();
        runProgressBar->reset();
    }
    else if (!running && wasRunning)
        QApplication::restoreOverrideCursor();
    updateControls();
}

void MainWindow::statusText(const QString& text)
{
    statusLabel->setText(text);
}

// The log headers show their captions with the current success and failure counts.
void MainWindow::counts(int successes, int failures)
{
    m_okHeader->setText(m_session->logs.ok.header(successes));
    m_failedHeader->setText(m_session->logs.failed.header(failures));
}

void MainWindow::progress(int done, int total, int patientNr)
{
    Q_UNUSED(patientNr);
    // The maximum is at least 1, so a total of 0 does not turn the bar into Qt's busy indicator.
    // Example: done 7 of total 5 is clamped to 5; total 0 gives range 0 to 1 with value 0.
    runProgressBar->setRange(0, std::max(total, 1));
    runProgressBar->setValue(std::clamp(done, 0, std::max(total, 1)));
    runProgressBar->show();
}

void MainWindow::headersWithoutCounts()
{
    m_okHeader->setText(m_session->logs.ok.title());
    m_failedHeader->setText(m_session->logs.failed.title());
}

// Pumps pending events for the GUI and then checks for a stop signal.
void MainWindow::processEvents()
{
    QApplication::processEvents();
    stopOnSignal();
}

void MainWindow::stopOnSignal()
{
    // When no stop signal has arrived there is nothing to do.
    if (!stopSignalled())
        return;
    ConversionJob& job = m_check->running ? static_cast<ConversionJob&>(*m_check) : m_session->run;
    // With no job running the signal closes the window; while one runs, the window only asks it to
    // stop, as closeEvent would refuse to close anyway.
    if (!job.running) {
        close();
        return;
    }
    job.requestStop();
}

bool MainWindow::continueDespiteStoreFailures(const QString& text)
{
    // Yes lets the conversion continue despite the failures named in text.
    return m_forward.AskYesNo(text + QStringLiteral("\r\rVill du fortsätta konverteringen ändå?")) == mrYes;
}

void MainWindow::databaseConnected()
{
    // Clearing a log also clears its list through the cleared signal connected in bindLog.
    logs().ok.clear();
    logs().failed.clear();
    // The counts and the bar belong to the run on the previous connection.
    headersWithoutCounts();
    runProgressBar->hide();
    runProgressBar->reset();
    updateControls();
}

void MainWindow::bindLog(RunLog& log, QListWidget* list, QCheckBox* active)
{
    // Connects one log and its list in both directions: the check box sets whether the log is
    // active, the log's signals fill, empty and trim the list, and the list's current row is sent
    // back as the log's selection.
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
        // Removes items from the top of the list, stopping early if the list holds fewer than
        // count items.
        for (int i = 0; i < count && list->count() > 0; ++i)
            delete list->takeItem(0);
    });
    // Only rows differing from the log's own selection are sent back, so setting the current row
    // from an added line does not call select again.
    connect(list, &QListWidget::currentRowChanged, &log, [&log](int row) {
        if (row != log.selected())
            log.select(row);
    });
}

void MainWindow::openLogLine(const RunLog& log)
{
    // The selected line is taken as a file path; empty lines and lines that name no existing
    // regular file are skipped without a message.
    const QString line = log.selectedLine();
    // The warning appears only when the desktop could not open an existing file.
    if (!line.isEmpty() && QFileInfo(line).isFile() && !openFile(line))
        m_forward.show(MessageKind::Warning, QStringLiteral("Kunde inte öppna filen %1.\r\rDet finns inget program som öppnar den här "
                                             "sortens fil, eller så kunde programmet inte startas.")
                                  .arg(QDir::toNativeSeparators(line)));
}

void MainWindow::openSucceedLine() { openLogLine(logs().ok); }
void MainWindow::openFailedLine() { openLogLine(logs().failed); }

void MainWindow::databaseDisconnected()
{
    updateControls();
}

// While a job runs the close is refused. The first attempt asks whether to stop; after a stop is
// requested, further attempts are ignored silently until the job ends.
void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing mid-run would pull the queries away under the current picture: stop first.
    if (running) {
        event->ignore();
        if (!interrupted)
            stopRunOrCheck();
        return;
    }
    // The queries are closed before the window itself closes.
    database().closeQueries();
    QMainWindow::closeEvent(event);
}

void MainWindow::buildControls()
{
    // The window gets its start size and is centred on the primary screen's usable area, when
    // there is one.
    resize(1052, 722);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* central = new QWidget;
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);

    // Upper half: connection, series and options.
    auto* top = new QHBoxLayout;
    // Stretch factors 0, 1 and 2: the connection box keeps its size, and the options get twice the
    // extra width the series column gets.
    root->addLayout(top, 0);
    top->addWidget(buildConnectionBox(), 0);
    top->addLayout(buildSeriesColumn(), 1);
    auto* options = new QGridLayout;
    top->addLayout(options, 2);
    buildOptions(options);

    // Lower half: the two logs, SUCCEED above FAILED, with a splitter between them.
    root->addWidget(buildLogs(), 1);

    buildStatusBar();
    setDefaults();
    // One help window is created here and reused by showHelp.
    m_help = new HelpWindow(this);
    // Connections are made last, once every widget they refer to exists.
    connectControls();
}

QGroupBox* MainWindow::buildConnectionBox()
{
    auto* connectBox = new QGroupBox(QStringLiteral("Dataprovider"));
    auto* connectLayout = new QGridLayout(connectBox);
    // The label shows the chosen file name, or "(ingen vald)" until one is chosen.
    dataLinkLabel = named(new QLabel(QStringLiteral("(ingen vald)")), "dataLinkLabel");
    dataLinkLabel->setFrameShape(QFrame::Panel);
    dataLinkLabel->setFrameShadow(QFrame::Sunken);
    dataLinkLabel->setStyleSheet(QStringLiteral("color: blue"));
    dataLinkLabel->setMinimumWidth(160);
    chooseDataLinkButton = named(new QPushButton(QStringLiteral("Välj...")), "chooseDataLinkButton");
    userNameEdit = named(new QLineEdit, "userNameEdit");
    passwordEdit = named(new QLineEdit, "passwordEdit");
    passwordEdit->setEchoMode(QLineEdit::Password);
    connectButton = named(new QPushButton(QStringLiteral("Anslut")), "connectButton");
    connectLayout->addWidget(dataLinkLabel, 0, 0, 1, 2);
    connectLayout->addWidget(chooseDataLinkButton, 1, 1);
    connectLayout->addWidget(new QLabel(QStringLiteral("Namn:")), 2, 0, 1, 2);
    connectLayout->addWidget(userNameEdit, 3, 0, 1, 2);
    connectLayout->addWidget(new QLabel(QStringLiteral("Lösenord:")), 4, 0, 1, 2);
    connectLayout->addWidget(passwordEdit, 5, 0, 1, 2);
    connectLayout->addWidget(connectButton, 6, 1);
    // The stretch below the last row keeps the fields at the top of the box.
    connectLayout->setRowStretch(7, 1);
    return connectBox;
}

// The grid's minimum width is both frame edges plus a vertical scroll bar plus, per column, the
// larger of the header and content hints. Example: frame 1, scroll bar 17, columns 120 and 90 give
// 2 + 17 + 210 = 229.
void MainWindow::fitSeriesGrid()
{
    const QAbstractItemView* view = seriesGrid;
    int width = 2 * seriesGrid->frameWidth() + seriesGrid->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < m_seriesModel->columnCount(); ++column)
        width += std::max(seriesGrid->horizontalHeader()->sectionSizeHint(column), view->sizeHintForColumn(column));
    seriesGrid->setMinimumWidth(width);
}

// The picture series grid under its caption, covered by a panel until a database is connected.
QVBoxLayout* MainWindow::buildSeriesColumn()
{
    auto* seriesColumn = new QVBoxLayout;
    seriesLabel = named(new QLabel(QStringLiteral("Bildserie")), "seriesLabel");
    seriesColumn->addWidget(seriesLabel);
    seriesGrid = named(new QTableView, "seriesGrid");
    seriesGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    seriesGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    seriesGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    seriesGrid->verticalHeader()->hide();
    m_seriesModel = new SeriesModel(this);
    seriesGrid->setModel(m_seriesModel);
    // The series' name takes what the store's name leaves; both fit the grid, captions included.
    seriesGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    seriesGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Moving the grid's current row moves qryBildserier to record row + 1, but not while a job
    // runs, so the query is not moved under the run.
    connect(seriesGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && database().qryBildserier.Active() && !running)
                    database().qryBildserier.setRecNo(current.row() + 1);
            });
    connectFirstSeriesPanel = coverPanel("connectFirstSeriesPanel");
    // The grid is page 0 and the cover panel page 1; setConnectPanelsShown switches between them.
    m_seriesCover = new QStackedWidget;
    m_seriesCover->addWidget(seriesGrid);
    m_seriesCover->addWidget(connectFirstSeriesPanel);
    seriesColumn->addWidget(m_seriesCover, 1);
    return seriesColumn;
}

// The run's options in two columns, with the run buttons below them.
void MainWindow::buildOptions(QGridLayout* options)
{
    // Column 0 holds ImageComments and the patient range, column 1 the selection method, the
    // oversize handling and the size row.
    options->addWidget(buildImageCommentsGroup(), 0, 0);
    options->addWidget(buildPatientRange(), 1, 0);
    options->addWidget(buildSelectionGroup(), 0, 1);
    options->addWidget(buildOversizeGroup(), 1, 1);
    options->addLayout(buildMaxSizeRow(), 2, 1);

    deleteReferenceCheck = named(
        new QCheckBox(QStringLiteral("Radera bildreferens (Ovrel/Tasvik/Kolm) efter konverteringen")),
        "deleteReferenceCheck");
    deflateCheck = named(new QCheckBox(QStringLiteral("DICOM-Dir med ZLIB")), "deflateCheck");
    singleTabCheck = named(new QCheckBox(QStringLiteral("Lägg alla bilder för en patient under en flik i DICOM-servern")),
                         "singleTabCheck");
    options->addWidget(deflateCheck, 2, 0);
    options->addWidget(deleteReferenceCheck, 3, 0, 1, 2);
    options->addWidget(singleTabCheck, 4, 0, 1, 2);

    options->addLayout(buildButtonRow(), 5, 0, 1, 2);
}

QGroupBox* MainWindow::buildImageCommentsGroup()
{
    imageCommentsGroup = named(new QGroupBox(QStringLiteral("ImageComments")), "imageCommentsGroup");
    auto* icLayout = new QVBoxLayout(imageCommentsGroup);
    singleCategoryCheck = named(new QCheckBox(QStringLiteral("Tillåt endast en kategori")), "singleCategoryCheck");
    auto* tagNote = new QLabel(QStringLiteral("Tag: (0020,4000)"));
    tagNote->setStyleSheet(QStringLiteral("color: gray"));
    icLayout->addWidget(singleCategoryCheck);
    icLayout->addWidget(tagNote);
    return imageCommentsGroup;
}

// The patient number range with its Min and Max buttons, covered by a panel until a database
// is connected.
QStackedWidget* MainWindow::buildPatientRange()
{
    patientRangeGroup = named(new QGroupBox(QStringLiteral("Patientnr")), "patientRangeGroup");
    auto* rangeLayout = new QGridLayout(patientRangeGroup);
    startLabel = named(new QLabel(QStringLiteral("Fr.o.m:")), "startLabel");
    stopLabel = named(new QLabel(QStringLiteral("T.o.m:")), "stopLabel");
    startEdit = digitEdit("startEdit");
    stopEdit = digitEdit("stopEdit");
    startMarker = mark("startMarker");
    stopMarker = mark("stopMarker");
    minButton = named(new QPushButton(QStringLiteral("Min")), "minButton");
    maxButton = named(new QPushButton(QStringLiteral("Max")), "maxButton");
    rangeLayout->addWidget(startLabel, 0, 0);
    rangeLayout->addWidget(startEdit, 0, 1);
    rangeLayout->addWidget(startMarker, 0, 2);
    rangeLayout->addWidget(minButton, 0, 3);
    rangeLayout->addWidget(stopLabel, 1, 0);
    rangeLayout->addWidget(stopEdit, 1, 1);
    rangeLayout->addWidget(stopMarker, 1, 2);
    rangeLayout->addWidget(maxButton, 1, 3);
    connectFirstOptionsPanel = coverPanel("connectFirstOptionsPanel");
    m_optionsCover = new QStackedWidget;
    m_optionsCover->addWidget(patientRangeGroup);
    m_optionsCover->addWidget(connectFirstOptionsPanel);
    return m_optionsCover;
}

QGroupBox* MainWindow::buildSelectionGroup()
{
    selectionGroup = named(new QGroupBox(QStringLiteral("Urvalsmetod")), "selectionGroup");
    auto* urvalLayout = new QVBoxLayout(selectionGroup);
    // Button ids 0 "Kategori" and 1 "Bildflik" are what selectionIndex returns and options passes
    // on as urval.
    m_urval = new QButtonGroup(this);
    const QStringList urvalItems = {QStringLiteral("Kategori"), QStringLiteral("Bildflik")};
    for (int i = 0; i < urvalItems.size(); ++i)
        urvalLayout->addWidget(radioItem(m_urval, urvalItems[i], "selectionGroup", i));
    return selectionGroup;
}

// What to do with a picture over the size limit, and the filter that shrinks it.
QGroupBox* MainWindow::buildOversizeGroup()
{
    oversizeGroup = named(new QGroupBox(QStringLiteral("Hantering av för stora bilder")), "oversizeGroup");
    auto* omskLayout = new QGridLayout(oversizeGroup);
    // Ids 0 "Minska upplösning" and 1 "Konvertera ej"; options treats id 0 as shrink.
    m_omskalning = new QButtonGroup(this);
    const QStringList omskItems = {QStringLiteral("Minska upplösning"), QStringLiteral("Konvertera ej")};
    for (int i = 0; i < omskItems.size(); ++i)
        omskLayout->addWidget(radioItem(m_omskalning, omskItems[i], "oversizeGroup", i), i, 0, 1, 3);
    filterMarker = mark("filterMarker");
    filterLabel = named(new QLabel(QStringLiteral("Metod:")), "filterLabel");
    filterCombo = named(new QComboBox, "filterCombo");
    // The order of filterNames sets which FilterKind each combo index stands for.
    filterCombo->addItems(filterNames());
    // The filter row keeps its place while hidden, so that nothing below it moves.
    for (QWidget* w : std::initializer_list<QWidget*>{filterMarker, filterLabel, filterCombo}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    omskLayout->addWidget(filterMarker, 2, 0);
    omskLayout->addWidget(filterLabel, 2, 1);
    omskLayout->addWidget(filterCombo, 2, 2);
    return oversizeGroup;
}

QHBoxLayout* MainWindow::buildMaxSizeRow()
{
    auto* sizeRow = new QHBoxLayout;
    maxSizeLabel = named(new QLabel(QStringLiteral("Max bildstorlek (MB):")), "maxSizeLabel");
    maxSizeEdit = digitEdit("maxSizeEdit");
    maxSizeEdit->setMaximumWidth(60);
    sizeRow->addWidget(maxSizeLabel);
    sizeRow->addWidget(maxSizeEdit);
    sizeRow->addStretch();
    return sizeRow;
}

// Kontrollera, Starta konvertering and Avbryt on the left, help on the right.
QHBoxLayout* MainWindow::buildButtonRow()
{
    auto* buttons = new QHBoxLayout;
    checkButton = named(new QPushButton(QStringLiteral("Kontrollera")), "checkButton");
    runButton = boldButton(QStringLiteral("Starta konvertering"), "runButton");
    cancelButton = boldButton(QStringLiteral("Avbryt"), "cancelButton");
    helpButton = named(new QToolButton, "helpButton");
    helpButton->setText(QStringLiteral("?"));
    helpButton->setAutoRaise(true);
    helpButton->setToolTip(QStringLiteral("Hjälp"));
    buttons->addWidget(checkButton);
    buttons->addWidget(runButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    buttons->addWidget(helpButton);
    return buttons;
}

QSplitter* MainWindow::buildLogs()
{
    succeedLogActiveCheck = named(new QCheckBox(QStringLiteral("Log aktiv")), "succeedLogActiveCheck");
    detailLogCheck = named(new QCheckBox(QStringLiteral("Detalj. log")), "detailLogCheck");
    failedLogActiveCheck = named(new QCheckBox(QStringLiteral("Log aktiv")), "failedLogActiveCheck");
    // The SUCCEED header also carries the detail-log box; m_okHeader receives its title label for
    // the counts.
    succeedPanel = logHeader(QStringLiteral("SUCCEED"), "succeedPanel", {detailLogCheck, succeedLogActiveCheck},
                             m_okHeader);
    failedPanel = logHeader(QStringLiteral("FAILED"), "failedPanel", {failedLogActiveCheck}, m_failedHeader);
    succeedListBox = named(new QListWidget, "succeedListBox");
    failedListBox = named(new QListWidget, "failedListBox");
    auto* splitter = named(new QSplitter(Qt::Vertical), "logSplitter");
    splitter->addWidget(logPane(succeedPanel, succeedListBox));
    splitter->addWidget(logPane(failedPanel, failedListBox));
    return splitter;
}

void MainWindow::buildStatusBar()
{
    statusStrip = named(new QStatusBar, "statusStrip");
    statusLabel = named(new QLabel, "statusLabel");
    statusLabel->setAlignment(Qt::AlignCenter);
    statusStrip->addWidget(statusLabel, 1);
    runProgressBar = named(new QProgressBar, "runProgressBar");
    // Shows the value "av" the maximum, as set by progress.
    runProgressBar->setFormat(QStringLiteral("%v av %m"));
    runProgressBar->setMaximumWidth(240);
    // Hidden until the first progress report of a run or check.
    runProgressBar->hide();
    statusStrip->addPermanentWidget(runProgressBar);
    setStatusBar(statusStrip);
}

void MainWindow::setDefaults()
{
    // Both logs start active, and bindLog reads these boxes when it binds.
    succeedLogActiveCheck->setChecked(true);
    failedLogActiveCheck->setChecked(true);
    setSelectionIndex(0);
    // Index 1 is "Konvertera ej"; setOversizeIndex also refreshes the controls, which hides the
    // filter row.
    setOversizeIndex(1);
    filterCombo->setCurrentIndex(int(DefaultFilterKind));
    // The default size limit in megabytes.
    maxSizeEdit->setText(QStringLiteral("40"));
    // The covers stay until connectDatabase finds a working connection.
    setConnectPanelsShown(true);
}

void MainWindow::connectControls()
{
    connect(succeedListBox, &QListWidget::itemDoubleClicked, this, &MainWindow::openSucceedLine);
    connect(failedListBox, &QListWidget::itemDoubleClicked, this, &MainWindow::openFailedLine);
    connect(runButton, &QPushButton::clicked, this, &MainWindow::startRun);
    connect(checkButton, &QPushButton::clicked, this, &MainWindow::startCheck);
    connect(cancelButton, &QPushButton::clicked, this, &MainWindow::stopRunOrCheck);
    connect(chooseDataLinkButton, &QPushButton::clicked, this, &MainWindow::chooseDataLink);
    connect(connectButton, &QPushButton::clicked, this, &MainWindow::connectDatabase);
    connect(minButton, &QPushButton::clicked, this, &MainWindow::fillStartWithMinimum);
    connect(maxButton, &QPushButton::clicked, this, &MainWindow::fillStopWithMaximum);
    // idClicked fires only for user clicks; setOversizeIndex calls scalingChoiceChanged itself for
    // changes made in code.
    connect(m_omskalning, &QButtonGroup::idClicked, this, &MainWindow::scalingChoiceChanged);
    connect(helpButton, &QToolButton::clicked, this, &MainWindow::showHelp);
}

int MainWindow::selectionIndex() const { return m_urval->checkedId(); }
// The index is a button id given by radioItem.
void MainWindow::setSelectionIndex(int index) { m_urval->button(index)->setChecked(true); }
int MainWindow::oversizeIndex() const { return m_omskalning->checkedId(); }

void MainWindow::setOversizeIndex(int index)
{
    m_omskalning->button(index)->setChecked(true);
    scalingChoiceChanged();
}

void MainWindow::setConnectPanelsShown(bool shown)
{
    // The casts give both branches of the conditional the common type QWidget*.
    m_seriesCover->setCurrentWidget(shown ? static_cast<QWidget*>(connectFirstSeriesPanel) : seriesGrid);
    m_optionsCover->setCurrentWidget(shown ? static_cast<QWidget*>(connectFirstOptionsPanel) : patientRangeGroup);
}

// Derives the controls' state from the connection and the flags.
void MainWindow::updateControls()
{
    const MainDatabase& db = m_session->db;
    // dbON is refreshed from the connection itself on each call, not only from the connect and
    // disconnect signals.
    dbON = db.practiceConnection.Connected();
    // While a job runs the status label keeps the job's own text.
    if (!running)
        statusLabel->setText(dbON ? QStringLiteral("Connected to: ") + db.practiceConnection.DefaultDatabase()
                                  : QStringLiteral("Not connected"));

    // Option controls are usable only when connected and idle.
    const bool free = dbON && !running;
    for (QWidget* w : std::initializer_list<QWidget*>{
             seriesLabel, startLabel, stopLabel, maxSizeLabel, filterLabel, filterCombo, startEdit, stopEdit,
             singleCategoryCheck, maxSizeEdit, minButton, maxButton, startMarker, stopMarker, selectionGroup,
             oversizeGroup, singleTabCheck, deleteReferenceCheck, succeedLogActiveCheck, failedLogActiveCheck})
        w->setEnabled(free);
    // The ZLIB box stays enabled in every state.
    deflateCheck->setEnabled(true);
    // Connecting or choosing another data provider mid-run would pull the queries away.
    connectButton->setEnabled(!running);
    chooseDataLinkButton->setEnabled(!running);
    seriesGrid->setEnabled(!running);

    // The filter row is shown only for "Minska upplösning"; the marker also needs the label
    // enabled, so it disappears while disconnected or running.
    const bool shrinking = oversizeIndex() == 0;
    filterLabel->setVisible(shrinking);
    filterCombo->setVisible(shrinking);
    filterMarker->setVisible(shrinking && filterLabel->isEnabled());

    // A start needs an open series query with rows, an active patient-picture query, no job
    // running and no pending stop.
    const bool canStart = dbON && db.seriesOpenWithRows() && db.qryPatbilder.Active() && !running && !interrupted;
    runButton->setEnabled(canStart);
    checkButton->setEnabled(canStart);
    detailLogCheck->setEnabled(canStart);
    // Cancel is enabled only while a job runs and no stop has been requested yet, so a stop is
    // asked for at most once.
    cancelButton->setEnabled(running && !interrupted);
}

// The Min and Max buttons refill the edits from the range found at connect time; both are 0 before
// a connect.
void MainWindow::fillStartWithMinimum() { startEdit->setText(QString::number(minPatientNr)); }
void MainWindow::fillStopWithMaximum() { stopEdit->setText(QString::number(maxPatientNr)); }
void MainWindow::scalingChoiceChanged() { updateControls(); }

void MainWindow::showHelp()
{
    // The one help window is shown and brought to the front, whether or not it was already open.
    m_help->show();
    m_help->raise();
}

} // namespace b2d
