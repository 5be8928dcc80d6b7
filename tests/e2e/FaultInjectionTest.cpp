#include "E2eSupport.h"

#include "dicom/DicomTestSupport.h"
#include "common/Settings.h"
#include "db/PracticeLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

using namespace b2d;
using namespace b2d::test;

namespace {

QStringList runArgs(const DemoFixture& demo, const QString& series, QStringList extra = {})
{
    return QStringList{"run", "--udl", demo.info.dataLinkFile, "--series", series, "--erase"} + extra;
}

int countPrefix(const QStringList& lines, const QString& prefix)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
}

// A started run of the program in the demo folder, killed if the test leaves it running.
class RunningProgram {
public:
    RunningProgram(DemoFixture& demo, const QStringList& args, const std::function<void()>& inChild = {})
    {
        m_process.setWorkingDirectory(demo.info.folder);
        if (inChild)
            m_process.setChildProcessModifier(inChild);
        m_process.start(B2D_BINARY, args);
        if (!m_process.waitForStarted())
            throw std::runtime_error("the program did not start");
    }
    ~RunningProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QProcess& process() { return m_process; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Waits until the run has stored count objects under store; false when it ended first.
    bool waitForObjects(const QString& store, int count)
    {
        QElapsedTimer waited;
        waited.start();
        while (storeFiles(store).size() < count && waited.elapsed() < 60000)
            if (m_process.waitForFinished(2))
                return false;
        return running();
    }
    // The exit code once the run ended within ms, else -1.
    int finish(int ms)
    {
        if ((m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms))
            || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

private:
    QProcess m_process;
};

// storescp on 127.0.0.1 with extra options, its log read by the test; killed with the test.
class Storescp {
public:
    explicit Storescp(const QStringList& options)
    {
        m_port = freeTcpPort();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("storescp"),
                        QStringList{"-v", "-aet", "STORESCP", "-od", m_dir.path()} + options + QStringList{QString::number(m_port)});
        if (!m_process.waitForStarted())
            throw std::runtime_error("storescp did not start");
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
            if (probe.waitForConnected(100))
                return;
            QThread::msleep(50);
        }
        throw std::runtime_error("storescp does not listen");
    }
    ~Storescp() { kill(); }
    int port() const { return m_port; }
    // Waits until storescp has logged text; false after ms.
    bool waitForLog(const QByteArray& text, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_log.contains(text) && waited.elapsed() < ms && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(50);
            m_log += m_process.readAll();
        }
        return m_log.contains(text);
    }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    int m_port = 0;
};

// A TCP peer on 127.0.0.1 that is no DICOM server: it accepts connections and either closes
// each after its first bytes (in the middle of the association request) or never says a word.
// It stops with the test.
class RawPeer {
public:
    enum class Mode { CloseAfterFirstBytes, Silent };

    explicit RawPeer(Mode mode) : m_mode(mode)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RawPeer()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_open)
            ::close(fd);
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd listening{m_listener, POLLIN, 0};
            if (::poll(&listening, 1, 100) <= 0)
                continue;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            if (m_mode == Mode::Silent) {
                m_open.push_back(fd);
                continue;
            }
            // An association request is far longer than this: the peer goes away in its middle.
            char head[20];
            size_t got = 0;
            pollfd reading{fd, POLLIN, 0};
            while (got < sizeof head && ::poll(&reading, 1, 2000) > 0) {
                const ssize_t n = ::read(fd, head + got, sizeof head - got);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            ::close(fd);
        }
    }

    Mode m_mode;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_open;
    std::thread m_thread;
};

// Sends the PACS series to the peer on port.
void aimAtPeer(DemoFixture& demo, int port, const QString& aeTitle)
{
    demo.exec(QStringLiteral("UPDATE DICOMSERVERS SET SERVERPORT = %1, REMOTEAE = '%2' WHERE LOPNR = 1").arg(port).arg(aeTitle));
}

} // namespace

