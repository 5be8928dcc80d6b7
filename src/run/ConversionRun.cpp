#include "run/ConversionRun.h"

#include "run/MainDatabase.h"
#include "run/PictureSource.h"
#include "run/PictureWorkers.h"
#include "run/RunLogs.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "common/Settings.h"
#include "db/PracticeLock.h"
#include "db/ReferenceUpdate.h"
#include "dicom/Uids.h"
#include "stores/ImageStore.h"
#include "stores/ImageStores.h"

#include <QDir>
#include <QThread>

#include <algorithm>
#include <deque>
#include <set>

namespace b2d {

// One picture row's turn: what the run shows, logs and writes for it, in picture order. The
// picture itself may still be worked on by a worker thread until its turn comes.
struct PictureTurn {
    int recNo = 0; // 0: the turn only logs an error
    int patientNr = 0;
    int lopnr = 0;
    QString file;
    QString who;
    // The start of the picture's FAILED lines: who, the database's path and the path tried here.
    QString failedHead;
    CategorySettings cat;
    QString failedLine;     // the row failed before any work on the picture
    bool unhandled = false; // failedLine is an unexpected error: no counter changes
    std::shared_ptr<PictureJob> job;
};

namespace {

// Rows read ahead at most beyond the pictures in flight (rows that fail before any work cost
// nothing but a line).
constexpr size_t RowsReadAhead = 32;

// Where an installation may set the number of worker threads.
const QString threadsSection = QStringLiteral("Conversion");
const QString threadsValueName = QStringLiteral("Threads");

// Where an installation keeps its own UID root: a machine setting.
const QString uidRootSection = QStringLiteral("DICOMSettings");
const QString uidRootValueName = QStringLiteral("UIDRoot");

QString builtInUidRootNotice(const QString& root)
{
    return QStringLiteral("UID-roten %1 är programmets inbyggda och bara avsedd för att prova programmet. "
                          "Två installationer som båda använder den ger olika bilder samma UID, och de krockar "
                          "i ett gemensamt arkiv.\r\rAnge installationens egen registrerade UID-rot i "
                          "maskininställningen %2/%3 eller med --uid-root på kommandoraden.")
        .arg(root, uidRootSection, uidRootValueName);
}

// The FAILED line's reason for a picture whose row went while the run was at work.
QString vanishedText(int lopnr)
{
    return "bilden (LOPNR " + QString::number(lopnr) + ") finns inte längre i PATBILDER; den togs bort under körningen";
}

QString storeFaultText(StoreFault fault)
{
    return fault == StoreFault::DiskFull ? QStringLiteral("disken är full")
                                         : QStringLiteral("DICOM-servern går inte att nå eller svarar inte");
}

// The line of an error the conversion of a picture did not expect.
PictureTurn unhandledTurn(const QString& file, const QString& reason)
{
    PictureTurn turn;
    turn.file = file;
    turn.unhandled = true;
    turn.failedLine = "Ohanterat fel i konverteringen av bild " + file + ": " + reason;
    return turn;
}

// ", PERSONNR, F_RNAMN EFTERNAMN" with "Detalj. log", else empty.
QString detail(const PictureRecord& record, bool detailLog)
{
    if (!detailLog)
        return {};
    const PictureRows& p = record.patient;
    return ", " + p.PERSONNR + ", " + p.F_RNAMN + " " + p.EFTERNAMN;
}

// How a run numbers a patient's pictures: the instance number counts from 1 for each patient
// and, unless one study per patient is chosen, for each day; the study's date is the
// patient's first picture's.
struct Numbering {
    int counter = 0;
    int currentPatient = 0;
    int lastPicture = 0;
    qint64 currentDate = 0;
    QDateTime firstDate;

