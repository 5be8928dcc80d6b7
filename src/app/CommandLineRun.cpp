/*
 * Parses and carries out the run, check and demo commands of the command line. Each command turns
 * its arguments into Flags, checked against a table of known options, and builds RunOptions
 * through runOptionsFrom. It then converts or checks through a RunSession, and a
 * ConsoleRunObserver shows the progress on standard error. interruptible turns Ctrl-C, SIGTERM and
 * SIGHUP into a stop flag, which the observer passes on to the job from processEvents. Usage
 * problems are thrown as UsageError and end as ExitUsage with a message; commands() maps each
 * command name to its function.
 */
#include "app/CommandLine.h"
#include "app/PasswordPrompt.h"
#include "run/PreConversionCheck.h"
#include "run/RunSession.h"
#include "run/StopSignals.h"
#include "common/Error.h"
#include "common/Messages.h"
#include "common/PathMapping.h"
#include "common/Settings.h"
#include "db/StatementMeter.h"
#include "demo/DemoPractice.h"
#include "dicom/Uids.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <iostream>
#include <map>
#include <optional>
#include <vector>

#include <unistd.h>

namespace b2d {

namespace {

// A separate type so that each command's catch turns only argument problems into a usage message
// and ExitUsage; other Error kinds are not caught here and leave the command.
class UsageError : public Error {
public:
    using Error::Error;
};

// Flags of the form --name or --name VALUE.
class Flags {
public:
    // Every argument that does not start with "--" is positional, so "-5" or "x" land there. Any
    // unknown "--" word, including a bare "--", is a usage error. A flag that takes a value
    // consumes the next argument even if that starts with "--".
    Flags(const QStringList& args, const std::map<QString, bool>& known) // name -> takes a value
    {
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString& a = args[i];
            if (!a.startsWith("--")) {
                positional << a;
                continue;
            }
            const auto it = known.find(a);
            if (it == known.end())
                throw UsageError("unknown option " + a.toStdString());
            if (it->second) {
                if (i + 1 >= args.size())
                    throw UsageError("option " + a.toStdString() + " needs a value");
                // A repeated option keeps its last value in m_values and all of its values in
                // m_lists, so "--map-path A --map-path B" gives value() == "B" and values() == {A,
                // B}.
                m_values[a] = args[++i];
                m_lists[a] << m_values[a];
            } else {
                // Flags without a value are only recorded as present, with an empty value, and
                // never enter m_lists.
                m_values[a] = QString();
            }
        }
    }
    bool has(const char* name) const { return m_values.count(QLatin1String(name)) > 0; }
    QString value(const char* name, const QString& fallback = {}) const
    {
        const auto it = m_values.find(QLatin1String(name));
        return it == m_values.end() ? fallback : it->second;
    }
    // Every value of a repeatable option, in order.
    QStringList values(const char* name) const
    {
        const auto it = m_lists.find(QLatin1String(name));
        return it == m_lists.end() ? QStringList() : it->second;
    }
    QStringList positional;

private:
    std::map<QString, QStringList> m_lists;
    std::map<QString, QString> m_values;
};

// Progress of a run or check on the terminal: a bar with the count, the patient and the
// remaining time; elsewhere plain lines. Ctrl-C acts as "Avbryt" on the job attached.
class ConsoleRunObserver : public RunObserver {
public:
    // Whether standard error is a terminal decides between the redrawn bar and plain lines; the
    // bar and the run's messages go to standard error, and picture lines go to the out stream.
    ConsoleRunObserver(std::ostream& out) : m_out(out), m_tty(isatty(STDERR_FILENO)) {}
    // Holds a pointer to job, so job must outlive this observer's use of it. Both logs' added
    // signals are routed to logLine, so every log line passes the filter there.
    void attach(RunSession& session, ConversionJob& job)
    {
        m_job = &job;
        QObject::connect(&session.logs.ok, &RunLog::added, [this](const QString& line, bool) { logLine(line); });
        QObject::connect(&session.logs.failed, &RunLog::added, [this](const QString& line, bool) { logLine(line); });
    }
    void statusText(const QString& text) override
    {
        m_status = text;
        // The run clears its status when it ends: the bar goes, so that the closing message
        // stands on a line of its own.
        if (text.isEmpty())
            endBar();
        else if (m_tty)
            drawBar();
    }
    void counts(int successes, int failures) override
    {
        m_successes = successes;
        m_failures = failures;
        if (m_tty)
            drawBar();
    }
    // After this call the bar leaves out the success and failure counts and shows only the
    // progress part and the status text.
    void headersWithoutCounts() override { m_showCounts = false; }
    void uidRootInUse(const QString& root) override
    {
        endBar();
        std::cerr << "UID-rot: " << root.toStdString() << std::endl;
    }
    void workersInUse(int workers) override
    {
        endBar();
        std::cerr << "Arbetstrådar: " << workers << std::endl;
    }
    // Only stores the values; the next statusText, counts or log line redraws the bar with them.
    void progress(int done, int total, int patientNr) override
    {
        m_done = done;
        m_total = total;
        m_patient = patientNr;
    }
    void processEvents() override
    {
        // Asks for a stop only while the job's interrupted flag is unset, and does so on each poll
        // after a signal. Without a terminal there is no bar to show the stop, so a line explains
        // it.
        if (stopSignalled() && m_job && !m_job->interrupted) {
            m_job->requestStop();
            if (!m_tty)
                std::cerr << "Avbryter: den pågående bilden görs klar." << std::endl;
        }
    }
    // "\r\033[K" moves to the start of the line and erases it, so later output does not land after
    // a half-drawn bar.
    void endBar()
    {
        if (m_tty && m_barShown)
            std::cerr << "\r\033[K" << std::flush;
        m_barShown = false;
    }

private:
    void logLine(const QString& line)
    {
        // Picture lines only; the header, rule and closing lines are in the log files.
        if (!line.startsWith("Patientnr: ") && !line.startsWith("FAILED - ") && !line.startsWith("Ohanterat fel")
            && !line.startsWith("Error in UPDATE"))
            return;
        endBar();
        std::ostream& stream = line.startsWith("Patientnr: ") ? m_out : std::cerr;
        // On a terminal a successful picture line is not printed at all and only moves the bar.
        // Failure and error lines are always printed, on standard error.
        if (!m_tty || !line.startsWith("Patientnr: "))
            stream << messageToPlainText(line).toStdString() << std::endl;
        if (m_tty)
            drawBar();
    }
    void drawBar()
    {
        QString text = m_showCounts ? QStringLiteral("%1 klara, %2 misslyckade  ").arg(m_successes).arg(m_failures)
                                    : QString();
        text += m_status;
        QString bar;
        if (m_total > 0) {
            const int width = 24;
            // The 64-bit product avoids overflow of done × width; done is clamped so the bar never
            // over- or underfills. Example: done 5 of total 20 gives 5×24/20 = 6 '#' and 18 '-'.
            const int filled = int(qint64(std::clamp(m_done, 0, m_total)) * width / m_total);
            bar = "[" + QString(filled, '#') + QString(width - filled, '-') + "] "
                  + QStringLiteral("%1/%2  Patientnr %3  ").arg(m_done).arg(m_total).arg(m_patient);
        }
        // Trimmed to 150 characters; the bar is redrawn on the same line each time.
        std::cerr << "\r\033[K" << (bar + text).left(150).toStdString() << std::flush;
        m_barShown = true;
    }

