#pragma once

#include "pictures/Resampler.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>

namespace b2d {

class ImageStoreList;
class PracticeLock;
class Messages;
class RunLogs;
class Settings;
class MainDatabase;
class ReferenceUpdate;
class RegisterLookup;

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
};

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

// What a run and a check share: the program's database side, logs and message routines, and
// the lookups of a picture's category settings.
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

    struct CategorySettings {
        QString modality;
        QString sopClass;
        bool grey = false;
        QString studyDescription;
        QString sopClassUid;
    };

    // The category settings of the current picture: by its categories (urval 0) or its tab.
    bool findModality(int urval, CategorySettings& out);
    bool findInMainCategories(int category, int tab, CategorySettings& out);
    bool findInSubCategories(int category, int tab, CategorySettings& out);
    bool findByTab(int tab, CategorySettings& out);
    // The image-comment text: the category's own name, then the names of the sub-categories used
    // under it, each followed by a carriage return. With singleCategory only the own name.
    QString buildImageComments(bool singleCategory);
    // Millimetres per pixel and zoom of the current picture, 0 when unknown.
    void getPixelSpacing(float& spacing, float& zoom);
    int firstRecordOf(int patientNr);
    int lastRecordOf(int patientNr);

    // "Avbryt": asks, and on Yes marks the run to stop after the current picture.
    void requestStop();

    // The clamped range; an empty edit means the smallest or largest patient number.
    void clampRange(const RunOptions& options, int& start, int& stop) const;

protected:
    // The practice's lock for this run or check; null (the user told why) when another holds it.
    std::unique_ptr<PracticeLock> lockPractice();
    // Text of the edit, or the number it stands for when empty.
    static QString rangeText(const QString& edit, int fallback);
    // ", PERSONNR, F_RNAMN EFTERNAMN" with "Detalj. log", else empty.
    QString detail(bool detailLog) const;
    void setRunning(bool value);

    MainDatabase& m_db;
    RunLogs& m_logs;
    Messages& m_messages;
    RunObserver& m_observer;
};

// "Starta konvertering": every picture of the range into the selected series' store.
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
    void finish();
    bool pictureRowExists(int patientNr, int lopnr);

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
