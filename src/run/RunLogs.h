#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace b2d {

// One run log (SUCCEED or FAILED): a list of lines, and during a run or check a text file that
// gets each line as it is added. The list only shows the lines: once it has grown to 100 lines
// half of them plus one leave it. The window shows the list; the command line prints it.
class RunLog : public QObject {
    Q_OBJECT
public:
    // Lines leave the list once it has grown to this many.
    static constexpr int PartialFlushLines = 100;

    RunLog(QString title, QString fileName, QObject* owner = nullptr);
    ~RunLog() override;

    const QString& title() const { return m_title; }
    const QString& fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    // The "Log aktiv" switch.
    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    const QStringList& lines() const { return m_lines; }
    // Index of the selected line, -1 when none.
    int selected() const { return m_selected; }
    QString selectedLine() const { return m_selected >= 0 ? m_lines[m_selected] : QString(); }
    void select(int index);

    // Opens a new file for the lines to come. An earlier run's file is kept under its name with
    // the date and time it was last written ("SUCCEED_LOGG_2026-12-13_053337.TXT"). Throws
    // std::runtime_error naming the file on failure.
    void createLogFile();
    void clear();
    // Adds the line to the list and, while the file is open, to the file. A line the file
    // refuses closes it: writeFailure() then tells why.
    void add(const QString& line, bool select = false);
    // Partial: when the list holds at least 100 lines, half of them plus one leave it.
    // Final: the file is closed and the list emptied, then "Denna logg finns sparad i filen",
    // "" and the path are added.
    void flushLog(bool final);
    // Puts what the file holds on the disk.
    void sync();
    void closeFile();
    // Why a line could not be written to the file, naming the file; empty while all went in.
    const QString& writeFailure() const { return m_writeFailure; }

    // The header caption with its count, "SUCCEED (3)".
    QString header(int count) const { return m_title + " (" + QString::number(count) + ")"; }

Q_SIGNALS:
    void cleared();
    void added(const QString& line, bool selected);
    void removedFromFront(int count);
    void selectionChanged(int index);

private:
    void removeFromFront(qsizetype count);
    // The file refused a line or its sync (error: the system's error number, 0 when unknown):
    // nothing more is written to it.
    void failWrite(int error);

    QString m_title;
    QString m_fileName;
    bool m_active = true;
    QStringList m_lines;
    int m_selected = -1;
    std::unique_ptr<QFile> m_file;
    QString m_writeFailure;
};

// The two logs of the program.
class RunLogs {
public:
    RunLogs(const QString& okFile, const QString& failedFile)
        : ok(QStringLiteral("SUCCEED"), okFile), failed(QStringLiteral("FAILED"), failedFile) {}
    RunLog ok;
    RunLog failed;

    // Start of a run or check: each active log gets a new file and a fresh list with the
    // header lines.
    void start(const QStringList& headerLines);
    // Shortens the lists of the active logs.
    void flushPartial();
    // Puts both files on the disk (after each picture's database change).
    void sync();
    // End of a run or check: each active log gets an empty line, the closing lines (the last one
    // selected) and its final flush.
    void finish(const QStringList& closingLines);
    void closeFiles();
    bool anyLines() const { return !ok.lines().isEmpty() || !failed.lines().isEmpty(); }
    // The first log file that refused a line, and why; empty while both take their lines.
    QString writeFailure() const;
};

// A line of 106 hyphens, under the header of a run or check.
QString logRule();

} // namespace b2d