    std::ostream& m_out;
    bool m_tty;
    bool m_barShown = false;
    ConversionJob* m_job = nullptr;
    bool m_showCounts = true;
    QString m_status;
    int m_successes = 0, m_failures = 0;
    int m_done = 0, m_total = 0, m_patient = 0;
};

// Matches the filter's full name, or that name without its last six characters, in any letter
// case. The index in filterNames() becomes the FilterKind, so that list's order must follow the
// enum's order.
std::optional<FilterKind> filterByName(const QString& name)
{
    const QStringList& names = filterNames();
    for (int i = 0; i < names.size(); ++i) {
        const QString& full = names[i];
        if (name.compare(full, Qt::CaseInsensitive) == 0 || name.compare(full.chopped(6), Qt::CaseInsensitive) == 0)
            return FilterKind(i);
    }
    return std::nullopt;
}

// Option name to whether it takes a value. Keys are matched exactly, so letter case matters.
const std::map<QString, bool> runFlags = {
    {"--udl", true}, {"--series", true}, {"--user", true}, {"--password", true}, {"--from", true},
    {"--to", true}, {"--method", true}, {"--shrink", true}, {"--no-shrink", false}, {"--max-mb", true},
    {"--one-study-per-patient", false}, {"--zlib", false}, {"--erase", false}, {"--single-category", false},
    {"--detail-log", false}, {"--no-succeed-log", false}, {"--no-failed-log", false}, {"--log-dir", true},
    {"--uid-root", true}, {"--map-path", true}, {"--threads", true},
};

// --uid-root's root, refused as a usage error when it cannot be one; empty when not given.
QString uidRootFrom(const Flags& flags)
{
    const QString root = flags.value("--uid-root");
    // When the flag is absent, value() has already given the empty fallback, which means no root
    // was given.
    if (!flags.has("--uid-root"))
        return root;
    if (const QString problem = uidRootProblem(root); !problem.isEmpty())
        throw UsageError("--uid-root " + root.toStdString() + " is not a usable UID root (" + problem.toStdString()
                         + "): digits and dots, ending with a dot, at most " + std::to_string(MaxUidRootLength)
                         + " characters");
    return root;
}

RunOptions runOptionsFrom(const Flags& flags)
{
    RunOptions o;
    o.startNr = flags.value("--from");
    o.stopNr = flags.value("--to");
    // An empty --from or --to passes, and means no bound was given on the command line; any other
    // text must parse as an int.
    for (const QString& nr : {o.startNr, o.stopNr}) {
        bool ok = true;
        if (!nr.isEmpty())
            nr.toInt(&ok);
        if (!ok)
            throw UsageError("--from and --to take patient numbers");
    }
    const QString method = flags.value("--method", QStringLiteral("kategori")).toLower();
    if (method != "kategori" && method != "bildflik")
        throw UsageError("--method is kategori or bildflik");
    // kategori gives urval 0 and bildflik gives urval 1; kategori is the default, and case is
    // ignored since the text is lowered first.
    o.urval = method == "bildflik" ? 1 : 0;
    if (flags.has("--shrink") && flags.has("--no-shrink"))
        throw UsageError("--shrink and --no-shrink exclude each other");
    // --no-shrink only counts in the conflict check above; without --shrink the shrink and filter
    // fields keep what RunOptions sets them to.
    if (flags.has("--shrink")) {
        const auto filter = filterByName(flags.value("--shrink"));
        if (!filter)
            throw UsageError("unknown filter " + flags.value("--shrink").toStdString()
                             + " (Spline, Bell, Triangle, Box, Hermite, Lanczos3, Mitchell)");
        o.shrink = true;
        o.filter = *filter;
    }
    o.maxMByte = flags.value("--max-mb", QStringLiteral("40"));
    bool ok = false;
    const uint mb = o.maxMByte.toUInt(&ok);
    // Zero, a negative, non-numeric text or more than 4294 are refused; the text, not the number,
    // is stored in maxMByte.
    if (!ok || mb == 0 || mb > 4294)
        throw UsageError("--max-mb takes a whole number of megabytes from 1 to 4294");
    o.singleFlik = flags.has("--one-study-per-patient");
    o.zlib = flags.has("--zlib");
    o.erase = flags.has("--erase");
    o.singleCategory = flags.has("--single-category");
    o.detailLog = flags.has("--detail-log");
    o.uidRoot = uidRootFrom(flags);
    if (flags.has("--threads")) {
        bool ok = false;
        o.threads = flags.value("--threads").toInt(&ok);
        if (!ok || o.threads < 1 || o.threads > MaxWorkerThreads)
            throw UsageError("--threads takes a number of threads from 1 to " + std::to_string(MaxWorkerThreads));
    }
    o.pathMappings = flags.values("--map-path");
    // Each entry is parsed only to validate it, so a bad --map-path becomes a usage error before
    // any connection; the entries themselves are stored as text.
    for (const QString& entry : o.pathMappings) {
        try {
            PathMapping::parseEntry(entry);
        } catch (const Error& e) {
            throw UsageError("--map-path: " + e.text().toStdString());
        }
    }
    return o;
}

QString folderWithSeparator(const QString& folder)
{
    // Example: "out" with /tmp as the current folder gives "/tmp/out" and then "/tmp/out/". The
    // root "/" already ends in '/' and is kept as it is.
    QString f = QDir(folder).absolutePath();
    return f.endsWith('/') ? f : f + '/';
}

// The password that goes with --user: --password P, --password - (asked for without echo, or a
// line of standard input), else B2D_PASSWORD.
QString passwordFrom(const Flags& flags, std::ostream& err)
{
    std::optional<QString> option;
    if (flags.has("--password")) {
        option = flags.value("--password");
        // Only a literal password triggers the warning; "-" means it is read rather than given.
        if (*option != QLatin1String("-"))
            err << "bild2dicom: a password on the command line is visible to every user of this machine; "
                   "--password - or B2D_PASSWORD keep it off\n";
    }
    std::optional<QString> environment;
    if (qEnvironmentVariableIsSet("B2D_PASSWORD"))
        environment = qEnvironmentVariable("B2D_PASSWORD");
    const QString user = flags.value("--user");
    const QString promptText = user.isEmpty() ? QStringLiteral("Database password: ")
                                              : QStringLiteral("Password of the database user %1: ").arg(user);
    // Both the option and B2D_PASSWORD are handed to databasePassword, which settles which source
    // wins, and a prompt names the user when --user is set.
    const std::optional<QString> password = databasePassword(option, environment, STDIN_FILENO, promptText, err);
    // No password is only an error when --password was given; otherwise the empty string is used.
    if (!password && option)
        throw UsageError("--password -: the input ended before a password was given");
    return password.value_or(QString());
}

// Connects to the data-link file's database and selects the series; the exit status when that
// fails.
std::optional<int> openSession(RunSession& session, const QString& udl, const QString& series, const Flags& flags,
                               std::ostream& err)
{
    // Checked before connecting, so a wrong path gets its own message instead of a connection
    // failure.
    if (!QFileInfo(udl).isFile()) {
        err << "bild2dicom: the data-link file " << udl.toStdString() << " does not exist\n";
        return ExitUsage;
    }
    // The password is asked for only after the file check passes. A failed connect returns
    // ExitUsage without writing a line here.
    if (!session.connect(udl, flags.value("--user"), passwordFrom(flags, err), nullptr))
        return ExitUsage;
    // The message lists the series the session does know.
    if (!session.selectSeries(series)) {
        err << "bild2dicom: no picture series " << series.toStdString() << " with an image store; there are: "
            << session.seriesNames().join(", ").toStdString() << "\n";
        return ExitUsage;
    }
    // nullopt means the session is connected and the series is selected.
    return std::nullopt;
}

// Runs job with Ctrl-C, SIGTERM and SIGHUP (a closed terminal or SSH session) acting as
// "Avbryt": the picture in hand is finished and the logs get their closing lines. Whether one
// of them came.
bool interruptible(const std::function<void()>& job)
{
    // Signals are watched only during job, and the flag is read before unwatching so a stop that
    // came during the job is still reported.
    watchStopSignals();
    job();
    const bool stopped = stopSignalled();
    unwatchStopSignals();
    return stopped;
}

// Connects, selects the series and runs; the exit status.
int convert(const QString& udl, const QString& series, const Flags& flags, const QString& logFolder,
            std::ostream& out, std::ostream& err)
{
    // Options are checked before any settings or connection, so a bad flag fails early with a
    // usage message.
    const RunOptions options = runOptionsFrom(flags);
    auto settings = Settings::createDefault(currentWorkFolder());
    ConsoleMessages messages;
    ConsoleRunObserver observer(out);
    RunSession session(*settings, messages, observer, logFolder);
    // Attached before openSession so that log lines and stop requests reach the observer through
    // the whole run.
    observer.attach(session, session.run);
    // The logs are switched on or off before the run starts, which writes to them.
    session.logs.ok.setActive(!flags.has("--no-succeed-log"));
    session.logs.failed.setActive(!flags.has("--no-failed-log"));
    if (const auto status = openSession(session, udl, series, flags, err))
        return *status;

    const std::uint64_t statementsBefore = StatementMeter::count();
    const bool interrupted = interruptible([&] { session.run.run(options); });
    observer.endBar();
    // A negative delay means the statement meter is not in benchmark mode and nothing is printed.
    // Example: 300 statements over 100 pictures prints 3.00 per picture; with no pictures it
    // prints 0.00 rather than dividing by zero.
    if (const int delay = StatementMeter::delayMilliseconds(); delay >= 0) {
        // The benchmark mode: what the run cost in statements to the database.
        const std::uint64_t statements = StatementMeter::count() - statementsBefore;
        const int pictures = session.run.successes + session.run.failures;
        err << "Databassatser: " << statements << " under körningen, "
            << QString::number(pictures > 0 ? double(statements) / pictures : 0.0, 'f', 2).toStdString()
            << " per bild (fördröjning " << delay << " ms per sats)\n";
    }

    out << "\nSUCCEED: " << session.run.successes << "  FAILED: " << session.run.failures << "\n"
        << "Loggar: " << session.logs.ok.fileName().toStdString() << "\n"
        << "        " << session.logs.failed.fileName().toStdString() << "\n";
    // ExitUsage wins over ExitInterrupted, and ExitInterrupted wins over failed pictures.
    if (!session.run.completed || !session.run.stopReason.isEmpty())
        return ExitUsage; // no store for the series, an error before the first picture, or a store or log that kept failing
    if (interrupted)
        return ExitInterrupted;
    return session.run.failures > 0 ? ExitSomeFailed : ExitOk;
}

int runCommand(const QStringList& args, std::ostream& out, std::ostream& err)
{
    try {
        const Flags flags(args, runFlags);
        if (!flags.positional.isEmpty())
            throw UsageError("unexpected argument " + flags.positional.front().toStdString());
        if (!flags.has("--udl") || !flags.has("--series"))
            throw UsageError("run needs --udl FILE and --series NAME-OR-NUMBER");
        // Without --log-dir the logs go to the current folder, with a trailing separator added.
        const QString logFolder = folderWithSeparator(flags.value("--log-dir", QDir::currentPath()));
        return convert(flags.value("--udl"), flags.value("--series"), flags, logFolder, out, err);
    } catch (const UsageError& e) {
        err << "bild2dicom run: " << e.what() << "\nRun 'bild2dicom --help' for the options.\n";
        return ExitUsage;
    }
}

const std::map<QString, bool> checkFlags = {
    {"--udl", true},  {"--series", true}, {"--user", true},     {"--password", true},     {"--from", true},
    {"--to", true},   {"--method", true}, {"--per-tab", false}, {"--show-numbers", false}, {"--detail-log", false},
    {"--log-dir", true}, {"--files", false}, {"--map-path", true},
};

int checkCommand(const QStringList& args, std::ostream& out, std::ostream& err)
{
    try {
        const Flags flags(args, checkFlags);
        if (!flags.positional.isEmpty())
            throw UsageError("unexpected argument " + flags.positional.front().toStdString());
        if (!flags.has("--udl") || !flags.has("--series"))
            throw UsageError("check needs --udl FILE and --series NAME-OR-NUMBER");
        const QString logFolder = folderWithSeparator(flags.value("--log-dir", QDir::currentPath()));
        // Parsed before anything is built, so option errors end with the usage message and no
        // connection.
        const RunOptions options = runOptionsFrom(flags);

        auto settings = Settings::createDefault(currentWorkFolder());
        ConsoleMessages messages;
        ConsoleRunObserver observer(out);
        RunSession session(*settings, messages, observer, logFolder);
        // The check shares the session's database and logs; it is attached as the observer's job,
        // so Ctrl-C stops the check.
        PreConversionCheck check(session.db, session.logs, messages, observer);
        observer.attach(session, check);
        if (const auto status = openSession(session, flags.value("--udl"), flags.value("--series"), flags, err))
            return *status;
        // Read after openSession, once the connection and series selection are done.
        check.minPatientNr = session.db.minPatientNr;
        check.maxPatientNr = session.db.maxPatientNr;

        messages.ShowInformation(PreConversionCheck::notice());
        CheckAnswers answers;
        answers.perTab = flags.has("--per-tab");
        answers.showNumbers = flags.has("--show-numbers");
        answers.files = flags.has("--files");
        try {
            // Any --map-path entries replace the settings' mappings entirely instead of adding to
            // them.
            if (options.pathMappings.isEmpty()) {
                answers.paths = PathMapping::fromSettings(*settings);
            } else {
                for (const QString& entry : options.pathMappings)
                    answers.paths.add(entry);
            }
        } catch (const Error& e) {
            err << "bild2dicom check: " << e.text().toStdString() << "\n";
            return ExitUsage;
        }
        // Whether a signal came is not used here; check.outcome says whether the check was
        // interrupted.
        interruptible([&] { check.check(options, answers); });
        observer.endBar();

        for (const QString& line : check.report)
            out << line.toStdString() << "\n";
        out << "\nLogg: "
            << (check.passed() ? session.logs.ok : session.logs.failed).fileName().toStdString() << "\n";
        switch (check.outcome) {
        case PreConversionCheck::Outcome::Finished:
            return check.passed() ? ExitOk : ExitSomeFailed;
        case PreConversionCheck::Outcome::Interrupted:
            return ExitInterrupted;
        case PreConversionCheck::Outcome::NotStarted:
        case PreConversionCheck::Outcome::Failed:
            break;
        }
        // NotStarted and Failed both end here with ExitUsage.
        return ExitUsage;
    } catch (const UsageError& e) {
        err << "bild2dicom check: " << e.what() << "\nRun 'bild2dicom --help' for the options.\n";
        return ExitUsage;
    }
}

int demoCommand(const QStringList& args, std::ostream& out, std::ostream& err)
{
    try {
        const Flags flags(args, {{"--create", false}, {"--force", false}, {"--uid-root", true}, {"--threads", true}});
        if (flags.positional.size() > 1)
            throw UsageError("demo takes one folder");
        // The conversion's options pass on to the run, checked before the practice is made.
        QStringList runArgs;
        // Only these two options go on to the conversion; all other run options take their
        // defaults.
        for (const char* option : {"--uid-root", "--threads"})
            if (flags.has(option))
                runArgs << QLatin1String(option) << flags.value(option);
        // Validates the forwarded options before the practice is made, so a bad --threads or
        // --uid-root leaves no folder behind.
        runOptionsFrom(Flags(runArgs, runFlags));
        // Without a folder argument the practice goes in "demo" under the current folder.
        const QString dir = QDir(flags.positional.isEmpty() ? QStringLiteral("demo") : flags.positional.front()).absolutePath();
        const QString udl = dir + "/praktik.udl";
        // A missing praktik.udl makes the practice even without --create; --force asks
        // createDemoPractice to make it anew over an old one.
        if (flags.has("--create") || flags.has("--force") || !QFileInfo(udl).isFile()) {
            const DemoPracticeInfo info = createDemoPractice(dir, flags.has("--force"));
            out << "Demopraktik skapad i " << info.folder.toStdString() << ": " << info.patients << " patienter, "
                << info.pictures << " bilder\n";
            if (flags.has("--create"))
                return ExitOk;
        }
        out << "Konverterar alla patienter till DICOM-katalogen " << (dir + "/DicomDir/").toStdString() << "\n";
        // Parsed again into Flags so convert sees the same options the check above accepted.
        const Flags defaults(runArgs, runFlags);
        // The demo's logs go straight into the demo folder.
        const int status = convert(udl, QStringLiteral("Dicomkatalog"), defaults, dir + "/", out, err);
        out << "DICOM-objekten finns i " << (dir + "/DicomDir/").toStdString() << "\n";
        // The demo practice has a category without settings and an over-large picture on purpose.
        return status == ExitSomeFailed ? ExitOk : status;
    } catch (const DemoPracticeError& e) {
        err << "bild2dicom demo: " << e.text().toStdString() << "\n";
        return ExitUsage;
    } catch (const UsageError& e) {
        err << "bild2dicom demo: " << e.what() << "\n";
        return ExitUsage;
    }
}

} // namespace

const std::vector<Command>& commands()
{
    // Built once, on the first call; its order is the order --help lists the commands.
    static const std::vector<Command> table = {
        {"run", "run --udl FILE --series NAME-OR-NUMBER [OPTION]...",
         "convert the pictures of a patient range (the window's\n\"Starta konvertering\")", runCommand},
        {"check", "check --udl FILE --series NAME-OR-NUMBER [OPTION]...",
         "list the categories (or tabs) of a patient range's pictures\n"
         "that have no DICOM settings in the series (the window's\n"
         "\"Kontrollera\"); exits 1 when something is missing",
         checkCommand},
        {"demo", "demo [DIR] [--create] [--force] [--uid-root ROOT] [--threads N]",
         "make the demo practice in DIR (default ./demo) and convert it;\n"
         "--create only makes it, --force makes it anew over an old one",
         demoCommand},
    };
    return table;
}

} // namespace b2d