// A statement of the database update failing for one picture takes back all of that picture's
// changes, whichever step fails and however the database ends the transaction; the picture is a
// FAILED picture (its object stays in the store), and the run goes on with the next picture.
TEST(DatabaseFaults, AFailingUpdateTakesBackThatPictureAloneAndTheRunGoesOn)
{
    DemoFixture demo;
    const PictureLedger ledger(demo);
    // The first, a middle and the last statement fail. 1010.2 is the patient's status picture:
    // its new DICOMBILDER row is refused. 1002.3 is analysed and named by a finding picture: its
    // analysis moves before BESBILDER refuses. 1006.3 is analysed: its references have all moved
    // when its row refuses to go, and RAISE(ROLLBACK) ends the transaction inside the database.
    demo.exec("CREATE TRIGGER REFUSE_OBJECT BEFORE INSERT ON DICOMBILDER WHEN NEW.PATIENTNR = 1010 AND "
              "NEW.SOPINSTANCEUID LIKE '%.1010.%.2' BEGIN SELECT RAISE(FAIL, 'DICOMBILDER är full'); END");
    demo.exec("CREATE TRIGGER REFUSE_FINDING BEFORE UPDATE ON BESBILDER WHEN NEW.PATIENTNR = 1002 AND "
              "NEW.BILD2 IS NOT OLD.BILD2 BEGIN SELECT RAISE(ABORT, 'fyndbilden är låst'); END");
    demo.exec("CREATE TRIGGER REFUSE_DELETE BEFORE DELETE ON PATBILDER WHEN OLD.PATIENTNR = 1006 AND OLD.LOPNR = 3 "
              "BEGIN SELECT RAISE(ROLLBACK, 'bilden får inte raderas'); END");
    ASSERT_EQ(demo.count("SELECT COUNT(*) FROM PATANALYSER WHERE PATIENTNR = 1002 AND BILDNR = 3"), 1);
    ASSERT_EQ(demo.count("SELECT COUNT(*) FROM PATANALYSER WHERE PATIENTNR = 1006 AND BILDNR = 3"), 1);
    ASSERT_EQ(demo.count("SELECT COUNT(*) FROM KUNDER WHERE PATIENTNR = 1010 AND PATSTATUS = 2"), 1);
    const int selected = demo.count("SELECT COUNT(*) FROM PATBILDER B WHERE B.BILDFLIK IS NOT NULL AND "
                                    "EXISTS (SELECT 1 FROM KUNDER K WHERE K.PATIENTNR = B.PATIENTNR)");

    const ProcessResult r = demo.run(runArgs(demo, "Dicomkatalog"));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    const QStringList failed = demo.logLines("FAILED_LOGG.TXT");
    const int successes = countPrefix(ok, "Patientnr: ");
    EXPECT_EQ(successes + countPrefix(failed, "FAILED - Patientnr: "), selected);

    struct Refused {
        const char* picture;
        const char* message;
    };
    for (const Refused& refused : {Refused{"1010.2", "DICOMBILDER är full"}, Refused{"1002.3", "fyndbilden är låst"},
                                   Refused{"1006.3", "bilden får inte raderas"}}) {
        SCOPED_TRACE(refused.picture);
        const QStringList errors = ok.filter(QStringLiteral("Error in UPDATE/DELETE! Picture: %1, ").arg(refused.picture));
        ASSERT_EQ(errors.size(), 1) << ok.join('\n');
        EXPECT_TRUE(errors[0].contains(refused.message)) << errors[0];
        EXPECT_EQ(ok.filter(QStringLiteral("Deleted picture: %1").arg(refused.picture)).size(), 0);
        const auto [patient, number] = std::pair(QString(refused.picture).section('.', 0, 0), QString(refused.picture).section('.', 1));
        EXPECT_EQ(ok.filter(QRegularExpression(QStringLiteral("^Patientnr: %1, Bild: .*_%1_%2\\.").arg(patient, number))).size(), 0)
            << "counted as converted";
        const QStringList failedLines =
            failed.filter(QRegularExpression(QStringLiteral("^FAILED - Patientnr: %1, Bild: .*_%1_%2\\..* - Databasen kunde inte uppdateras: ")
                                                 .arg(patient, number)));
        ASSERT_EQ(failedLines.size(), 1) << failed.join('\n');
        EXPECT_TRUE(failedLines[0].contains(refused.message)) << failedLines[0];
        EXPECT_TRUE(failedLines[0].contains("ligger kvar i arkivet")) << failedLines[0];
        // The object stays stored; the database keeps the row and every old reference.
        const std::map<QString, QString> objects = objectsByPicture(demo.info.dicomDirFolder);
        const auto object = objects.find(refused.picture);
        ASSERT_NE(object, objects.end());
        EXPECT_EQ(objectProblem(object->second), QString());
        EXPECT_EQ(demo.count(QStringLiteral("SELECT COUNT(*) FROM DICOMBILDER WHERE SOPINSTANCEUID = '%1'")
                                 .arg(QFileInfo(object->second).completeBaseName())),
                  0);
    }
    EXPECT_EQ(demo.count("SELECT COUNT(*) FROM PATANALYSER WHERE PATIENTNR = 1002 AND BILDNR = 3"), 1);
    EXPECT_EQ(demo.count("SELECT COUNT(*) FROM PATANALYSER WHERE PATIENTNR = 1006 AND BILDNR = 3"), 1);
    EXPECT_EQ(demo.count("SELECT COUNT(*) FROM KUNDER WHERE PATIENTNR = 1010 AND PATSTATUS = 2"), 1);
    EXPECT_EQ(demo.scalar("SELECT BILD2 FROM BESBILDER WHERE PATIENTNR = 1002 AND LOPNR = 1").toString(),
              "Status_1002_3.PNG");
    // Every other picture converted in full, those of the same patients and those after them.
    EXPECT_EQ(ledger.expectWholePictures(demo, demo.info.dicomDirFolder), successes);
    EXPECT_EQ(countPrefix(ok, "Deleted picture: "), successes);
    EXPECT_EQ(demo.count("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR IN (1002, 1006, 1010) AND BILDFLIK IS NOT NULL"), 3);
    EXPECT_GT(successes, 100);
}