    // False for a row that repeats the picture before it, as the selection's join can give: it
    // is not handled and not counted.
    bool advance(const PictureRecord& record, int lopnr, bool lopnrOk, bool oneStudyPerPatient)
    {
        const qint64 day = record.datum.date().toJulianDay();
        if (record.patientNr != currentPatient) {
            lastPicture = lopnr;
            counter = 1;
            currentPatient = record.patientNr;
            currentDate = day;
            firstDate = record.datum;
        } else if (lopnrOk && lopnr == lastPicture) {
            return false;
        } else {
            lastPicture = lopnr;
        }
        if (day != currentDate && !oneStudyPerPatient) {
            counter = 1;
            currentDate = day;
        }
        return true;
    }
};

// The register fields the standard tags show.
std::set<QString> clinicFieldsOf(const std::vector<StandardTag>& tags)
{
    std::set<QString> fields;
    for (const StandardTag& tag : tags)
        if (const QString field = clinicFieldOf(tag.value); !field.isEmpty())
            fields.insert(field);
    return fields;
}

// "Max bildstorlek" in bytes.
uint32_t maximumBytesOf(const QString& maxMByte)
{
    bool ok = false;
    const uint32_t mbyte = maxMByte.trimmed().toUInt(&ok);
    if (!ok)
        throw Error(QStringLiteral("'%1' är inte ett giltigt heltal").arg(maxMByte));
    // The limit is counted in bytes in 32 bits: a larger number would wrap round to a small limit.
    if (mbyte > 4294)
        throw Error(QStringLiteral("Max bildstorlek %1 MB är för stor; högst 4294 MB går att ange").arg(mbyte));
    return mbyte * 1'000'000u;
}

} // namespace

// The state of one pass over a range: its source, its workers and its turns in flight.
struct ConversionRun::Pass {
    Pass(const RunOptions& runOptions, ImageStore* imageStore, MainDatabase& db, RegisterLookup& registerLookup,
         PictureSource::Options sourceOptions, int workerThreads)
        : options(runOptions), store(imageStore), source(db, &registerLookup, std::move(sourceOptions)),
          tags(source.standardTags()), lookAhead(workerThreads), workers(workerThreads, &tags, imageStore)
    {
    }

