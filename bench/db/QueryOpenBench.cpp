// Opens the conversion run's picture selection over a generated practice database of 200 000
// pictures through Query, and compares time and memory with the sqlite3 shell running the
// same statement to /dev/null. Limits: at most 2 x the shell's time, at most 100 MB added to the
// peak memory. Prints the figures; exits 1 when a limit is exceeded.
//
//   bench_db_query [--pictures N] [--keep DIR] [--odbc]
//
// --keep DIR keeps (and reuses) the generated database there; --odbc also reports the figures
// through the SQLite ODBC driver, for information.

#include "demo/DemoPractice.h"
#include "db/Database.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace {

// Reads the process's high-water resident size (VmHWM, in kB) from /proc/self/status, or -1 when
// the file cannot be opened or has no such line.
long peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // mid(6) drops the "VmHWM:" prefix, so a line "VmHWM:\t  51200 kB" trims to "51200 kB" and
        // its first space-separated token gives 51200.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// SQLITE_DONE counts as success because check also wraps sqlite3_step on INSERT statements, which
// finish with SQLITE_DONE rather than SQLITE_OK.
void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// A practice with `pictures` picture rows over pictures / 8 patients, a few catalogues.
void generate(const QString& file, int pictures)
{
    sqlite3* db = nullptr;
    check(sqlite3_open(file.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, b2d::practiceSchemaSqlite().toUtf8().constData(), nullptr, nullptr, nullptr), db, "schema");
    // All inserts run in one transaction; without BEGIN and COMMIT each of the 200 000 inserts
    // would be committed on its own and synced separately.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* cat = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO PATBILDKATALOG VALUES (?, ?)", -1, &cat, nullptr), db, "prepare");
    // Catalogue numbers 1 to 20, the same range that is later bound to each picture's fifth
    // column.
    for (int i = 1; i <= 20; ++i) {
        const QByteArray dir = QStringLiteral("/srv/bilder/katalog%1/").arg(i).toUtf8();
        sqlite3_bind_int(cat, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the text, since dir is destroyed at the end of each
        // iteration.
        sqlite3_bind_text(cat, 2, dir.constData(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(cat), db, "catalogue");
        // The reset lets the prepared statement be stepped again; the next iteration's binds
        // replace the old values.
        sqlite3_reset(cat);
    }
    sqlite3_finalize(cat);

    sqlite3_stmt* patient = nullptr;
    sqlite3_stmt* picture = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO KUNDER (PATIENTNR, PERSONNR, F_RNAMN, EFTERNAMN, KON) VALUES (?, ?, 'Test', ?, 'K')",
                             -1, &patient, nullptr), db, "prepare");
    check(sqlite3_prepare_v2(db, "INSERT INTO PATBILDER VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &picture, nullptr), db, "prepare");
    std::mt19937 rng(7);
    // At least one patient, otherwise about eight pictures each: 200 000 pictures give 25 000
    // patients.
    const int patients = std::max(1, pictures / 8);
    int made = 0;
    for (int p = 1; p <= patients && made < pictures; ++p) {
        // Both halves are p % 10000 padded to four digits, so patient 42 gets "19700042-0042"; the
        // numbers repeat every 10 000 patients.
        const QByteArray personnr = QStringLiteral("1970%1-%2").arg(p % 10000, 4, 10, QLatin1Char('0')).arg(p % 10000, 4, 10, QLatin1Char('0')).toUtf8();
        const QByteArray name = QStringLiteral("Patient%1").arg(p).toUtf8();
        sqlite3_bind_int(patient, 1, p);
        sqlite3_bind_text(patient, 2, personnr.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(patient, 3, name.constData(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(patient), db, "patient");
        sqlite3_reset(patient);
        // Each patient takes 4 to 12 pictures, capped by what is left, and the last patient takes
        // the whole remainder, so exactly `pictures` rows are written unless the earlier patients
        // already used them all.
        const int count = p == patients ? pictures - made : std::min(pictures - made, 4 + static_cast<int>(rng() % 9));
        // Days stop at 28 so that the date is valid in every month.
        QDate date(2005 + static_cast<int>(rng() % 15), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
        for (int l = 1; l <= count; ++l) {
            // About one picture in three moves the date 30 to 329 days forward, so dates never
            // decrease as LOPNR grows.
            if (rng() % 3 == 0)
                date = date.addDays(30 + static_cast<int>(rng() % 300));
            // The "yyyy-MM-dd 10:00:00" text sorts in date order, which the statement's ORDER BY
            // on DATUM relies on.
            const QByteArray datum = (date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 10:00:00")).toUtf8();
            const QByteArray file = QStringLiteral("bild_%1_%2.jpg").arg(p).arg(l).toUtf8();
            sqlite3_bind_int(picture, 1, p);
            sqlite3_bind_int(picture, 2, l);
            sqlite3_bind_text(picture, 3, datum.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(picture, 4, file.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(picture, 5, 1 + static_cast<int>(rng() % 20));
            sqlite3_bind_int(picture, 6, 10 + static_cast<int>(rng() % 8));
            sqlite3_bind_int(picture, 7, 1 + static_cast<int>(rng() % 5));
            check(sqlite3_step(picture), db, "picture");
            sqlite3_reset(picture);
            ++made;
        }
    }
    sqlite3_finalize(patient);
    sqlite3_finalize(picture);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

QString runStatement(int first, int last)
{
    // The correlated COUNT(*) keeps only pictures whose patient exists in KUNDER; every generated
    // picture has one, so the filter costs time without dropping rows.
    return QStringLiteral("SELECT B.LOPNR, B.DATUM, B.BILDNAMN, B.PATIENTNR, K.BILDKATDIR, B.BILDFLIK FROM PATBILDER B LEFT JOIN PATBILDKATALOG K ON (B.BILDKATALOG = K.BILDKATALOG) ") +
           QStringLiteral("WHERE ((SELECT COUNT(*) FROM KUNDER WHERE PATIENTNR = B.PATIENTNR)>0) ") +
           QStringLiteral("AND (B.PATIENTNR >= %1) AND (B.PATIENTNR <= %2) ").arg(first).arg(last) +
           QStringLiteral("AND (B.BILDFLIK IS NOT NULL) ") +
           QStringLiteral("GROUP BY B.PATIENTNR, B.LOPNR, B.BILDNAMN, K.BILDKATDIR, B.DATUM, B.BILDFLIK ") +
           QStringLiteral("ORDER BY B.PATIENTNR, DATUM, LOPNR ");
}

// Wall-clock and CPU seconds; the machine may be shared, so CPU time is the fair comparison.
struct Timing {
    // Both fields start at 1e9 so that the first std::min takes the measured value.
    double wall = 1e9;
    double cpu = 1e9;
};

// Covers only children that have ended and been waited for, and the total accumulates over the
// program's life, so callers take the difference around one run.
double childrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of all threads of this process, which includes any work Query::Open hands to other
// threads.
double ownCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Three runs; the best wall time and the best CPU time are kept separately and may come from
// different runs. A run that fails, or lasts longer than ten minutes, throws.
Timing shellTiming(const QString& sqlite3, const QString& file, const QString& sql)
{
    Timing best;
    for (int i = 0; i < 3; ++i) {
        QProcess shell;
        shell.setStandardOutputFile(QProcess::nullDevice());
        const double cpu0 = childrenCpu();
        QElapsedTimer t;
        t.start();
        shell.start(sqlite3, {file, sql});
        if (!shell.waitForFinished(600000) || shell.exitCode() != 0)
            throw std::runtime_error("the sqlite3 shell failed: " + shell.readAllStandardError().toStdString());
        best.wall = std::min(best.wall, t.nsecsElapsed() / 1e9);
        best.cpu = std::min(best.cpu, childrenCpu() - cpu0);
    }
    return best;
}

struct Measured {
    Timing timing;
    long addedKilobytes = 0;
    int rows = 0;
};

// Best of three opens; the peak memory added by the first.
Measured measure(const QString& connectionString, const QString& sql)
{
    // Connection and SQL are set up once outside the timed loop, and Close before each Open makes
    // every round a full reopen.
    b2d::DatabaseConnection connection;
    connection.Open(connectionString);
    b2d::Query query;
    query.setConnection(&connection);
    query.setSQL({sql});
    Measured m;
    const long before = peakKilobytes();
    for (int i = 0; i < 3; ++i) {
        query.Close();
        const double cpu0 = ownCpu();
        QElapsedTimer t;
        t.start();
        query.Open();
        m.timing.wall = std::min(m.timing.wall, t.nsecsElapsed() / 1e9);
        m.timing.cpu = std::min(m.timing.cpu, ownCpu() - cpu0);
        // VmHWM only ever rises, so later rounds could not show their own peak; the first round's
        // increase is the one recorded.
        if (i == 0)
            m.addedKilobytes = peakKilobytes() - before;
        // The row count from the last open; main prints it, and it lets the reader check that
        // every picture row came back.
        m.rows = query.RecordCount();
    }
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int pictures = 200000;
    QString keep;
    bool odbc = false;
    const QStringList args = app.arguments();
    odbc = args.contains(QStringLiteral("--odbc"));
    // The i + 1 bound means a flag counts only when a value follows it; a --pictures value that is
    // not a number turns into 0.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--pictures"))
            pictures = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--keep"))
            keep = args[i + 1];
    }
    try {
        const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (sqlite3.isEmpty())
            throw std::runtime_error("the sqlite3 shell is not installed");
        QTemporaryDir dir;
        // With --keep, an existing bench.db is reused as it is, so --pictures has no effect until
        // the file is deleted.
        const QString file = (keep.isEmpty() ? dir.path() : keep) + QStringLiteral("/bench.db");
        if (!QFile::exists(file)) {
            QElapsedTimer g;
            g.start();
            generate(file, pictures);
            std::printf("generated %d pictures in %.2f s\n", pictures, g.nsecsElapsed() / 1e9);
        }
        const QString sql = runStatement(1, 1000000);
        // The shell runs also bring the database file into the page cache.
        const Timing shell = shellTiming(sqlite3, file, sql);

        const Measured embedded = measure(QStringLiteral("Provider=SQLite;Data Source=") + file, sql);
        const Timing ours = embedded.timing;
        const long added = embedded.addedKilobytes;
        const int rows = embedded.rows;
        // The verdict uses CPU time, not wall time, on the same terms as the shell figure.
        const double ratio = ours.cpu / shell.cpu;
        std::printf("rows %d\n"
                    "sqlite3 shell to /dev/null: %.3f s CPU (%.3f s wall)\n"
                    "Query::Open:                %.3f s CPU (%.3f s wall), %.2f x the shell (limit 2)\n"
                    "peak memory added by Open:  %.1f MB (limit 100)\n",
                    rows, shell.cpu, shell.wall, ours.cpu, ours.wall, ratio, added / 1024.0);
        // The memory limit is in kB: 100 * 1024 kB is 100 MB.
        const bool ok = ratio <= 2.0 && added <= 100 * 1024;
        if (odbc) {
            // For information: the same through the SQLite ODBC driver (the production path's layer).
            const Measured viaOdbc = measure(QStringLiteral("Provider=MSDASQL;Extended Properties=\"DRIVER=SQLite3;Database=") +
                                                 file + u'"',
                                             sql);
            // Its memory figure would be measured over the embedded run's peak, so only time is shown.
            std::printf("through ODBC (SQLite ODBC driver): %.3f s CPU (%.3f s wall)\n", viaOdbc.timing.cpu,
                        viaOdbc.timing.wall);
        }
        std::printf("%s\n", ok ? "PASS" : "FAIL");
        // Exit code 0 on PASS and 1 on FAIL; errors caught below return 2.
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_db_query: %s\n", e.what());
        return 2;
    }
}