// Another program holding the database locked for a moment in the middle of a run (the clinic's
// own system writing): the run waits for it and converts as it would have.
TEST(DatabaseFaults, ALockHeldByAnotherProgramDelaysTheRunAndLosesNothing)
{
    DemoFixture demo;
    const PictureLedger ledger(demo);
    RunningProgram run(demo, runArgs(demo, "Dicomkatalog"));
    ASSERT_TRUE(run.waitForObjects(demo.info.dicomDirFolder, 10)) << "the run ended before the database could be locked";
    demo.exec("BEGIN EXCLUSIVE");
    QThread::msleep(3000);
    const int writtenMeanwhile = int(storeFiles(demo.info.dicomDirFolder).size());
    demo.exec("COMMIT");
    EXPECT_EQ(run.finish(300000), 1);

    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    EXPECT_EQ(ok.filter("Error in UPDATE/DELETE!").size(), 0) << ok.join('\n');
    const int successes = countPrefix(ok, "Patientnr: ");
    EXPECT_GT(successes, 100);
    EXPECT_GT(successes, writtenMeanwhile) << "the run did not go on after the lock";
    EXPECT_EQ(ledger.expectWholePictures(demo, demo.info.dicomDirFolder), successes);
}

// Each way a DICOM server can fail a transfer ends in FAILED lines naming the cause, leaves the
// database as it was and deletes nothing, and the run goes on to its end.
TEST(PeerFaults, ARefusingDroppingOrSilentServerFailsThePicturesAndChangesNothing)
{
    struct Case {
        const char* name;
        // Starts the peer; returns its port and what the test does while the run goes on.
        std::function<std::pair<int, std::function<void()>>()> start;
        const char* firstCause; // of the first picture
        const char* laterCause; // of the pictures after it
        bool onePicture = false;
        const char* aeTitle = "STORESCP";
    };
    std::unique_ptr<Storescp> storescp;
    std::unique_ptr<RawPeer> raw;
    std::unique_ptr<PeerProcess> orthanc;
    const Case cases[] = {
        {"Orthanc refusing a call to another title",
         [&] {
             orthanc = std::make_unique<PeerProcess>();
             orthanc->startOrthanc("B2DTESTPACS");
             return std::pair<int, std::function<void()>>(orthanc->port(), {});
         },
         "association failed: DUL Association Rejected", "association failed: DUL Association Rejected", false, "ANNANPACS"},
        {"refusing",
         [&] {
             storescp = std::make_unique<Storescp>(QStringList{"--refuse"});
             return std::pair<int, std::function<void()>>(storescp->port(), {});
         },
         "association failed: DUL Association Rejected", "association failed: DUL Association Rejected"},
        {"aborting in the transfer",
         [&] {
             storescp = std::make_unique<Storescp>(QStringList{"--abort-during"});
             return std::pair<int, std::function<void()>>(storescp->port(), {});
         },
         // The abort arrives as the data goes out: the send or the wait for the answer fails.
         "STORESCP at 127.0.0.1:PORT failed: ", "STORESCP at 127.0.0.1:PORT failed: "},
        {"killed in the transfer",
         [&] {
             storescp = std::make_unique<Storescp>(QStringList{"--sleep-during", "60"});
             return std::pair<int, std::function<void()>>(storescp->port(), [&] {
                 // The object's data is on its way when the server dies; the next picture finds
                 // nothing listening.
                 ASSERT_TRUE(storescp->waitForLog("Received Store Request", 60000));
                 storescp->kill();
             });
         },
         "STORESCP at 127.0.0.1:PORT failed: ", "association failed: "},
        {"closing in the association request",
         [&] {
             raw = std::make_unique<RawPeer>(RawPeer::Mode::CloseAfterFirstBytes);
             return std::pair<int, std::function<void()>>(raw->port(), {});
         },
         "association failed: ", "association failed: "},
        {"never answering",
         [&] {
             raw = std::make_unique<RawPeer>(RawPeer::Mode::Silent);
             return std::pair<int, std::function<void()>>(raw->port(), {});
         },
         "association failed: DUL network read timeout", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoFixture demo;
        if (c.onePicture) // each picture waits out the time-out
            demo.exec("UPDATE PATBILDER SET BILDFLIK = NULL WHERE PATIENTNR = 1005 AND LOPNR <> 1");
        const int pictures = demo.count("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR = 1005 AND BILDFLIK IS NOT NULL");
        const auto [port, during] = c.start();
        aimAtPeer(demo, port, c.aeTitle);
        const DatabaseState before = databaseState(demo);

        RunningProgram run(demo, runArgs(demo, "PACS", {"--from", "1005", "--to", "1005"}));
        if (during)
            during();
        // Bounded: connecting and the association each wait at most 30 seconds per picture.
        EXPECT_EQ(run.finish(pictures * 35000 + 30000), 1) << run.process().readAllStandardError().toStdString();
        const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
        const QStringList failed = demo.logLines("FAILED_LOGG.TXT");
        EXPECT_EQ(countPrefix(ok, "Patientnr: "), 0);
        EXPECT_EQ(countPrefix(ok, "Deleted picture: "), 0);
        EXPECT_EQ(ok.value(ok.size() - 2), "**** KLART ****");
        const QStringList lines = failed.filter(QRegularExpression("^FAILED - Patientnr: 1005, "));
        ASSERT_EQ(lines.size(), pictures);
        for (int i = 0; i < pictures; ++i) {
            const QString peer = QStringLiteral("Error in Store: C-STORE to %1 at 127.0.0.1:%2").arg(c.aeTitle).arg(port);
            EXPECT_TRUE(lines[i].contains("Det gick inte att spara DICOM-objektet: ")) << lines[i];
            EXPECT_TRUE(lines[i].contains(peer)) << lines[i];
            const QString cause = QString::fromUtf8(i == 0 ? c.firstCause : c.laterCause).replace("PORT", QString::number(port));
            EXPECT_TRUE(lines[i].contains(cause)) << lines[i] << "\nwanted: " << cause;
        }
        EXPECT_EQ(databaseState(demo), before);
        EXPECT_TRUE(storeFiles(demo.info.dicomDirFolder).isEmpty());
        storescp.reset();
        raw.reset();
        orthanc.reset();
    }
}

// The store folder turning into a file in the middle of a run: the pictures written before stay
// whole and converted, every later one fails and keeps its row and references.
TEST(StoreFaults, AStoreFolderReplacedByAFileFailsTheRestAndLosesNothing)
{
    DemoFixture demo;
    const PictureLedger ledger(demo);
    const QString store = QDir::cleanPath(demo.info.dicomDirFolder);
    const QString moved = store + ".flyttad";

    RunningProgram run(demo, runArgs(demo, "Dicomkatalog"));
    ASSERT_TRUE(run.waitForObjects(store, 15)) << "the run ended before the store could be taken away";
    ASSERT_TRUE(QDir().rename(store, moved));
    writeAll(store, "ingen katalog");
    EXPECT_EQ(run.finish(300000), 1);

    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    const QStringList failed = demo.logLines("FAILED_LOGG.TXT");
    const int successes = countPrefix(ok, "Patientnr: ");
    EXPECT_GE(successes, 14);
    EXPECT_GT(failed.filter("Det gick inte att spara DICOM-objektet: ").size(), 50);
    EXPECT_EQ(ledger.expectWholePictures(demo, moved), successes);
    EXPECT_EQ(int(objectsByPicture(moved).size()), successes);
    EXPECT_EQ(readAll(store), "ingen katalog");
}

namespace {

// Runs the demo with extra options into a store that fills up: the pictures that do not fit
// fail naming the cause, leave no part of an object under its name, and keep
// their rows and references. The store is a small file system of its own where this system lets
// the test mount one: three pictures in a row failing on the full disk stop the run. Else a file
// size limit on the run makes the larger writes fail, which is no full disk: the run goes on.
void expectAFullStoreToLoseNothing(const QStringList& extra)
{
    DemoFixture demo;
    const PictureLedger ledger(demo);
    QTemporaryDir mountPoint;
    const bool mounted =
        runProcess("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", mountPoint.path()}, 30000).exitCode == 0;
    struct Unmount {
        QString path;
        ~Unmount()
        {
            if (!path.isEmpty())
                runProcess("umount", {path}, 30000);
        }
    } unmount{mounted ? mountPoint.path() : QString()};
    QString store = QDir::cleanPath(demo.info.dicomDirFolder);
    std::function<void()> limit;
    const char* cause = "File too large";
    if (mounted) {
        store = mountPoint.path();
        demo.exec(QStringLiteral("UPDATE DICOMDIRS SET DICOMDIR = '%1/' WHERE LOPNR = 2").arg(store));
        cause = "No space left on device";
    } else {
        std::cout << "[ NOTE     ] cannot mount a file system here: a file size limit fills the store\n";
        // Larger than the database and the logs, smaller than the larger objects.
        limit = [] {
            const rlimit size{300000, 300000};
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::signal(SIGXFSZ, SIG_IGN);
        };
    }

    RunningProgram run(demo, runArgs(demo, "Dicomkatalog", extra), limit);
    EXPECT_EQ(run.finish(300000), mounted ? 2 : 1) << run.process().readAllStandardError().toStdString();
    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    const QStringList failedLog = demo.logLines("FAILED_LOGG.TXT");
    const QStringList failed = failedLog.filter("Det gick inte att spara DICOM-objektet: ");
    const int successes = countPrefix(ok, "Patientnr: ");
    EXPECT_GT(successes, 5);
    if (mounted) {
        EXPECT_GE(failed.size(), 3);
        EXPECT_EQ(failedLog.filter("Konverteringen stoppades: Bildlagringen Dicomkatalog har misslyckats med 3 bilder i rad: "
                                   "disken är full").size(),
                  1)
            << failedLog.join('\n').toStdString();
    } else {
        EXPECT_GT(failed.size(), 5);
    }
    for (const QString& line : failed)
        EXPECT_TRUE(line.contains(cause)) << line;
    // Only whole objects, each under its final name, and no temporary file left behind.
    const QStringList files = storeFiles(store);
    for (const QString& file : files)
        EXPECT_TRUE(file.endsWith(".dcm")) << file;
    EXPECT_EQ(files.size(), successes);
    EXPECT_EQ(ledger.expectWholePictures(demo, store), successes);
}

} // namespace

