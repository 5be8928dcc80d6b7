#pragma once

#include "run/PreConversionCheck.h"
#include "gui/QtMessages.h"
#include "run/RunSession.h"
#include "gui/DataLinkChooser.h"
#include "common/VersionInfo.h"
#include "common/Settings.h"

#include <QDateTime>
#include <QMainWindow>
#include <QTimer>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace b2d {

class HelpWindow;

class SeriesModel;

// Names of the two log files in a folder, without a doubled separator.
QString logFileIn(const QString& folder, const QString& name);

// The converter's main window. Controls carry the names the rest of the program and the tests
// use (also as Qt object names); state fields as below.
class MainWindow : public QMainWindow, private RunObserver {
    Q_OBJECT
public:
    explicit MainWindow(std::unique_ptr<Settings> settings = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Recomputes the enabled and visible states of the controls from the connection and run state.
    void updateControls();

    Settings& settings() { return *m_settings; }
    Messages& messages() { return m_forward; }
    // Lets tests answer the window's questions and read its messages.
    void setMessages(Messages* messages) { m_forward.setTarget(messages ? messages : &m_messages); }
    RunSession& session() { return *m_session; }
    MainDatabase& database() { return m_session->db; }
    DataProviderState& dataProvider() { return m_session->dataProvider; }
    RunLogs& logs() { return m_session->logs; }
    PreConversionCheck& check() { return *m_check; }
    // The options of a run or check, as the controls show them.
    RunOptions options() const;
    // Opens a file with the desktop's "open" action, false when nothing could open it; replaceable for tests.
    std::function<bool(const QString&)> openFile;
    HelpWindow* helpWindow() const { return m_help; }

    // State fields.
    bool dbON = false;
    bool running = false;
    bool interrupted = false;
    bool checking = false;
    QString workLib;
    int minPatientNr = 0;
    int maxPatientNr = 0;
    QDateTime startTime;
    QString fNameOkLogg;
    QString fNameFailLogg;

    // Controls.
    QLabel* dataLinkLabel = nullptr;
    QPushButton* chooseDataLinkButton = nullptr;
    QLineEdit* userNameEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QPushButton* connectButton = nullptr;
    QLabel* seriesLabel = nullptr;
    QTableView* seriesGrid = nullptr;
    QGroupBox* imageCommentsGroup = nullptr;
    QCheckBox* singleCategoryCheck = nullptr;
    QCheckBox* deleteReferenceCheck = nullptr;
    QCheckBox* deflateCheck = nullptr;
    QGroupBox* patientRangeGroup = nullptr;
    QLabel* startLabel = nullptr;
    QLabel* stopLabel = nullptr;
    QLineEdit* startEdit = nullptr;
    QLineEdit* stopEdit = nullptr;
    QFrame* startMarker = nullptr;
    QFrame* stopMarker = nullptr;
    QPushButton* minButton = nullptr;
    QPushButton* maxButton = nullptr;
    QGroupBox* selectionGroup = nullptr;
    QGroupBox* oversizeGroup = nullptr;
    QLabel* filterLabel = nullptr;
    QFrame* filterMarker = nullptr;
    QComboBox* filterCombo = nullptr;
    QLabel* maxSizeLabel = nullptr;
    QLineEdit* maxSizeEdit = nullptr;
    QCheckBox* singleTabCheck = nullptr;
    QPushButton* checkButton = nullptr;
    QPushButton* runButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QToolButton* helpButton = nullptr;
    QFrame* succeedPanel = nullptr;
    QListWidget* succeedListBox = nullptr;
    QCheckBox* succeedLogActiveCheck = nullptr;
    QCheckBox* detailLogCheck = nullptr;
    QFrame* failedPanel = nullptr;
    QListWidget* failedListBox = nullptr;
    QCheckBox* failedLogActiveCheck = nullptr;
    QStatusBar* statusStrip = nullptr;
    QLabel* statusLabel = nullptr;
    // Record n of the run's total, beside the status text; hidden until a run reports its first record.
    QProgressBar* runProgressBar = nullptr;
    QLabel* connectFirstSeriesPanel = nullptr;
    QLabel* connectFirstOptionsPanel = nullptr;

    // The radio items of selectionGroup ("Kategori" 0, "Bildflik" 1) and oversizeGroup ("Minska
    // upplösning" 0, "Konvertera ej" 1), as the ItemIndex of the original radio groups.
    int selectionIndex() const;
    void setSelectionIndex(int index);
    int oversizeIndex() const;
    void setOversizeIndex(int index);

public slots:
    void chooseDataLink();
    void connectDatabase();
    void databaseConnected();
    void databaseDisconnected();
    void startRun();
    void startCheck();
    void stopRunOrCheck();
    // Asks before a run or check empties lists that hold lines; true to go on.
    bool mayClearLists();
    void openSucceedLine();
    void openFailedLine();
    void fillStartWithMinimum();
    void fillStopWithMaximum();
    void scalingChoiceChanged();
    void showHelp();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Shows or hides the "Anslut till databasen" panels over the series grid and the options.
    void setConnectPanelsShown(bool shown);

private:
    void initialise();
    void buildControls();
    QGroupBox* buildConnectionBox();
    QVBoxLayout* buildSeriesColumn();
    // Keeps the series grid at least as wide as its captions and names need, in this system's fonts.
    void fitSeriesGrid();
    void buildOptions(QGridLayout* options);
    QGroupBox* buildImageCommentsGroup();
    QStackedWidget* buildPatientRange();
    QGroupBox* buildSelectionGroup();
    QGroupBox* buildOversizeGroup();
    QHBoxLayout* buildMaxSizeRow();
    QHBoxLayout* buildButtonRow();
    QSplitter* buildLogs();
    void buildStatusBar();
    void setDefaults();
    void connectControls();

    // RunObserver: the run reports into the status bar and the list headers.
    void runStateChanged() override;
    void statusText(const QString& text) override;
    void counts(int successes, int failures) override;
    void progress(int done, int total, int patientNr) override;
    void headersWithoutCounts() override;
    void processEvents() override;
    // SIGTERM or SIGHUP (see StopSignals.h): a run or check stops after the picture in hand, as
    // after "Avbryt"; an idle window closes.
    void stopOnSignal();
    bool continueDespiteStoreFailures(const QString& text) override;

    std::unique_ptr<Settings> m_settings;
    QtMessages m_messages;
    ForwardingMessages m_forward{&m_messages};
    std::unique_ptr<RunSession> m_session;
    std::unique_ptr<PreConversionCheck> m_check;
    QTimer m_stopSignalTimer;
    std::unique_ptr<DialogDataProviderChooser> m_chooser;
    SeriesModel* m_seriesModel = nullptr;
    QLabel* m_okHeader = nullptr;
    QLabel* m_failedHeader = nullptr;

    void bindLog(RunLog& log, QListWidget* list, QCheckBox* active);
    void openLogLine(const RunLog& log);
    VersionInfo m_fileInfo;
    HelpWindow* m_help = nullptr;
    QButtonGroup* m_urval = nullptr;
    QButtonGroup* m_omskalning = nullptr;
    QStackedWidget* m_seriesCover = nullptr;
    QStackedWidget* m_optionsCover = nullptr;
};

} // namespace b2d
