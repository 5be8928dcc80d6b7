#include "run/RunLogs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

using namespace b2d;

// Each line is in the file as soon as it is added (a killed run loses none); the list only
// shows them and keeps itself short.
TEST(RunLogs, EachLineReachesTheFileAsItIsAddedAndTheListStaysShort)
{
    QTemporaryDir dir;
    RunLogs logs(dir.filePath("SUCCEED_LOGG.TXT"), dir.filePath("FAILED_LOGG.TXT"));
    logs.start({"Konvertering startad", logRule()});
    QStringList expected{"Konvertering startad", logRule()};
    int listAt100 = -1;
    for (int i = 1; i <= 150; ++i) {
        const QString line = QStringLiteral("Patientnr: %1, Bild: å.jpg").arg(i);
        logs.ok.add(line, true);
        expected << line;
        ASSERT_EQ(test::readAll(logs.ok.fileName()), (expected.join("\r\n") + "\r\n").toLatin1()) << i;
        const qsizetype before = logs.ok.lines().size();
        logs.flushPartial();
        if (before == 100)
            listAt100 = int(logs.ok.lines().size());
    }
    EXPECT_EQ(listAt100, 49); // 100 lines: 51 leave the list
    logs.finish({"**** KLART ****", "2026-12-11 12:00:00"});

    EXPECT_EQ(logs.ok.lines(), (QStringList{"Denna logg finns sparad i filen", "", logs.ok.fileName()}));
    expected << "" << "**** KLART ****" << "2026-12-11 12:00:00";
    EXPECT_EQ(test::readAll(logs.ok.fileName()), (expected.join("\r\n") + "\r\n").toLatin1());
    EXPECT_TRUE(test::readAll(logs.failed.fileName()).startsWith("Konvertering startad\r\n"));
    // A line added after the end is shown, not written.
    logs.ok.add("Error in UPDATE/DELETE! Picture: 1.2, later");
    EXPECT_FALSE(test::readAll(logs.ok.fileName()).contains("later"));
}

// The logs are the only record of which rows a run deleted: a new run keeps the files of the
// earlier ones under their names with the date and time they were last written.
TEST(RunLogs, ANewRunKeepsTheEarlierRunsFiles)
{
    QTemporaryDir dir;
    RunLogs logs(dir.filePath("SUCCEED_LOGG.TXT"), dir.filePath("FAILED_LOGG.TXT"));
    test::writeAll(logs.ok.fileName(), "Deleted picture: 1001.1\r\n");
    const QDateTime written(QDate(2026, 12, 1), QTime(23, 59, 58));
    {
        QFile old(logs.ok.fileName());
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        ASSERT_TRUE(old.setFileTime(written, QFileDevice::FileModificationTime));
    }
    logs.start({"run 2"});
    logs.finish({"**** KLART ****"});
    EXPECT_EQ(test::readAll(dir.filePath("SUCCEED_LOGG_2026-12-01_235958.TXT")), "Deleted picture: 1001.1\r\n");
    EXPECT_TRUE(test::readAll(logs.ok.fileName()).startsWith("run 2\r\n"));

    // Two runs within one second keep both.
    logs.start({"run 3"});
    logs.finish({"**** KLART ****"});
    logs.start({"run 4"});
    logs.finish({"**** KLART ****"});
    const QStringList kept = QDir(dir.path()).entryList({"SUCCEED_LOGG_*.TXT"});
    EXPECT_EQ(kept.size(), 3) << kept.join(", ").toStdString();
    QStringList firstLines;
    for (const QString& name : kept)
        firstLines << QString::fromLatin1(test::readAll(dir.filePath(name))).section("\r\n", 0, 0);
    firstLines.sort();
    EXPECT_EQ(firstLines, (QStringList{"Deleted picture: 1001.1", "run 2", "run 3"}));
    EXPECT_TRUE(test::readAll(logs.ok.fileName()).startsWith("run 4\r\n"));
}

TEST(RunLogs, AnInactiveLogKeepsItsListAndFile)
{
    QTemporaryDir dir;
    RunLogs logs(dir.filePath("S.TXT"), dir.filePath("F.TXT"));
    test::writeAll(logs.failed.fileName(), "from an earlier run\r\n");
    logs.failed.add("earlier line");
    logs.failed.setActive(false);
    logs.start({"header"});
    logs.flushPartial();
    logs.finish({"**** KLART ****"});
    EXPECT_EQ(logs.failed.lines(), QStringList{"earlier line"});
    EXPECT_EQ(test::readAll(logs.failed.fileName()), "from an earlier run\r\n");
}

TEST(RunLogs, AFileThatCannotBeMadeIsAnError)
{
    QTemporaryDir dir;
    RunLogs logs(dir.filePath("missing-folder/S.TXT"), dir.filePath("F.TXT"));
    EXPECT_THROW(logs.start({"header"}), std::runtime_error);
}

// A line the file refuses (here: a full disk) is reported with the file and the system's reason;
// the run asks for it after each picture and stops.
TEST(RunLogs, ALineTheFileRefusesIsReportedNamingTheFileAndTheReason)
{
    B2D_SKIP_ON_WINDOWS("the full disk here is Linux's /dev/full");
    QTemporaryDir dir;
    const QString okFile = dir.filePath("S.TXT");
    ASSERT_TRUE(QFile::link("/dev/full", okFile));
    RunLogs logs(okFile, dir.filePath("F.TXT"));
    logs.start({"header"});
    EXPECT_EQ(logs.writeFailure(), "Kan inte skriva loggfilen " + okFile + ": " + QString::fromLocal8Bit(std::strerror(ENOSPC)));
    logs.failed.add("still written");
    EXPECT_TRUE(test::readAll(logs.failed.fileName()).contains("still written"));
    EXPECT_EQ(logs.ok.lines(), QStringList{"header"}); // the list keeps it
}