    const RunOptions& options;
    ImageStore* store;
    PictureSource source;
    const std::vector<StandardTag> tags;
    // Pictures made ready on the workers beyond the one being stored: one for each worker, so
    // that at most workers + 1 pictures are in memory at once.
    const int lookAhead;
    PictureWorkers workers;
    ConvertInput base; // what every picture's conversion takes alike
    std::deque<PictureTurn> turns;
    Numbering numbering;
    int total = 0;
    StoreFault repeatedFault = StoreFault::None;
    int faultsInARow = 0;
};

QString logTimestamp(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString rangeSelectionSql(const QString& startText, const QString& stopText)
{
    return QStringLiteral("SELECT B.LOPNR, B.DATUM, B.BILDNAMN, B.PATIENTNR, K.BILDKATDIR, B.BILDFLIK FROM PATBILDER B "
                          "LEFT JOIN PATBILDKATALOG K ON (B.BILDKATALOG = K.BILDKATALOG) ")
           + "WHERE ((SELECT COUNT(*) FROM KUNDER WHERE PATIENTNR = B.PATIENTNR)>0) "
           + "AND (B.PATIENTNR >= " + startText + ") AND (B.PATIENTNR <= " + stopText + ") "
           + "AND (B.BILDFLIK IS NOT NULL) "
           + "GROUP BY B.PATIENTNR, B.LOPNR, B.BILDNAMN, K.BILDKATDIR, B.DATUM, B.BILDFLIK "
           + "ORDER BY B.PATIENTNR, DATUM, LOPNR ";
}

void ConversionJob::setRunning(bool value)
{
    running = value;
    if (!value)
        interrupted = false;
    m_observer.runStateChanged();
}

QString ConversionJob::rangeText(const QString& edit, int fallback)
{
    return edit.trimmed().isEmpty() ? QString::number(fallback) : edit;
}

void ConversionJob::clampRange(const RunOptions& options, int& start, int& stop) const
{
    start = rangeText(options.startNr, minPatientNr).toInt();
    if (start < minPatientNr || start > maxPatientNr)
        start = minPatientNr;
    stop = rangeText(options.stopNr, maxPatientNr).toInt();
    if (stop > maxPatientNr)
        stop = maxPatientNr;
    else if (stop < start)
        stop = start;
}

std::unique_ptr<PracticeLock> ConversionJob::lockPractice()
{
    try {
        return std::make_unique<PracticeLock>(m_db.practiceConnection);
    } catch (const PracticeLockedError& e) {
        m_messages.ShowErrorMessage(e.text());
    } catch (const std::exception& e) {
        m_messages.ShowErrorMessage(QStringLiteral("Praktikdatabasen kan inte låsas för körningen:\r\r") + errorText(e));
    }
    return nullptr;
}

void ConversionJob::requestStop()
{
    if (interrupted)
        return;
    interrupted = true;
    m_observer.statusText(QStringLiteral("AVBRYTER ..... (vänta tills pågående bild är klar)"));
    m_observer.runStateChanged();
}

QString ConversionRun::remainingTimeText(int recNo, const QDateTime& now) const
{
    const qint64 elapsed = startTime.secsTo(now);
    if (!(recNo < m_last && recNo > m_first + 50 && elapsed >= 60 && !interrupted))
        return {};
    const qint64 r = elapsed * qint64(m_last - recNo) / qint64(recNo - m_first);
    const qint64 h = r / 3600, m = (r % 3600) / 60, s = r % 60;
    QString text = QStringLiteral("    Beräknad återstående tid: ");
    if (h > 0)
        text += QString::number(h) + " tim, ";
    if (h > 0 || m > 0)
        text += QString::number(m) + " min";
    else
        text += QString::number(s) + " sek";
    return text;
}

ImageStore* ConversionRun::chooseStore()
{
    QString reason;
    int number = 0;
    ImageStore* store = nullptr;
    try {
        number = m_db.qryBildserier.FieldByName("DICOMSERVER").toInt();
        store = selectImageStore(number, m_stores, m_db.SharedQuery, m_settings);
        if (!store)
            reason = "Bildserien anger bildlagring nr " + QString::number(number)
                     + ", som inte finns bland DICOM-servrarna och DICOM-katalogerna som används.";
    } catch (const std::exception& e) {
        reason = errorText(e);
    }
    if (!store)
        m_messages.ShowErrorMessage("Kunde inte ansluta till Dicomserver\r\r" + reason);
    return store;
}

PathMapping ConversionRun::pathMapping(const RunOptions& options) const
{
    PathMapping mapping;
    if (!options.pathMappings.isEmpty()) {
        for (const QString& entry : options.pathMappings)
            mapping.add(entry);
        return mapping;
    }
    return PathMapping::fromSettings(m_settings);
}

ImageStore* ConversionRun::localStore(ImageStore* store, const PathMapping& mapping, std::unique_ptr<ImageStore>& local)
{
    const auto* directory = dynamic_cast<const DicomDirectoryStore*>(store);
    // A store without a root folder fails each picture as it comes, saying so.
    if (!directory || directory->dicomdirkatalog.trimmed().isEmpty())
        return store;
    const QString root = directory->dicomdirkatalog;
    const PathMapping::Result mapped = mapping.map(root);
    QString problem = mapped.error;
    // A relative folder would put the objects under whatever folder the program was started
    // in, where nobody looks for them, while their pictures' rows are deleted.
    const QString folder = QString(mapped.path).replace(u'\\', u'/');
    if (problem.isEmpty() && !PathMapping::isAbsoluteLocalFolder(folder))
        problem = QStringLiteral("katalogen är ingen absolut sökväg här");
    if (!problem.isEmpty()) {
        m_messages.ShowErrorMessage("DICOM-katalogen " + root + " för arkivet " + directory->servernamn
                                    + " kan inte användas: " + problem + ".\r\rKonverteringen startas inte.");
        return nullptr;
    }
    auto copy = std::make_unique<DicomDirectoryStore>(*directory);
    copy->dicomdirkatalog = mapped.path;
    if (!copy->dicomdirkatalog.endsWith(u'\\') && !copy->dicomdirkatalog.endsWith(u'/'))
        copy->dicomdirkatalog += u'/';
    local = std::move(copy);
    return local.get();
}

bool ConversionRun::useUidRoot(const RunOptions& options)
{
    QString root = options.uidRoot;
    QString source;
    if (root.isEmpty()) {
        const QString setting = m_settings.ReadMachineSetting(uidRootSection, uidRootValueName).trimmed();
        if (setting != QLatin1String("ERROR")) {
            root = setting;
            source = QStringLiteral(" i maskininställningen ") + uidRootSection + "/" + uidRootValueName;
        } else {
            root = builtInUidRoot();
        }
    }
    if (const QString problem = uidRootProblem(root); !problem.isEmpty()) {
        m_messages.ShowErrorMessage(QStringLiteral("UID-roten \"%1\"%2 går inte att använda: %3.\r\rKonverteringen startas inte.")
                                        .arg(root, source, problem));
        return false;
    }
    setUidRoot(root);
    m_observer.uidRootInUse(root);
    if (root == builtInUidRoot())
        m_messages.ShowInformation(builtInUidRootNotice(root));
    return true;
}

int ConversionRun::workerCount(const RunOptions& options)
{
    int workers = options.threads;
    if (workers <= 0) {
        const QString setting = m_settings.ReadSetting(threadsSection, threadsValueName).trimmed();
        if (setting != QLatin1String("ERROR")) {
            bool ok = false;
            workers = setting.toInt(&ok);
            if (!ok || workers < 1 || workers > MaxWorkerThreads) {
                m_messages.ShowErrorMessage(QStringLiteral("Inställningen %1/%2 (\"%3\") är inget antal trådar "
                                                           "(1 till %4).\r\rKonverteringen startas inte.")
                                                .arg(threadsSection, threadsValueName, setting)
                                                .arg(MaxWorkerThreads));
                return 0;
            }
        } else {
            workers = std::clamp(QThread::idealThreadCount(), 1, MaxWorkerThreads);
        }
    }
    m_observer.workersInUse(workers);
    return workers;
}

void ConversionRun::run(const RunOptions& options)
{
    completed = false;
    if (!m_db.practiceConnection.Connected())
        return;
    PathMapping mapping;
    try {
        mapping = pathMapping(options);
    } catch (const std::exception& e) {
        m_messages.ShowErrorMessage(errorText(e) + "\r\rKonverteringen startas inte.");
        return;
    }
    std::unique_ptr<ImageStore> mappedStore;
    ImageStore* store = localStore(chooseStore(), mapping, mappedStore);
    if (!store)
        return;
    const std::unique_ptr<PracticeLock> lock = lockPractice();
    if (!lock)
        return;
    if (!useUidRoot(options))
        return;
    const int workers = workerCount(options);
    if (workers <= 0)
        return;

    setRunning(true);
    successes = failures = 0;
    stopReason.clear();
    startTime = QDateTime::currentDateTime();
    try {
        PictureSource::Options sourceOptions;
        clampRange(options, sourceOptions.start, sourceOptions.stop);
        sourceOptions.startText = rangeText(options.startNr, minPatientNr);
        sourceOptions.stopText = rangeText(options.stopNr, maxPatientNr);
        sourceOptions.urval = options.urval;
        sourceOptions.singleCategory = options.singleCategory;
        sourceOptions.paths = mapping;
        const uint32_t maximumBytes = maximumBytesOf(options.maxMByte);

        m_logs.start({"Konvertering startad " + logTimestamp(startTime) + ", Pat.nr: "
                          + QString::number(sourceOptions.start) + " - " + QString::number(sourceOptions.stop),
                      logRule()});
        if (const QString failure = m_logs.writeFailure(); !failure.isEmpty())
            throw Error(failure);
        m_observer.counts(0, 0);
        m_observer.statusText(QStringLiteral("Initiating ...."));

        Pass pass(options, store, m_db, m_registerLookup, std::move(sourceOptions), workers);
        // The register is asked for clinic names only when a standard tag shows one.
        pass.source.askClinicNames(clinicFieldsOf(pass.tags));
        pass.source.open([this] { m_observer.processEvents(); });
        m_first = pass.source.firstRecord();
        m_last = pass.source.lastRecord();
        pass.total = m_last - m_first + 1;

        ConvertInput& in = pass.base;
        in.maximumBytes = maximumBytes;
        in.zlibCode = options.zlib ? 25 : -1;
        in.patientIdKind = m_db.qryBildserier.FieldByName("PATIENTIDTYPE").toInt();
        in.oneTab = options.singleFlik;
        in.shrink = options.shrink;
        in.filter = options.filter;

        convertPictures(pass);
        finish();
    } catch (const std::exception& e) {
        // An error before the loop ends the run; the window returns to its idle state.
        m_observer.statusText(QString());
        setRunning(false);
        m_messages.ShowErrorMessage(errorText(e));
    }
}

void ConversionRun::convertPictures(Pass& pass)
{
    // The rows are read on this thread a little ahead of the pictures being stored: the
    // workers load and encode the next pictures while this thread stores the current one
    // and updates the database. Every turn's lines, counters and texts come in picture order.
    auto picturesQueued = [&] {
        return std::count_if(pass.turns.begin(), pass.turns.end(), [](const PictureTurn& t) { return bool(t.job); });
    };
    while (!interrupted && stopReason.isEmpty()) {
        // The current picture and at most lookAhead after it are worked on.
        while (!pass.source.atEnd() && picturesQueued() <= pass.lookAhead
               && pass.turns.size() < RowsReadAhead + size_t(pass.lookAhead))
            queueRow(pass);
        if (pass.turns.empty())
            break;
        takeTurn(pass, pass.turns.front());
        pass.turns.pop_front();
        // Never convert (and delete) a picture that its log cannot record.
        if (const QString failure = m_logs.writeFailure(); !failure.isEmpty() && stopReason.isEmpty())
            stopReason = failure + QStringLiteral("\r\rKonverteringen stoppas innan nästa bild lagras.");
    }
    // What was worked on ahead of a stop is dropped, not stored.
    pass.turns.clear();
    pass.workers.dropAll([this] { m_observer.processEvents(); });
}

void ConversionRun::queueRow(Pass& pass)
{
    PictureRecord record;
    try {
        record = pass.source.next();
    } catch (const std::exception& e) {
        // The selection cannot move on: end the run rather than loop.
        pass.source.end();
        pass.turns.push_back(unhandledTurn(QString(), errorText(e)));
        return;
    }
    // A picture number that is missing or no whole number would give the object a number of
    // another picture and leave the row behind: such a picture fails.
    bool lopnrOk = false;
    const int lopnr = record.lopnr.isNull() ? 0 : record.lopnr.toString().trimmed().toInt(&lopnrOk);
    if (!pass.numbering.advance(record, lopnr, lopnrOk, pass.options.singleFlik))
        return;
    const int counter = pass.numbering.counter++;
    if (record.inRange)
        pass.turns.push_back(turnFor(pass, record, lopnr, lopnrOk, counter));
}

PictureTurn ConversionRun::turnFor(Pass& pass, const PictureRecord& record, int lopnr, bool lopnrOk, int counter)
{
    if (!record.readError.isEmpty())
        return unhandledTurn(record.file, record.readError);
    PictureTurn turn;
    turn.recNo = record.recNo;
    turn.patientNr = record.patientNr;
    turn.lopnr = lopnr;
    turn.file = record.file;
    turn.who = "Patientnr: " + QString::number(record.patientNr) + detail(record, pass.options.detailLog);
    turn.failedHead = "FAILED - " + turn.who + ", Bild: " + record.file
                      + (record.localFile != record.file ? " (sökväg här: " + record.localFile + ")" : QString());
    const QString failed = turn.failedHead + " - ";
    try {
        if (!lopnrOk) {
            turn.failedLine = failed + "LOPNR i PATBILDER är inget heltal: \""
                              + (record.lopnr.isNull() ? QString() : record.lopnr.toString()) + "\"";
        } else if (record.settings && !record.spacingError.isEmpty()) {
            turn.failedLine = failed + "Pixelavståndet kunde inte läsas (PATANALYSER/PATBILDEREXTRA): "
                              + record.spacingError;
        } else if (record.settings && !record.pathError.isEmpty()) {
            turn.failedLine = failed + record.pathError;
        } else if (record.settings) {
            turn.cat = *record.settings;
            turn.job = jobFor(pass, record, lopnr, counter);
            pass.workers.start(turn.job);
        } else if (!pass.source.pictureRowExists(record.patientNr, lopnr)) {
            turn.failedLine = failed + vanishedText(lopnr);
        } else {
            turn.failedLine = failed + "Modality/SOPClass not found (Kategori: "
                              + (record.categories.empty() ? QString() : record.categories.back().name)
                              + ", Bildflik: " + record.tab.toString() + ")";
        }
    } catch (const std::exception& e) {
        return unhandledTurn(record.file, errorText(e));
    }
    return turn;
}

std::shared_ptr<PictureJob> ConversionRun::jobFor(const Pass& pass, const PictureRecord& record, int lopnr, int counter)
{
    const CategorySettings& cat = *record.settings;
    auto job = std::make_shared<PictureJob>();
    ConvertInput& in = job->in;
    in = pass.base;
    in.file = record.localFile;
    in.modality = cat.modality;
    in.sopClassUid = cat.sopClassUid;
    in.instanceCounter = counter;
    in.grey = cat.grey;
    in.imageComments = record.imageComments;
    in.firstDate = pass.numbering.firstDate;
    in.pixelSpacing = record.pixelSpacing;
    in.zoom = record.zoom;
    in.studyDescription = cat.studyDescription;

    PictureRows& rows = job->rows;
    rows = record.patient;
    rows.PATIENTNR = record.patientNr;
    rows.LOPNR = lopnr;
    rows.DATUM = record.datum;
    rows.KATNR = record.katnr;
    job->clinicNames = record.clinicNames;
    return job;
}

void ConversionRun::takeTurn(Pass& pass, PictureTurn& turn)
{
    try {
        if (turn.recNo > 0) {
            m_observer.progress(turn.recNo - m_first + 1, pass.total, turn.patientNr);
            m_observer.statusText("Record: " + QString::number(turn.recNo - m_first + 1) + " ("
                                  + QString::number(pass.total) + ")"
                                  + remainingTimeText(turn.recNo, QDateTime::currentDateTime()));
        }
        if (turn.job) {
            storePicture(pass, turn);
        } else if (turn.unhandled) {
            m_logs.failed.add(turn.failedLine, true);
        } else if (!turn.failedLine.isEmpty()) {
            addFailedLine(turn.failedLine);
            ++failures;
            m_observer.counts(successes, failures);
        }
    } catch (const std::exception& e) {
        m_logs.failed.add(unhandledTurn(turn.file, errorText(e)).failedLine, true);
    }
    m_observer.processEvents();
    m_logs.flushPartial();
}

void ConversionRun::storePicture(Pass& pass, PictureTurn& turn)
{
    PictureWorkers::wait(*turn.job, [this] { m_observer.processEvents(); });
    // "Avbryt" while the picture was made ready: it is not stored.
    if (interrupted)
        return;
    PreparedDicom& prepared = turn.job->prepared;
    const ConvertOutput& out = prepared.out;
    const CategorySettings& cat = turn.cat;
    const QString failedHead = turn.failedHead + " (" + QString::number(out.size) + " byte) - ";
    // The picture's rows were read a while ago: one the clinic deleted since gets no object.
    if (!pass.source.pictureRowExists(turn.patientNr, turn.lopnr)) {
        addFailedLine(turn.failedHead + " - " + vanishedText(turn.lopnr));
        ++failures;
        m_observer.counts(successes, failures);
        return;
    }
    if (!storeDicom(prepared)) {
        addFailedLine(failedHead + out.errorText + ", Modality: " + cat.modality + ", SOPClass: " + cat.sopClass
                      + ", SOPClassUID: " + cat.sopClassUid);
        ++failures;
        noteStoreFault(pass, out.storeFault, out.errorText);
        m_observer.counts(successes, failures);
        return;
    }
    noteStoreFault(pass, StoreFault::None, QString());
    // The picture counts as converted only once its database change is in.
    const ReferenceUpdate::Outcome update = m_referenceUpdate.moveReferences(
        turn.patientNr, turn.lopnr, out.sopInstanceUid, pass.options.erase, m_db.patanalyserOpen);
    if (update) {
        const QString line = turn.who + ", Bild: " + turn.file + " (" + QString::number(out.size) + " byte)"
                             + (out.resized ? QStringLiteral(", resized") : QString());
        if (m_logs.ok.active())
            m_logs.ok.add(line, true);
        m_logs.ok.sync();
        ++successes;
    } else {
        addFailedLine(failedHead + "Databasen kunde inte uppdateras: " + update.error
                      + ". DICOM-objektet (SOPInstanceUID: " + out.sopInstanceUid
                      + ") ligger kvar i arkivet; bildraden och referenserna är orörda"
                      + " och bilden konverteras igen vid nästa körning");
        ++failures;
    }
    m_observer.counts(successes, failures);
}

void ConversionRun::noteStoreFault(Pass& pass, StoreFault fault, const QString& errorText)
{
    // A store failing pictures in a row the same way (a silent server, a full disk) fails
    // every picture after them too: the run stops, unless the user wants it to go on.
    if (fault == StoreFault::None || fault != pass.repeatedFault) {
        pass.repeatedFault = fault;
        pass.faultsInARow = fault == StoreFault::None ? 0 : 1;
        return;
    }
    if (++pass.faultsInARow < StoreFaultsBeforeStop)
        return;
    const QString text = "Bildlagringen " + pass.store->servernamn + " har misslyckats med "
                         + QString::number(pass.faultsInARow) + " bilder i rad: " + storeFaultText(fault) + ".\r\r"
                         + errorText;
    pass.faultsInARow = 0;
    if (!m_observer.continueDespiteStoreFailures(text))
        stopReason = text;
}

void ConversionRun::addFailedLine(const QString& line)
{
    if (m_logs.failed.active())
        m_logs.failed.add(line, true);
}

void ConversionRun::finish()
{
    completed = true;
    const bool stopped = interrupted || !stopReason.isEmpty();
    if (!stopReason.isEmpty())
        m_logs.failed.add("Konverteringen stoppades: " + QString(stopReason).replace(QStringLiteral("\r\r"), QStringLiteral(" ")),
                          true);
    m_logs.finish({stopped ? QStringLiteral("**** KONVERTERING AVBRUTEN ****") : QStringLiteral("**** KLART ****"),
                   logTimestamp(QDateTime::currentDateTime())});
    m_observer.statusText(QString());
    if (!stopReason.isEmpty())
        m_messages.ShowErrorMessage(stopReason);
    else if (!stopped)
        m_messages.ShowInformation(QStringLiteral("Konvertering färdig!"));
    setRunning(false);
}

} // namespace b2d