TEST(StoreFaults, AFullStoreFailsThePicturesThatDoNotFitAndLeavesNoPartObject)
{
    expectAFullStoreToLoseNothing({});
}

// A deflated object small enough to sit in a file's write buffer must fail too, not be
// committed short under its final name.
TEST(StoreFaults, AFullStoreFailsTheDeflatedPicturesThatDoNotFit)
{
    expectAFullStoreToLoseNothing({"--zlib"});
}

namespace {

// Every picture the SUCCEED log names as converted has its database change, and every picture
// whose change is in the database is named: compared by the rows an erasing run deletes.
void expectLogAndDatabaseAgree(DemoFixture& demo, const QStringList& rowsBefore)
{
    const QSet<QString> deleted = rowsDeletedSince(demo, rowsBefore);
    const QSet<QString> logged = deletionsLogged(demo.info.folder + "/SUCCEED_LOGG.TXT");
    EXPECT_EQ(QStringList(deleted.values()).size(), QStringList(logged.values()).size());
    EXPECT_TRUE(deleted == logged) << "deleted, not logged: " << QStringList((deleted - logged).values()).join(", ").toStdString()
                                   << "; logged, not deleted: " << QStringList((logged - deleted).values()).join(", ").toStdString();
}

} // namespace

// A database the program may not write: every picture whose references cannot be moved is a
// FAILED picture, and the run ends with exit status 1, never as a success.
TEST(DatabaseFaults, AReadOnlyDatabaseGivesFailedPicturesNotSuccesses)
{
    DemoFixture demo;
    const DatabaseState before = databaseState(demo);
    std::function<void()> asNobody;
    if (::geteuid() == 0) {
        // Root writes any file: the run goes on as an ordinary user, for whom the file is read-only.
        runProcess("chmod", {"-R", "a+rwX", demo.dir.path()});
        asNobody = [] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        };
    }
    ASSERT_TRUE(QFile::setPermissions(demo.info.databaseFile, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    RunningProgram run(demo, runArgs(demo, "Dicomkatalog", {"--from", "1001", "--to", "1003"}), asNobody);
    EXPECT_EQ(run.finish(300000), 1) << run.process().readAllStandardError().toStdString();
    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    const QStringList failed = demo.logLines("FAILED_LOGG.TXT");
    EXPECT_EQ(countPrefix(ok, "Patientnr: "), 0) << ok.join('\n').toStdString();
    EXPECT_EQ(countPrefix(ok, "Deleted picture: "), 0);
    const QStringList refused = failed.filter(QRegularExpression("^FAILED - .* - Databasen kunde inte uppdateras: .*readonly"));
    EXPECT_GE(refused.size(), 8) << failed.join('\n').toStdString();
    EXPECT_EQ(databaseState(demo), before);
}

// Other writers while a run goes on (the clinic's own system): one making 10 ms write
// transactions with short pauses all through the run (busier than a practice in use), and one holding its write transaction for three seconds in the
// middle. The run waits for them: every picture is converted and recorded, and the SUCCEED log
// names exactly those.
TEST(DatabaseFaults, OtherWritersAreWaitedForAndEveryConvertedPictureIsRecorded)
{
    DemoFixture demo;
    const PictureLedger ledger(demo);
    const QStringList rowsBefore = pictureRows(demo);

    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::string writerError;
    std::thread busy([&] {
        {
            QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "busy-writer");
            writer.setDatabaseName(demo.info.databaseFile);
            writer.setConnectOptions("QSQLITE_BUSY_TIMEOUT=30000");
            if (!writer.open()) {
                writerError = "cannot open";
                return;
            }
            QSqlQuery q(writer);
            while (!stop && writerError.empty()) {
                if (!q.exec("BEGIN IMMEDIATE") || !q.exec("UPDATE KUNDER SET ORT = ORT WHERE PATIENTNR = 1002")) {
                    writerError = q.lastError().text().toStdString();
                    break;
                }
                QThread::msleep(10);
                if (!q.exec("COMMIT"))
                    writerError = q.lastError().text().toStdString();
                ++writes;
                QThread::msleep(15);
            }
            writer.close();
        }
        QSqlDatabase::removeDatabase("busy-writer");
    });

    RunningProgram run(demo, runArgs(demo, "Dicomkatalog"));
    if (run.waitForObjects(demo.info.dicomDirFolder, 20)) {
        // A write transaction (readers go on, writers wait) held for three seconds.
        demo.exec("BEGIN IMMEDIATE");
        demo.exec("UPDATE KUNDER SET ORT = ORT WHERE PATIENTNR = 1001");
        QThread::msleep(3000);
        demo.exec("COMMIT");
    } else {
        ADD_FAILURE() << "the run ended before the database could be locked";
    }
    const int exitCode = run.finish(300000);
    stop = true;
    busy.join();
    EXPECT_EQ(writerError, "");
    EXPECT_EQ(exitCode, 1);

    const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
    EXPECT_EQ(ok.filter("Error in UPDATE/DELETE!").size(), 0) << ok.join('\n').toStdString();
    EXPECT_EQ(demo.logLines("FAILED_LOGG.TXT").filter("Databasen kunde inte uppdateras").size(), 0);
    const int successes = countPrefix(ok, "Patientnr: ");
    EXPECT_GT(successes, 100);
    EXPECT_EQ(ledger.expectWholePictures(demo, demo.info.dicomDirFolder), successes);
    expectLogAndDatabaseAgree(demo, rowsBefore);
    EXPECT_GT(writes, 10) << "writes: " << writes;
}

