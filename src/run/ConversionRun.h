#pragma once

#include "common/PathMapping.h"
#include "dicom/DicomDataSetInterface.h"
#include "pictures/Resampler.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace b2d {

class ImageStore;
class ImageStoreList;
class PracticeLock;
class Messages;
class RunLogs;
class Settings;
class MainDatabase;
class ReferenceUpdate;
class RegisterLookup;
struct PictureJob;
struct PictureRecord;
struct PictureTurn;

// The option controls of the window, one field each; the command line fills the same.
struct RunOptions {
    QString startNr;          // startEdit, as typed
    QString stopNr;           // stopEdit, as typed
    int urval = 0;            // selectionGroup: 0 "Kategori", 1 "Bildflik"
    bool shrink = false;      // oversizeGroup: "Minska upplösning" (true) or "Konvertera ej"
    FilterKind filter = DefaultFilterKind; // filterCombo
    QString maxMByte = QStringLiteral("40"); // maxSizeEdit
    bool singleFlik = false;  // singleTabCheck: one study per patient
    bool zlib = false;        // deflateCheck
    bool erase = false;       // deleteReferenceCheck
    bool singleCategory = false; // singleCategoryCheck
    bool detailLog = false;   // detailLogCheck
    // The command line's --uid-root; empty: the installation's machine setting
    // DICOMSettings/UIDRoot, else the root built into the program.
    QString uidRoot;
    // The command line's --map-path entries ("prefix=folder"); empty: the installation's
    // setting PathMapping/Map1, Map2, ... (see PathMapping).
    QStringList pathMappings;
    // The command line's --threads: the worker threads that make pictures ready; 0: the setting
    // Conversion/Threads, else one per hardware thread of the machine.
    int threads = 0;
};

// The most worker threads a run takes.
constexpr int MaxWorkerThreads = 256;

// How a run reports while it goes on: the window shows it, the command line prints it.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // running or interrupted changed.
    virtual void runStateChanged() {}
    virtual void statusText(const QString& text) { (void)text; }
    virtual void counts(int successes, int failures) { (void)successes, (void)failures; }
    // The run has come to picture `done` of `total` in its range, of patient patientNr.
    virtual void progress(int done, int total, int patientNr) { (void)done, (void)total, (void)patientNr; }
    // The UID root the run makes its objects' UIDs under, told before the first picture.
    virtual void uidRootInUse(const QString& root) { (void)root; }
    // The worker threads the run makes its pictures ready on, told before the first picture.
    virtual void workersInUse(int workers) { (void)workers; }
    // The list headers show their titles alone ("SUCCEED", "FAILED"), as during a check.
    virtual void headersWithoutCounts() {}
    // Called after each picture row (and now and then while counting rows): lets the user's
    // "Avbryt" reach the run.
    virtual void processEvents() {}
    // The store has failed several pictures in a row the same way (text says how): true to go
    // on all the same, false to stop the run.
    virtual bool continueDespiteStoreFailures(const QString& text)
    {
        (void)text;
        return false;
    }
};

// What a run and a check share: the program's database side, logs and message routines, the
// range and the running state.
class ConversionJob {
public:
    ConversionJob(MainDatabase& db, RunLogs& logs, Messages& messages, RunObserver& observer)
        : m_db(db), m_logs(logs), m_messages(messages), m_observer(observer) {}
    virtual ~ConversionJob() = default;

    bool running = false;
    bool interrupted = false;
    bool checking = false;
    int minPatientNr = 0;
    int maxPatientNr = 0;

    // Marks the run or check to stop after the current picture (the front end has asked the
    // user, where it asks).
    void requestStop();

    // The clamped range; an empty edit means the smallest or largest patient number.
    void clampRange(const RunOptions& options, int& start, int& stop) const;

protected:
    // The practice's lock for this run or check; null (the user told why) when another holds it.
    std::unique_ptr<PracticeLock> lockPractice();
    // Text of the edit, or the number it stands for when empty.
    static QString rangeText(const QString& edit, int fallback);
    void setRunning(bool value);

