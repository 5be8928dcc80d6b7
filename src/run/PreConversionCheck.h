#pragma once

#include "run/ConversionRun.h"

#include <QSet>
#include <QStringList>


namespace b2d {

class PictureSource;
struct PictureRecord;

// The two questions of the check, answered beforehand (in the window's boxes or the command
// line's flags).
struct CheckAnswers {
    bool perTab = false;      // "Skall varje flik kontrolleras separat?"
    bool showNumbers = false; // "Skall kategorinr och ev. fliknr visas i loggen?"
};

// What one missing-item line names.
struct MissingItem {
    QString identity; // "Patient:" + PERSONNR + ", " + F_RNAMN + " " + EFTERNAMN
    QString tabName;
    int tab = 0;
    QString category;
    int katnr = 0;
    QString file;
};

// The line of a picture whose settings are missing, in the format the options ask for.
QString missingItemLine(const MissingItem& item, int urval, bool perTab, bool showNumbers, bool detailLog);

// "Kontrollera": whether modality and SOP class can be found for every picture of the patient
// range, with the lookups the run uses. Writes nothing to the database; reports into the logs.
class PreConversionCheck : public ConversionJob {
public:
    using ConversionJob::ConversionJob;

    enum class Outcome { NotStarted, Finished, Interrupted, Failed };

    // What the front ends tell the user before a check: only the marked series is checked.
    static QString notice();

    // Runs the whole check; returns when it has ended (or did not start).
    void check(const RunOptions& options, const CheckAnswers& answers = {});

    // Appends line unless the list of missing items already holds an equal one.
    void addMissingLine(const QString& line);
    // Ascending by the 16-bit character codes; lists of fewer than two lines stay as they are.
    static void sortLines(QStringList& list);

    // The last check: how it ended, the missing items (sorted), its range and the report
    // lines it composed for the logs.
    Outcome outcome = Outcome::NotStarted;
    QStringList missing;
    // The standard tags that cannot be written as they stand, each with why.
    QStringList tagProblems;
    // Every picture has its settings and every standard tag can be written.
    bool passed() const { return missing.isEmpty() && tagProblems.isEmpty(); }
    QStringList report;
    int start = 0;
    int stop = 0;

private:
    void checkPictures(const RunOptions& options, const CheckAnswers& answers);
    void checkPicture(PictureSource& source, const PictureRecord& record, const RunOptions& options,
                      const CheckAnswers& answers);
    void writeReport(bool wasInterrupted);

    QSet<QString> m_missingSet;
};

} // namespace b2d