// SIGTERM (a service stopping) and SIGHUP (the terminal gone) stop the run like Ctrl-C: the
// picture in hand is finished, the logs get their closing lines and name every converted picture.
TEST(Interruptions, SigtermAndSighupFinishThePictureInHandAndCloseTheLogs)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        DemoFixture demo;
        const PictureLedger ledger(demo);
        const QStringList rowsBefore = pictureRows(demo);
        RunningProgram run(demo, runArgs(demo, "Dicomkatalog"));
        ASSERT_TRUE(run.waitForObjects(demo.info.dicomDirFolder, 10));
        ::kill(pid_t(run.process().processId()), signal);
        EXPECT_EQ(run.finish(60000), 130);
        const QStringList ok = demo.logLines("SUCCEED_LOGG.TXT");
        ASSERT_GE(ok.size(), 3);
        EXPECT_EQ(ok[ok.size() - 2], "**** KONVERTERING AVBRUTEN ****");
        EXPECT_EQ(demo.logLines("FAILED_LOGG.TXT").filter("**** KONVERTERING AVBRUTEN ****").size(), 1);
        const int successes = countPrefix(ok, "Patientnr: ");
        EXPECT_LT(successes, 100) << "the run did not stop";
        EXPECT_EQ(ledger.expectWholePictures(demo, demo.info.dicomDirFolder), successes);
        expectLogAndDatabaseAgree(demo, rowsBefore);
    }
}

