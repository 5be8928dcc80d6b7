/*
 * Each RunLog keeps its lines in memory and, while a file is open, writes each line to an
 * unbuffered file as it is added. RunLogs drives both logs through a run: start() renames the
 * earlier file, opens a new one, clears the list and adds the header; flushPartial() trims the
 * lists; finish() adds the closing lines and does the final flush, after which the files are
 * closed. A failed write or sync records its reason once and drops the file, so the run goes on
 * with the list alone.
 */
#include "run/RunLogs.h"

#include "common/FileSync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace b2d {

namespace {

[[noreturn]] void fileError(const QFile& file, const char* what)
{
    // The verb passed in fills the message, and Qt's error string says why the open failed.
    throw std::runtime_error(QStringLiteral("Kan inte %1 loggfilen %2: %3")
                                 .arg(QLatin1String(what), file.fileName(), file.errorString())
                                 .toStdString());
}

// Keeps the file of an earlier run or check beside the new one, under its name with the date
// and time it was last written: the logs are the only record of which rows a run deleted.
void keepEarlierFile(const QString& path)
{
    const QFileInfo info(path);
    // A missing or empty file is not kept; an empty one is simply truncated when the new file
    // opens.
    if (!info.exists() || info.size() == 0)
        return;
    const QString stamp = info.lastModified().toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString kept;
    // The first pass always builds a name because kept starts empty; if NAME_stamp.TXT is taken,
    // NAME_stamp_2.TXT is tried, then _3, and so on.
    for (int n = 1; kept.isEmpty() || QFileInfo::exists(kept); ++n)
        kept = info.dir().filePath(info.completeBaseName() + u'_' + stamp + (n > 1 ? u'_' + QString::number(n) : QString())
                                   + suffix);
    QFile file(path);
    if (!file.rename(kept))
        throw std::runtime_error(QStringLiteral("Kan inte spara den förra loggfilen %1 som %2: %3")
                                     .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(kept), file.errorString())
                                     .toStdString());
}

} // namespace

QString logRule()
{
    return QString(106, '-');
}

RunLog::RunLog(QString title, QString fileName, QObject* owner)
    : QObject(owner)
    , m_title(std::move(title))
    , m_fileName(std::move(fileName))
{
}

RunLog::~RunLog() = default;

void RunLog::select(int index)
{
    // An index outside the list clears the selection; the signal is emitted even when nothing
    // changed.
    m_selected = index >= 0 && index < m_lines.size() ? index : -1;
    emit selectionChanged(m_selected);
}

void RunLog::createLogFile()
{
    // The earlier file is synced and closed, then renamed, before the new one opens with Truncate;
    // in any other order the earlier log would be lost.
    closeFile();
    // A failure of the previous file is forgotten, so writeFailure() speaks only of this one.
    m_writeFailure.clear();
    keepEarlierFile(m_fileName);
    auto file = std::make_unique<QFile>(m_fileName);
    // Unbuffered: each line is in the file (and survives the program) once add() returns.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fileError(*file, "skapa");
    m_file = std::move(file);
}

void RunLog::clear()
{
    m_lines.clear();
    m_selected = -1;
    emit cleared();
}

void RunLog::add(const QString& line, bool select)
{
    m_lines.append(line);
    if (select)
        m_selected = int(m_lines.size()) - 1;
    if (m_file) {
        // The log files are 8-bit text as they have always been, lines ended by CR LF.
        const QByteArray text = line.toLatin1() + "\r\n";
        // Reset so failWrite() sees only this write's error number; 0 makes it fall back to
        // QFile's error string.
        errno = 0;
        if (m_file->write(text) != text.size())
            failWrite(errno);
    }
    emit added(line, select);
}

void RunLog::removeFromFront(qsizetype count)
{
    m_lines.remove(0, count);
    // The selection moves down with the lines: a selected index of 60 with 51 removed becomes 9,
    // and a selected line among the removed ones clears it.
    m_selected = m_selected >= count ? m_selected - int(count) : -1;
    emit removedFromFront(int(count));
}

void RunLog::flushLog(bool final)
{
    if (!final) {
        // At 100 lines, 51 are removed and 49 stay.
        if (m_lines.size() >= PartialFlushLines)
            removeFromFront(m_lines.size() / 2 + 1);
        return;
    }
    // Closing first means the three trailing lines go only to the list, not into the file they
    // point to.
    closeFile();
    removeFromFront(m_lines.size());
    add(QStringLiteral("Denna logg finns sparad i filen"));
    add(QString());
    add(m_fileName);
}

void RunLog::sync()
{
    errno = 0;
    if (m_file && !syncToDisk(*m_file))
        failWrite(errno);
}

void RunLog::failWrite(int error)
{
    // Only the first failure is kept; dropping the file makes later add() and sync() calls skip
    // it.
    if (m_writeFailure.isEmpty())
        m_writeFailure = QStringLiteral("Kan inte skriva loggfilen %1: %2")
                             .arg(QDir::toNativeSeparators(m_fileName),
                                  error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : m_file->errorString());
    m_file.reset();
}

void RunLog::closeFile()
{
    if (!m_file)
        return;
    sync();
    m_file.reset();
}

void RunLogs::start(const QStringList& headerLines)
{
    for (RunLog* log : {&ok, &failed}) {
        // An inactive log keeps its old lines and gets no file.
        if (!log->active())
            continue;
        log->createLogFile();
        log->clear();
        for (const QString& line : headerLines)
            log->add(line);
    }
}

void RunLogs::flushPartial()
{
    for (RunLog* log : {&ok, &failed})
        if (log->active())
            log->flushLog(false);
}

void RunLogs::sync()
{
    ok.sync();
    failed.sync();
}

void RunLogs::finish(const QStringList& closingLines)
{
    for (RunLog* log : {&ok, &failed}) {
        if (!log->active())
            continue;
        log->add(QString());
        for (qsizetype i = 0; i < closingLines.size(); ++i)
            log->add(closingLines[i], i + 1 == closingLines.size());
        log->flushLog(true);
    }
    // Also closes any file of a log switched inactive since start(), whose final flush was
    // skipped.
    closeFiles();
}

void RunLogs::closeFiles()
{
    ok.closeFile();
    failed.closeFile();
}

QString RunLogs::writeFailure() const
{
    // The SUCCEED log's failure is reported first.
    return !ok.writeFailure().isEmpty() ? ok.writeFailure() : failed.writeFailure();
}

} // namespace b2d
