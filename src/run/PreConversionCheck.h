#pragma once

#include "run/ConversionRun.h"

#include <QSet>
#include <QStringList>

#include <map>


namespace b2d {

class PictureSource;
struct PictureRecord;

// The two questions of the check, answered beforehand (in the window's boxes or the command
// line's flags).
struct CheckAnswers {
    bool perTab = false;      // "Skall varje flik kontrolleras separat?"
    bool showNumbers = false; // "Skall kategorinr och ev. fliknr visas i loggen?"
    // Also look whether each picture's file exists and can be opened (no pixels are read),
    // found through paths.
    bool files = false;
    PathMapping paths;
};

// The picture files of one picture folder (BILDKATDIR) that a check found missing or unreadable.
struct FolderFiles {
    int pictures = 0; // picture rows of the range in the folder
    int missing = 0;  // of them, the files missing or unreadable
    QStringList first; // the first few of those, each with why
    static constexpr int Shown = 5;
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
    // With CheckAnswers::files: the picture folders by BILDKATDIR, and the pictures whose file is
    // missing or unreadable.
    std::map<QString, FolderFiles> folders;
    int missingFiles = 0;
    // Every picture has its settings (and its file, when looked at) and every standard tag can
    // be written.
    bool passed() const { return missing.isEmpty() && tagProblems.isEmpty() && missingFiles == 0; }
    QStringList report;
    int start = 0;
    int stop = 0;

private:
    void checkPictures(const RunOptions& options, const CheckAnswers& answers);
    void checkPicture(PictureSource& source, const PictureRecord& record, const RunOptions& options,
                      const CheckAnswers& answers);
    // Counts the picture's file in its folder, and when missing or unreadable names it.
    void checkFile(const PictureRecord& record);
    QStringList fileLines() const;
    void writeReport(bool wasInterrupted, bool filesChecked);

    QSet<QString> m_missingSet;
};

} // namespace b2d