// A log that cannot be written stops the run before the next picture is stored: never a
// converted and deleted picture without its line. At the start (the file refuses its first
// line) nothing is converted; in the middle of a run (its disk fills up) at most the picture in
// hand misses its line.
TEST(Interruptions, ALogThatCannotBeWrittenStopsTheRun)
{
    {
        SCOPED_TRACE("at the start");
        DemoFixture demo;
        const DatabaseState before = databaseState(demo);
        ASSERT_TRUE(QFile::link("/dev/full", demo.info.folder + "/SUCCEED_LOGG.TXT"));
        const ProcessResult r = demo.run(runArgs(demo, "Dicomkatalog"));
        EXPECT_EQ(r.exitCode, 2);
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains("Kan inte skriva loggfilen " + demo.info.folder + "/SUCCEED_LOGG.TXT: "
                                 + QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << err.toStdString();
        EXPECT_EQ(databaseState(demo), before);
        EXPECT_TRUE(storeFiles(demo.info.dicomDirFolder).isEmpty());
    }
    {
        SCOPED_TRACE("in the middle");
        DemoFixture demo;
        const PictureLedger ledger(demo);
        QTemporaryDir logs;
        if (runProcess("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", logs.path()}, 30000).exitCode != 0) {
            std::cout << "[ NOTE     ] cannot mount a file system here: the full log disk is not tried\n";
            return;
        }
        struct Unmount {
            QString path;
            ~Unmount() { runProcess("umount", {path}, 30000); }
        } unmount{logs.path()};
        const QStringList rowsBefore = pictureRows(demo);
        RunningProgram run(demo, runArgs(demo, "Dicomkatalog", {"--log-dir", logs.path()}));
        ASSERT_TRUE(run.waitForObjects(demo.info.dicomDirFolder, 10));
        {
            QFile filler(logs.filePath("filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
        }
        EXPECT_EQ(run.finish(60000), 2);
        const QString err = QString::fromUtf8(run.process().readAllStandardError());
        EXPECT_TRUE(err.contains("Kan inte skriva loggfilen " + logs.path())) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << err.toStdString();
        const int converted = ledger.expectWholePictures(demo, demo.info.dicomDirFolder);
        EXPECT_LT(converted, 100) << "the run did not stop";
        EXPECT_GE(int(deletionsLogged(logs.filePath("SUCCEED_LOGG.TXT")).size()), converted - 1);
        EXPECT_EQ(int(rowsDeletedSince(demo, rowsBefore).size()), converted);
    }
}

// One run per practice: a second run (or check) of the same database refuses to start, naming
// the first, while the first goes on undisturbed; a run killed with kill -9 leaves no lock behind.
TEST(Interruptions, ASecondRunOnTheSamePracticeRefusesToStart)
{
    DemoFixture demo;
    // A server resting a second after each object keeps the first run in its middle, between
    // database changes.
    Storescp slow(QStringList{"--sleep-after", "1"});
    aimAtPeer(demo, slow.port(), "STORESCP");
    RunningProgram first(demo, runArgs(demo, "PACS", {"--from", "1001", "--to", "1001"}));
    ASSERT_TRUE(slow.waitForLog("Received Store Request", 60000));
    const qint64 firstPid = first.process().processId();
    const ProcessResult second = demo.run(runArgs(demo, "Dicomkatalog"), 60000);
    const ProcessResult check = demo.run({"check", "--udl", demo.info.dataLinkFile, "--series", "Dicomkatalog"}, 60000);
    ASSERT_TRUE(first.running()) << "the first run ended before the second could try";
    for (const ProcessResult& r : {second, check}) {
        EXPECT_EQ(r.exitCode, 2);
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains("används redan av en annan konvertering eller kontroll")) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("process %1").arg(firstPid))) << err.toStdString();
        EXPECT_TRUE(err.contains(QSysInfo::machineHostName())) << err.toStdString();
    }
    EXPECT_TRUE(storeFiles(demo.info.dicomDirFolder).isEmpty());
    EXPECT_EQ(first.finish(120000), 0) << first.process().readAllStandardError().toStdString();
    EXPECT_EQ(countPrefix(demo.logLines("SUCCEED_LOGG.TXT"), "Patientnr: "), 5);

    // kill -9 leaves the lock file, but no holder: the next run starts.
    DemoFixture again;
    RunningProgram killed(again, runArgs(again, "Dicomkatalog"));
    ASSERT_TRUE(killed.waitForObjects(again.info.dicomDirFolder, 3));
    killed.process().kill();
    killed.finish(10000);
    EXPECT_TRUE(QFileInfo::exists(PracticeLock::lockFileOf(again.info.databaseFile)));
    EXPECT_EQ(again.run(runArgs(again, "Dicomkatalog")).exitCode, 1);

    // Nor does a lock file without its holder's details (a program killed while it made it).
    QFile lockFile(PracticeLock::lockFileOf(again.info.databaseFile));
    ASSERT_TRUE(lockFile.resize(0));
    const ProcessResult afterEmpty = again.run(runArgs(again, "Dicomkatalog"));
    EXPECT_EQ(afterEmpty.exitCode, 1) << afterEmpty.err.toStdString();
}

