/*
 * Checks before a conversion that each picture of a patient range has category settings in the
 * selected series, that the standard tags can be written and, on request, that each picture file
 * can be opened. It then writes a report to the run logs. check clears the previous results, takes
 * the practice lock and starts the log. checkPictures reads every row through a PictureSource that
 * looks up no settings, and checkPicture and checkFile gather the missing-settings lines and
 * per-folder file counts. writeReport sorts these and assembles them.
 */
#include "run/PreConversionCheck.h"

#include "run/MainDatabase.h"
#include "run/RunLogs.h"
#include "common/Messages.h"
#include "run/PictureSource.h"
#include "common/Error.h"
#include "db/PracticeLock.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace b2d {

namespace {

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

// Compares UTF-16 code units one by one, so the order follows code values, not the locale: "Z"
// (0x5A) sorts before "a" (0x61).
bool ordinalLess(const QString& a, const QString& b)
{
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

} // namespace

// With detailLog the line starts with the patient identity and ends with the picture file, so it
// differs from picture to picture. Otherwise pictures with the same tab and category give equal
// lines. Example: with perTab false, katnr 3 and showNumbers true, the line is Kategori "name" (3)
// saknas.
QString missingItemLine(const MissingItem& item, int urval, bool perTab, bool showNumbers, bool detailLog)
{
    const QString tabNr = " (" + QString::number(item.tab) + ")";
    const QString katNr = " (" + QString::number(item.katnr) + ")";
    // The lookup by tab always names the numbers: the tab alone says little about the picture.
    if (urval != 0)
        showNumbers = true;
    QString line;
    if (detailLog) {
        line = item.identity;
        if (perTab)
            line += ",  Flik " + quoted(item.tabName) + (showNumbers ? tabNr : QString());
        line += ",  Kategori " + quoted(item.category) + (showNumbers ? katNr : QString());
        return line + " saknas, Bild: " + item.file;
    }
    if (perTab)
        line = "Flik " + quoted(item.tabName) + (showNumbers ? tabNr + ", " : QStringLiteral(", "));
    line += "Kategori " + quoted(item.category) + (showNumbers ? katNr : QString());
    return line + " saknas";
}

void PreConversionCheck::addMissingLine(const QString& line)
{
    // A line seen before is dropped, so missing holds each line once, in first-seen order until
    // sortLines.
    if (m_missingSet.contains(line))
        return;
    m_missingSet.insert(line);
    missing << line;
}

void PreConversionCheck::sortLines(QStringList& list)
{
    if (list.size() < 2)
        return;
    // Equal lines cannot be told apart, so any sort by this order gives the exchange sort's
    // result, in n log n rather than n² comparisons (a detailed check has a line per picture).
    std::sort(list.begin(), list.end(), ordinalLess);
}

QString PreConversionCheck::notice()
{
    return QStringLiteral(
        "OBS! Tänk på att endast den bildserie som är markerad kontrolleras!\r\r"
        "Om flera bildserier används vid konverteringen kan eventuellt saknade kategorier/flikar finnas med i någon "
        "annan.\rDetta måste dock kontrolleras manuellt.");
}

void PreConversionCheck::checkPicture(PictureSource& source, const PictureRecord& record, const RunOptions& options,
                                      const CheckAnswers& answers)
{
    // A picture that could not be read leaves the check without a result rather than with a
    // wrong one.
    if (!record.readError.isEmpty())
        throw Error(record.readError);
    MissingItem item;
    item.tab = record.tabNumber();
    // Only the picture's first category row is looked up.
    const PictureRecord::Category* category = record.categories.empty() ? nullptr : &record.categories.front();
    item.katnr = category && !category->katnr.isNull() ? category->katnr.toInt() : 0;

    CategorySettings found;
    const SeriesSettings& series = source.settings();
    // urval 0 tries the main rows before the sub-category rows, and the first match wins; any
    // other urval looks up by tab alone.
    const bool ok = options.urval == 0 ? SeriesSettings::find(series.main, item.katnr, item.tab, found)
                                             || SeriesSettings::find(series.sub, item.katnr, item.tab, found)
                                       : series.findByTab(item.tab, found);
    if (ok)
        return;

    // The tab name and the patient are read only for lines that show them.
    if (answers.perTab)
        item.tabName = source.tabName(item.tab);
    item.category = category ? category->name : QString();
    if (options.detailLog) {
        const PictureRows& p = record.patient;
        item.identity = "Patient:" + p.PERSONNR + ", " + p.F_RNAMN + " " + p.EFTERNAMN;
        item.file = record.file;
    }
    addMissingLine(missingItemLine(item, options.urval, answers.perTab, answers.showNumbers, options.detailLog));
}

void PreConversionCheck::checkFile(const PictureRecord& record)
{
    // operator[] adds an entry for a catalog met for the first time, so pictures.count covers
    // every picture checked in the folder, not only the missing ones.
    FolderFiles& folder = folders[record.catalog];
    ++folder.pictures;
    // A path that no mapping covers is reported as it is, without touching the file system.
    // Otherwise the tests run from existence to readability, and the first one that fails names
    // the problem.
    QString problem = record.pathError;
    if (problem.isEmpty()) {
        const QFileInfo info(record.localFile);
        QFile file(record.localFile);
        if (!info.exists())
            problem = QStringLiteral("finns inte");
        else if (!info.isFile())
            problem = QStringLiteral("är ingen fil");
        else if (!file.open(QIODevice::ReadOnly))
            problem = QStringLiteral("kan inte läsas: ") + file.errorString();
    }
    if (problem.isEmpty())
        return;
    ++folder.missing;
    ++missingFiles;
    // Only the first FolderFiles::Shown files of a folder are listed; fileLines reports how many
    // more there are.
    if (folder.first.size() < FolderFiles::Shown)
        folder.first << "  " + record.file
                            + (record.localFile != record.file ? " (sökväg här: " + record.localFile + ")" : QString())
                            + " - " + problem;
}

QStringList PreConversionCheck::fileLines() const
{
    if (missingFiles == 0)
        return {QStringLiteral("Alla bildfiler finns och kan läsas."), QString()};
    QStringList lines{QStringLiteral("Bildfiler som saknas eller inte kan läsas: %1").arg(missingFiles), QString()};
    for (const auto& [catalog, folder] : folders) {
        if (folder.missing == 0)
            continue;
        lines << QStringLiteral("%1: %2 av %3 bilder").arg(catalog).arg(folder.missing).arg(folder.pictures);
        lines << folder.first;
        // Example: 12 missing with 10 listed adds the line "... och 2 till".
        if (folder.missing > folder.first.size())
            lines << QStringLiteral("  ... och %1 till").arg(folder.missing - folder.first.size());
    }
    lines << QString();
    return lines;
}

void PreConversionCheck::writeReport(bool wasInterrupted, bool filesChecked)
{
    const QString range = "Patient nr " + QString::number(start) + " till " + QString::number(stop);
    const QString closing = wasInterrupted ? QStringLiteral("**** KONTROLL AVBRUTEN ****") : QStringLiteral("**** KLART ****");
    // Sorting makes the report independent of the order in which pictures were read.
    sortLines(missing);
    const QStringList settingsLines =
        missing.isEmpty() ? QStringList{QStringLiteral("Modality/SOPClass kan sättas för alla bilder."), QString()}
                          : QStringList{QStringLiteral("Modality/SOPClass kan ej sättas för alla bilder eftersom:"), QString()}
                                + missing + QStringList{QString()};
    // Standard tags that would fail every picture are named before any run meets them.
    const QStringList tagLines =
        tagProblems.isEmpty() ? QStringList()
                              : QStringList{QStringLiteral("Standardtaggar i DICOMTAGS som inte kan skrivas:"), QString()}
                                    + tagProblems + QStringList{QString()};
    report = QStringList{range, QString()} + settingsLines + tagLines + (filesChecked ? fileLines() : QStringList())
             + QStringList{closing};
    // The report goes to the FAILED log when something stands in a run's way, else to SUCCEED.
    RunLog& log = passed() ? m_logs.ok : m_logs.failed;
    RunLog& other = passed() ? m_logs.failed : m_logs.ok;
    if (log.active()) {
        for (const QString& line : report)
            log.add(line);
        other.clear();
        log.flushLog(true);
    }
    m_logs.closeFiles();
}

void PreConversionCheck::check(const RunOptions& options, const CheckAnswers& answers)
{
    outcome = Outcome::NotStarted;
    // The outcome stays NotStarted when a run is under way, the practice is not connected or
    // PATBILDER is not open.
    if (running || !m_db.practiceConnection.Connected() || !m_db.qryPatbilder.Active())
        return;
    // The lock is held for the whole check and released when check returns, on the error path as
    // well.
    const std::unique_ptr<PracticeLock> lock = lockPractice();
    if (!lock)
        return;

    // Every result of a previous check is cleared before a picture is read, so one report never
    // mixes two checks.
    checking = true;
    setRunning(true);
    m_observer.headersWithoutCounts();
    missing.clear();
    tagProblems.clear();
    m_missingSet.clear();
    report.clear();
    folders.clear();
    missingFiles = 0;

    QString error;
    try {
        const QDateTime now = QDateTime::currentDateTime();
        m_logs.start({"Kontroll startad " + now.toString(QStringLiteral("yyyy-MM-dd")) + ", "
                          + now.toString(QStringLiteral("HH:mm:ss")),
                      QString(53, u'-')});
        checkPictures(options, answers);
        // interrupted is read once, so the report's closing line, the message and the outcome all
        // agree.
        const bool wasInterrupted = interrupted;
        writeReport(wasInterrupted, answers.files);
        m_observer.statusText(QString());
        if (!wasInterrupted)
            m_messages.ShowMessageText(QStringLiteral("Klar !"));
        outcome = wasInterrupted ? Outcome::Interrupted : Outcome::Finished;
    } catch (const std::exception& e) {
        // A picture that could not be looked at leaves the check without a result rather
        // than with a wrong one; the window returns to its idle state.
        outcome = Outcome::Failed;
        error = errorText(e);
        m_observer.statusText(QString());
    }
    // The running state is cleared on both paths before any error message is shown.
    checking = false;
    setRunning(false);
    if (outcome == Outcome::Failed)
        m_messages.ShowErrorMessage(error);
}

void PreConversionCheck::checkPictures(const RunOptions& options, const CheckAnswers& answers)
{
    // Every picture of the range, with or without a tab; the patient only for "Detalj. log".
    PictureSource::Options sourceOptions;
    // The clamped range is kept for the report's first line.
    clampRange(options, sourceOptions.start, sourceOptions.stop);
    start = sourceOptions.start;
    stop = sourceOptions.stop;
    sourceOptions.everyPicture = true;
    sourceOptions.patient = options.detailLog;
    sourceOptions.spacing = false;
    sourceOptions.lookUpSettings = false;
    sourceOptions.paths = answers.paths;
    // No register lookup is passed, because lookUpSettings is off and no clinic fields are asked
    // for.
    PictureSource source(m_db, nullptr, sourceOptions);
    // Tag problems are collected before any picture is read; they do not depend on the pictures.
    for (const StandardTag& tag : source.standardTags())
        if (const QString problem = standardTagProblem(tag); !problem.isEmpty())
            tagProblems << problem;
    source.open([this] { m_observer.processEvents(); });
    const int first = source.firstRecord();
    // Example: with first 5 and last 14, total is 10, and a record with recNo 7 shows as 3 of 10.
    const int total = source.lastRecord() - first + 1;
    while (!source.atEnd() && !interrupted) {
        const PictureRecord record = source.next();
        // Rows outside the range are read but not checked or counted.
        if (record.inRange) {
            m_observer.progress(record.recNo - first + 1, total, record.patientNr);
            m_observer.statusText("Patient nr: " + QString::number(record.patientNr));
            checkPicture(source, record, options, answers);
            if (answers.files)
                checkFile(record);
        }
        // Events are processed after each row, so a stop from the window sets interrupted and ends
        // the loop before the next row.
        m_observer.processEvents();
        m_logs.flushPartial();
    }
}

} // namespace b2d