    MainDatabase& m_db;
    RunLogs& m_logs;
    Messages& m_messages;
    RunObserver& m_observer;
};

// "Starta konvertering": every picture of the range into the selected series' store. The
// picture source reads each picture's rows, the workers make its object ready, and the store
// step stores it, moves its references and logs it, picture by picture in order.
class ConversionRun : public ConversionJob {
public:
    ConversionRun(MainDatabase& db, RunLogs& logs, Messages& messages, RunObserver& observer, Settings& settings,
                   ImageStoreList& stores, ReferenceUpdate& referenceUpdate, RegisterLookup& registerLookup)
        : ConversionJob(db, logs, messages, observer), m_settings(settings), m_stores(stores), m_referenceUpdate(referenceUpdate),
          m_registerLookup(registerLookup) {}

    int successes = 0;
    int failures = 0;
    QDateTime startTime;
    // The last run went through its pictures to its closing lines (interrupted or not); false
    // when it did not start or an error ended it before the loop.
    bool completed = false;
    // Why the last run stopped before the end of its range on its own: its store kept failing
    // the same way, or a log file could not be written. Empty otherwise.
    QString stopReason;

    // Pictures in a row that fail with the same store fault before the run stops.
    static constexpr int StoreFaultsBeforeStop = 3;

    // Runs the whole conversion; returns when it has ended (or did not start). Errors before
    // the loop end the run with a message and leave it idle.
    void run(const RunOptions& options);

    // Text of the estimated remaining time at record recNo (empty in the first minute and
    // the first 50 rows).
    QString remainingTimeText(int recNo, const QDateTime& now) const;

private:
    struct Pass;
    // The selected series' store; null (the user told why) when there is none.
    ImageStore* chooseStore();
    // Makes the run's UID root the one objects are made under (see RunOptions::uidRoot); false
    // (the user told why) when it cannot be used. The built-in root is told as for trying only.
    bool useUidRoot(const RunOptions& options);
    // The worker threads of the run (see RunOptions::threads); 0 (the user told why) when the
    // setting holds no number of threads.
    int workerCount(const RunOptions& options);
    // The run's path mapping (see RunOptions::pathMappings); throws Error for an entry that is
    // no mapping.
    PathMapping pathMapping(const RunOptions& options) const;
    // The store the run writes to: a DICOM directory's root folder through the mapping, held in
    // local; null (the user told why) when that root is no absolute local folder.
    ImageStore* localStore(ImageStore* store, const PathMapping& mapping, std::unique_ptr<ImageStore>& local);
    void convertPictures(Pass& pass);
    // Reads the next row of the selection into a turn (none for a row that is not converted).
    void queueRow(Pass& pass);
    PictureTurn turnFor(Pass& pass, const PictureRecord& record, int lopnr, bool lopnrOk, int counter);
    // What the workers make a picture's object from.
    static std::shared_ptr<PictureJob> jobFor(const Pass& pass, const PictureRecord& record, int lopnr, int counter);
    void takeTurn(Pass& pass, PictureTurn& turn);
    void storePicture(Pass& pass, PictureTurn& turn);
    // Counts a store failure (None: a success); stops the run after several alike in a row
    // unless the user wants it to go on.
    void noteStoreFault(Pass& pass, StoreFault fault, const QString& errorText);
    void addFailedLine(const QString& line);
    void finish();

    Settings& m_settings;
    ImageStoreList& m_stores;
    ReferenceUpdate& m_referenceUpdate;
    RegisterLookup& m_registerLookup;
    int m_first = 0;
    int m_last = 0;
};

// The statement that selects the pictures of a range (with a tab), in patient, date and number order.
QString rangeSelectionSql(const QString& startText, const QString& stopText);

// "yyyy-MM-dd HH:mm:ss", the date and time texts of log headers and closing lines.
QString logTimestamp(const QDateTime& when);

} // namespace b2d