// A server that accepts connections and never answers stops the run after three pictures, each
// waiting out the association time-out (a setting, short here).
TEST(PeerFaults, ASilentServerStopsTheRunWithinItsTimeouts)
{
    DemoFixture demo;
    RawPeer silent(RawPeer::Mode::Silent);
    aimAtPeer(demo, silent.port(), "STORESCP");
    auto settings = Settings::createDefault(demo.info.folder + "/");
    settings->WriteSetting("DICOMSettings", "DICOMAssociationTimeout", "2");
    const DatabaseState before = databaseState(demo);

    QElapsedTimer took;
    took.start();
    const ProcessResult r = demo.run(runArgs(demo, "PACS"), 120000);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_LT(took.elapsed(), 60000);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains("Bildlagringen PACS har misslyckats med 3 bilder i rad")) << r.err.toStdString();
    const QStringList failed = demo.logLines("FAILED_LOGG.TXT");
    EXPECT_EQ(failed.filter(QRegularExpression("^FAILED - .*DUL network read timeout")).size(), 3) << failed.join('\n').toStdString();
    EXPECT_EQ(databaseState(demo), before);
}

// A temporary file a killed write left in a patient's folder (where the file system has no
// unnamed temporary files) is removed by the next write into that folder; other files stay.
TEST(StoreFaults, ATemporaryFileLeftByAKilledWriteIsRemovedByTheNextWrite)
{
    DemoFixture demo;
    const QStringList args = {"run", "--udl", demo.info.dataLinkFile, "--series", "Dicomkatalog",
                              "--from", "1001", "--to", "1001"};
    ASSERT_EQ(demo.run(args).exitCode, 0);
    const QStringList objects = dicomFiles(demo.info.dicomDirFolder);
    ASSERT_EQ(objects.size(), 5);
    const QString folder = QFileInfo(objects.front()).absolutePath();
    const QString leftOver = objects.front() + ".aB3xY9";
    const QString other = folder + "/anteckning.dcm.txt";
    writeAll(leftOver, "half an object");
    writeAll(other, "not ours");

    const ProcessResult r = demo.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(leftOver));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_EQ(dicomFiles(demo.info.dicomDirFolder), objects);
}

// Picture files that end before their pixel data, in every format the demo practice holds: each
// is a FAILED picture and keeps its row; none becomes an object with black rows. (A PhotoCD file
// holds more than the resolution read: one byte short, it still has all of that picture.)
TEST(PictureFaults, TruncatedFilesOfEveryFormatFailAndKeepTheirRows)
{
    struct Cut {
        const char* name;
        std::function<qint64(qint64)> length;
        bool photoCdComplete;
    };
    for (const Cut& cut : {Cut{"half", [](qint64 size) { return size / 2; }, false},
                           Cut{"one byte short", [](qint64 size) { return size - 1; }, true}}) {
        SCOPED_TRACE(cut.name);
        DemoFixture demo;
        QSet<QString> formats;
        QDirIterator it(demo.info.folder + "/Bilder", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            formats.insert(QFileInfo(file).suffix().toLower());
            ASSERT_TRUE(file.resize(cut.length(file.size())));
        }
        EXPECT_GE(formats.size(), 14) << QStringList(formats.values()).join(", ").toStdString();
        const int photoCds = demo.count("SELECT COUNT(*) FROM PATBILDER WHERE BILDNAMN LIKE '%.pcd' AND BILDFLIK IS NOT NULL");
        ASSERT_GT(photoCds, 0);
        const DatabaseState before = databaseState(demo);
        const ProcessResult r = demo.run(runArgs(demo, "Dicomkatalog"));
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QStringList converted = demo.logLines("SUCCEED_LOGG.TXT").filter(QRegularExpression("^Patientnr: "));
        EXPECT_EQ(converted.filter(QRegularExpression("\\.pcd \\(")).size(), cut.photoCdComplete ? photoCds : 0);
        EXPECT_EQ(converted.size() - converted.filter(QRegularExpression("\\.pcd \\(")).size(), 0) << converted.join('\n').toStdString();
        EXPECT_GT(countPrefix(demo.logLines("FAILED_LOGG.TXT"), "FAILED - Patientnr: "), 100);
        if (!cut.photoCdComplete) {
            EXPECT_EQ(databaseState(demo), before);
            EXPECT_TRUE(dicomFiles(demo.info.dicomDirFolder).isEmpty());
        }
    }
}

// The practice system deleting pictures while a run goes on: their rows vanish after the run
// selected them. Each such picture gets a FAILED line saying so, not a category lookup error.
TEST(DatabaseFaults, APictureDeletedDuringTheRunGetsALineSayingSo)
{
    DemoFixture demo;
    Storescp slow(QStringList{"--sleep-after", "1"});
    aimAtPeer(demo, slow.port(), "STORESCP");
    const int vanishing = demo.count("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR = 1002 AND BILDFLIK IS NOT NULL");
    RunningProgram run(demo, runArgs(demo, "PACS", {"--from", "1001", "--to", "1002"}));
    ASSERT_TRUE(slow.waitForLog("Received Store Request", 60000));
    demo.exec("DELETE FROM PATBILDER WHERE PATIENTNR = 1002");
    EXPECT_EQ(run.finish(120000), 1);
    const QStringList failed = demo.logLines("FAILED_LOGG.TXT");
    EXPECT_EQ(failed.filter(QRegularExpression("^FAILED - Patientnr: 1002, Bild: .* - bilden \\(LOPNR \\d+\\) finns inte "
                                               "längre i PATBILDER; den togs bort under körningen$"))
                  .size(),
              vanishing)
        << failed.join('\n').toStdString();
    EXPECT_EQ(failed.filter("Modality/SOPClass not found").size(), 0);
    EXPECT_EQ(countPrefix(demo.logLines("SUCCEED_LOGG.TXT"), "Patientnr: 1001,"), 5);
}
