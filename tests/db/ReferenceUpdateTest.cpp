/*
 * Tests ReferenceUpdate against a small practice database, once per backend, with the database
 * written into a fresh temporary SQLite file for every test. Each test calls isReferenced and
 * moveReferences through the layer's connection. It then reads the results straight from the file
 * with snapshot, count or sqliteValue, so the checks do not depend on the layer being tested. A
 * moved picture is expected to get a negative DICOMBILDER number of its own patient, holding the
 * object's UID. Analysis rows and the status picture are expected to point to that number, and
 * matching finding-picture names are replaced by the UID. RecordingList collects the log lines the
 * update writes, so tests can check which lines appear with the log on or off.
 */
#include "DbTestSupport.h"

#include "db/ReferenceUpdate.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

namespace b2d {
namespace {

using test::Backend;

// Patient 1234, picture 17: analysed once (picture 18 once more), the patient's status
// picture, and named in one finding row. Patient 99 is there to show that nothing of another
// patient moves, and that DICOMBILDER numbers are counted per patient.
const char* const kSchema = R"(
CREATE TABLE KUNDER (PATIENTNR INTEGER NOT NULL PRIMARY KEY, PATSTATUS INTEGER);
CREATE TABLE PATANALYSER (PATIENTNR INTEGER NOT NULL, LOPNR INTEGER NOT NULL, BILDNR INTEGER, PRIMARY KEY (PATIENTNR, LOPNR));
CREATE TABLE DICOMBILDER (PATIENTNR INTEGER NOT NULL, LOPNR INTEGER NOT NULL, SOPINSTANCEUID VARCHAR(64) COLLATE NOCASE, PRIMARY KEY (PATIENTNR, LOPNR));
CREATE TABLE BESBILDER (PATIENTNR INTEGER NOT NULL, LOPNR INTEGER NOT NULL, BILD1 VARCHAR(255), BILD2 VARCHAR(255), BILD3 VARCHAR(255), PRIMARY KEY (PATIENTNR, LOPNR));
CREATE TABLE PATBILDER (PATIENTNR INTEGER NOT NULL, LOPNR INTEGER NOT NULL, BILDNAMN VARCHAR(255), PRIMARY KEY (PATIENTNR, LOPNR));
INSERT INTO KUNDER VALUES (1234, 17), (99, 17);
INSERT INTO PATANALYSER VALUES (1234, 1, 17), (1234, 2, 18), (1234, 3, 17), (99, 1, 17);
INSERT INTO DICOMBILDER VALUES (99, -5, '1.2.99');
INSERT INTO BESBILDER VALUES (1234, 1, 'scan_1234_17.jpg', 'scan_1234_170.jpg', 'Foto_1234_17.JPG');
INSERT INTO BESBILDER VALUES (1234, 2, 'scan_1234_18.jpg', NULL, 'scan_234_17.jpg');
INSERT INTO BESBILDER VALUES (99, 1, 'scan_1234_17.jpg', NULL, NULL);
INSERT INTO PATBILDER VALUES (1234, 17, 'scan_1234_17.jpg'), (1234, 18, 'scan_1234_18.jpg'), (99, 17, 'a.jpg');
)";

// The object UID that every test moves picture 1234.17 to; it appears verbatim in the expected
// DICOMBILDER row and in the rewritten BESBILDER columns.
const QString kUid = QStringLiteral("1.2.752.1234.17");

// Records every line the update adds and lets a test choose what active() reports; the tests
// expect deletion lines only while active() is true, but error lines either way.
class RecordingList : public SucceedList {
public:
    // Starts true in every test because the fixture is built anew per test.
    bool isActive = true;
    QStringList lines;
    bool active() const override { return isActive; }
    void addLine(const QString& line) override { lines.append(line); }
};

// Parameterised on the backend, so each test runs once through the embedded driver and once
// through ODBC, both on the same kind of SQLite file.
class ReferenceUpdateTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("praktik.db"));
        // The rows are written into the file before the layer opens it, so every test starts from
        // kSchema's rows alone.
        test::sqliteScript(file, QString::fromUtf8(kSchema));
        connection.Open(test::connectionStringFor(GetParam(), file));
    }

    // Every row of the tables this update touches, in a fixed order, read apart from the layer.
    QString snapshot() const
    {
        // Each table becomes one group_concat. ifnull turns NULL into '' or '-' because one NULL
        // operand would make the whole || chain NULL. For example, finding 1234.2 prints as
        // scan_1234_18.jpg,-,scan_234_17.jpg.
        return test::sqliteValue(
            file, QStringLiteral(
                      "SELECT (SELECT group_concat(PATIENTNR || ':' || PATSTATUS, ' ') FROM (SELECT * FROM KUNDER ORDER BY PATIENTNR))"
                      " || ' | ' || (SELECT group_concat(PATIENTNR || '.' || LOPNR || ':' || BILDNR, ' ') FROM (SELECT * FROM PATANALYSER ORDER BY PATIENTNR, LOPNR))"
                      " || ' | ' || (SELECT ifnull(group_concat(PATIENTNR || '.' || LOPNR || ':' || SOPINSTANCEUID, ' '), '') FROM (SELECT * FROM DICOMBILDER ORDER BY PATIENTNR, LOPNR))"
                      " || ' | ' || (SELECT group_concat(PATIENTNR || '.' || LOPNR || ':' || ifnull(BILD1, '-') || ',' || ifnull(BILD2, '-') || ',' || ifnull(BILD3, '-'), ' ') FROM (SELECT * FROM BESBILDER ORDER BY PATIENTNR, LOPNR))"
                      " || ' | ' || (SELECT group_concat(PATIENTNR || '.' || LOPNR, ' ') FROM (SELECT * FROM PATBILDER ORDER BY PATIENTNR, LOPNR))"));
    }

    // Converts the first value the query yields to int, so it suits COUNT(*) queries.
    int count(const QString& sql) const { return test::sqliteValue(file, sql).toInt(); }

    QTemporaryDir dir;
    QString file;
    DatabaseConnection connection;
    // Shared by every ReferenceUpdate a test builds, so lines pile up across calls until a test
    // clears them.
    RecordingList succeed;
};

TEST_P(ReferenceUpdateTest, ReferencedPictureMovesEveryReferenceToTheNewObject)
{
    B2D_SKIP_WITHOUT_SHARED_SQLITE(GetParam());
    ReferenceUpdate referenceUpdate(connection, succeed);
    // Analyses 1 and 3 and the status picture name 17, so this is true before the move and, at the
    // end, false once nothing points at 17.
    ASSERT_TRUE(referenceUpdate.isReferenced(1234, 17, true));
    EXPECT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, false, true));
    // 1234 had no DICOMBILDER row, so its new one gets -1 although patient 99 already has -5.
    // KUNDER and analyses 1 and 3 now hold -1. BILD1 and BILD3 of finding 1 become the UID, the
    // upper-case Foto_1234_17.JPG included. scan_1234_170.jpg, scan_234_17.jpg, patient 99's
    // finding and all PATBILDER rows stay.
    EXPECT_EQ(snapshot(), QStringLiteral("99:17 1234:-1"
                                         " | 99.1:17 1234.1:-1 1234.2:18 1234.3:-1"
                                         " | 99.-5:1.2.99 1234.-1:1.2.752.1234.17"
                                         " | 99.1:scan_1234_17.jpg,-,- 1234.1:1.2.752.1234.17,scan_1234_170.jpg,1.2.752.1234.17"
                                         " 1234.2:scan_1234_18.jpg,-,scan_234_17.jpg"
                                         " | 99.17 1234.17 1234.18"));
    // erase is false, so nothing is deleted and no line is logged.
    EXPECT_TRUE(succeed.lines.isEmpty());
    // The update's own transaction must be finished, not left open on the connection.
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_FALSE(referenceUpdate.isReferenced(1234, 17, true));
}

// After the first move, 1234's lowest DICOMBILDER number is -1. Picture 18 therefore gets -1 - 1 =
// -2, and analysis 2, which named 18, is repointed to it.
TEST_P(ReferenceUpdateTest, NextReferencedPictureTakesTheNextLowerNumber)
{
    ReferenceUpdate referenceUpdate(connection, succeed);
    ASSERT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, false, true));
    ASSERT_TRUE(referenceUpdate.moveReferences(1234, 18, QStringLiteral("1.2.752.1234.18"), false, true));
    EXPECT_EQ(test::sqliteValue(file, QStringLiteral("SELECT SOPINSTANCEUID FROM DICOMBILDER WHERE PATIENTNR = 1234 AND LOPNR = -2")),
              QStringLiteral("1.2.752.1234.18"));
    EXPECT_EQ(test::sqliteValue(file, QStringLiteral("SELECT BILDNR FROM PATANALYSER WHERE PATIENTNR = 1234 AND LOPNR = 2")),
              QStringLiteral("-2"));
}

TEST_P(ReferenceUpdateTest, ConvertingAPictureAgainReusesItsRow)
{
    ReferenceUpdate referenceUpdate(connection, succeed);
    ASSERT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, false, true));
    const QString once = snapshot();

    // The same run again: its references have moved already, nothing changes.
    ASSERT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, false, true));
    // Nothing refers to 17 after the first run, so the second finds nothing to move and adds no
    // DICOMBILDER row.
    EXPECT_EQ(snapshot(), once);

    // A reference to the old number made since: moved to the object's existing row.
    test::sqliteScript(file, QStringLiteral("UPDATE KUNDER SET PATSTATUS = 17 WHERE PATIENTNR = 1234;"
                                            "INSERT INTO PATANALYSER VALUES (1234, 4, 17);"));
    // New references to 17: the run must find the patient's row that already holds kUid and reuse
    // its -1 instead of taking -2.
    ASSERT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, false, true));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOMBILDER WHERE PATIENTNR = 1234")), 1);
    EXPECT_EQ(test::sqliteValue(file, QStringLiteral("SELECT PATSTATUS FROM KUNDER WHERE PATIENTNR = 1234")), QStringLiteral("-1"));
    EXPECT_EQ(test::sqliteValue(file, QStringLiteral("SELECT BILDNR FROM PATANALYSER WHERE PATIENTNR = 1234 AND LOPNR = 4")),
              QStringLiteral("-1"));
    EXPECT_TRUE(succeed.lines.isEmpty());
}

TEST_P(ReferenceUpdateTest, UnreferencedPictureOnlyChangesItsFindingPictures)
{
    B2D_SKIP_WITHOUT_SHARED_SQLITE(GetParam());
    // Status 5 and no analysis of 17, for both patients, leave the finding columns as the only
    // place naming picture 17.
    test::sqliteScript(file, QStringLiteral("UPDATE KUNDER SET PATSTATUS = 5; DELETE FROM PATANALYSER WHERE BILDNR = 17;"));
    const QString before = snapshot();
    ReferenceUpdate referenceUpdate(connection, succeed);
    ASSERT_FALSE(referenceUpdate.isReferenced(1234, 17, true));
    EXPECT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, false, true));
    QString expected = before;
    expected.replace(QStringLiteral("1234.1:scan_1234_17.jpg,scan_1234_170.jpg,Foto_1234_17.JPG"),
                     QStringLiteral("1234.1:1.2.752.1234.17,scan_1234_170.jpg,1.2.752.1234.17"));
    // Guards the replace: had the text not been found, expected would equal before, and the next
    // check could not fail.
    EXPECT_NE(expected, before);
    EXPECT_EQ(snapshot(), expected) << "no DICOMBILDER row, no analysis or status picture touched";
}

TEST_P(ReferenceUpdateTest, WithoutTheAnalysisTableOnlyTheStatusPictureCounts)
{
    ReferenceUpdate referenceUpdate(connection, succeed);
    test::sqliteScript(file, QStringLiteral("UPDATE KUNDER SET PATSTATUS = 5 WHERE PATIENTNR = 1234;"));
    // With the analysis flag false, only PATSTATUS is asked. It is 5 here, so 17 counts as
    // unreferenced although analyses 1 and 3 name it.
    EXPECT_FALSE(referenceUpdate.isReferenced(1234, 17, false)) << "analyses are not looked at";

    // The table is dropped after the ReferenceUpdate exists. A move with the flag false must not
    // touch PATANALYSER at all, or a statement on it would fail and log an error.
    test::sqliteScript(file, QStringLiteral("UPDATE KUNDER SET PATSTATUS = 17; DROP TABLE PATANALYSER;"));
    EXPECT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, false, false));
    EXPECT_TRUE(succeed.lines.isEmpty()) << succeed.lines.join(u'\n').toStdString();
    EXPECT_EQ(test::sqliteValue(file, QStringLiteral("SELECT PATSTATUS FROM KUNDER WHERE PATIENTNR = 1234")), QStringLiteral("-1"));
    // The status picture alone is enough for a DICOMBILDER row, numbered -1 as the patient's
    // first.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOMBILDER WHERE PATIENTNR = 1234 AND LOPNR = -1")), 1);
}

TEST_P(ReferenceUpdateTest, DeletesThePictureRowOnlyOnRequest)
{
    struct Case {
        bool erase;
        bool logActive;
        const char* rows;
        QStringList lines;
    };
    // Deletion follows erase alone; the log flag only decides whether the deletion line is
    // written. 1234.18 and patient 99's picture 17 stay in every case.
    const Case cases[] = {
        {false, true, "99.17 1234.17 1234.18", {}},
        {true, true, "99.17 1234.18", {QStringLiteral("Deleted picture: 1234.17")}},
        {true, false, "99.17 1234.18", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "erase " << c.erase << ", log active " << c.logActive);
        // Reset each round because an earlier round with erase true removed 1234.17.
        test::sqliteScript(file, QStringLiteral("DELETE FROM PATBILDER; INSERT INTO PATBILDER VALUES (1234, 17, 'a'), (1234, 18, 'b'), (99, 17, 'c');"));
        succeed.lines.clear();
        succeed.isActive = c.logActive;
        // Later rounds find the references already moved by the first, yet must still delete on
        // request.
        ReferenceUpdate referenceUpdate(connection, succeed);
        EXPECT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, c.erase, true));
        EXPECT_EQ(test::sqliteValue(file, QStringLiteral("SELECT group_concat(PATIENTNR || '.' || LOPNR, ' ') FROM (SELECT * FROM PATBILDER ORDER BY PATIENTNR, LOPNR)")),
                  QString::fromLatin1(c.rows));
        EXPECT_EQ(succeed.lines, c.lines);
    }
}

TEST_P(ReferenceUpdateTest, AFailingStatementLeavesTheDatabaseAsItWas)
{
    B2D_SKIP_WITHOUT_SHARED_SQLITE(GetParam());
    struct Case {
        const char* what;
        const char* trigger;
    };
    // Each trigger stops a different statement of one run. The file must come back to its earlier
    // state whether an early statement or the last one fails, so all of a run's statements must
    // share one transaction. RAISE(ROLLBACK) ends that transaction inside the driver, and the run
    // must still report failure and leave none open.
    const Case cases[] = {
        {"new DICOMBILDER row", "CREATE TRIGGER stop BEFORE INSERT ON DICOMBILDER BEGIN SELECT RAISE(ABORT, 'Spärrad tabell'); END;"},
        {"status picture", "CREATE TRIGGER stop BEFORE UPDATE ON KUNDER BEGIN SELECT RAISE(ABORT, 'Spärrad tabell'); END;"},
        {"third finding picture", "CREATE TRIGGER stop BEFORE UPDATE OF BILD3 ON BESBILDER BEGIN SELECT RAISE(ABORT, 'Spärrad tabell'); END;"},
        {"deletion, last statement", "CREATE TRIGGER stop BEFORE DELETE ON PATBILDER BEGIN SELECT RAISE(ABORT, 'Spärrad tabell'); END;"},
        {"trigger ending the transaction", "CREATE TRIGGER stop BEFORE DELETE ON PATBILDER BEGIN SELECT RAISE(ROLLBACK, 'Spärrad tabell'); END;"},
    };
    // Taken once: every failing round must leave the file exactly like this, so each round starts
    // from the same rows.
    const QString before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The SQLite ODBC driver loses track of a transaction that a trigger ended and runs
        // later statements outside any; SQL Server's drivers do not.
        if (GetParam() == Backend::Odbc && QByteArray(c.trigger).contains("ROLLBACK"))
            continue;
        test::sqliteScript(file, QString::fromUtf8(c.trigger));
        succeed.lines.clear();
        ReferenceUpdate referenceUpdate(connection, succeed);
        EXPECT_FALSE(referenceUpdate.moveReferences(1234, 17, kUid, true, true));
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(snapshot(), before);
        ASSERT_EQ(succeed.lines.size(), 1) << "no deletion line for a deletion rolled back";
        // The line names the picture as patient.number and then carries the driver's message, here
        // the trigger's text.
        const QString prefix = QStringLiteral("Error in UPDATE/DELETE! Picture: 1234.17, ");
        EXPECT_TRUE(succeed.lines[0].startsWith(prefix)) << succeed.lines[0].toStdString();
        EXPECT_TRUE(succeed.lines[0].contains(QStringLiteral("Spärrad tabell"))) << succeed.lines[0].toStdString();
        // Dropped each round so the next case can create a trigger with the same name.
        test::sqliteScript(file, QStringLiteral("DROP TRIGGER stop;"));
    }
    // The error line goes to the list even when the SUCCEED log is switched off.
    test::sqliteScript(file, QString::fromUtf8(cases[0].trigger));
    succeed.lines.clear();
    // Unlike the deletion line in DeletesThePictureRowOnlyOnRequest, which is left out while the
    // list is inactive.
    succeed.isActive = false;
    ReferenceUpdate referenceUpdate(connection, succeed);
    EXPECT_FALSE(referenceUpdate.moveReferences(1234, 17, kUid, true, true));
    EXPECT_EQ(succeed.lines.size(), 1);
    EXPECT_EQ(snapshot(), before);

    // After all that, the connection still commits a picture's changes.
    test::sqliteScript(file, QStringLiteral("DROP TRIGGER stop;"));
    succeed.lines.clear();
    // The same ReferenceUpdate now succeeds and deletes 1234.17, so failed runs leave neither the
    // object nor the connection unusable.
    EXPECT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, true, true)) << succeed.lines.join(u'\n').toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR = 1234 AND LOPNR = 17")), 0);
}

TEST_P(ReferenceUpdateTest, RefusesAnythingButAUidBeforeTouchingTheDatabase)
{
    const QString before = snapshot();
    ReferenceUpdate referenceUpdate(connection, succeed);
    // Rejected values: empty, one carrying quote characters, and '1.2.' plus 61 nines. The last is
    // 65 characters, one more than the 64 that SOPINSTANCEUID holds.
    for (const QString& uid : {QString(), QStringLiteral("1.2.3' OR '1'='1"), QStringLiteral("1.2.") + QString(61, u'9')}) {
        SCOPED_TRACE(uid.toStdString());
        succeed.lines.clear();
        EXPECT_FALSE(referenceUpdate.moveReferences(1234, 17, uid, true, true));
        EXPECT_EQ(succeed.lines,
                  QStringList{QStringLiteral("Error in UPDATE/DELETE! Picture: 1234.17, Invalid SOP instance UID \"") + uid +
                              QStringLiteral("\"")});
        // The check comes before any statement, so even with erase true nothing is deleted.
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_P(ReferenceUpdateTest, AFailureTakesBackOnlyThePicturesOwnChanges)
{
    // Only the deletion fails, after the run's other statements have been executed.
    test::sqliteScript(file, QStringLiteral("CREATE TRIGGER stop BEFORE DELETE ON PATBILDER BEGIN SELECT RAISE(ABORT, 'Spärrad'); END;"));
    // Earlier work inside a transaction still open on the connection.
    connection.BeginTrans();
    connection.Execute(QStringLiteral("INSERT INTO PATBILDER VALUES (1234, 19, 'ny.jpg')"));
    ReferenceUpdate referenceUpdate(connection, succeed);
    EXPECT_FALSE(referenceUpdate.moveReferences(1234, 17, kUid, true, true));
    // The failure also ends the caller's transaction. Yet the caller's row 1234.19 is still found
    // in the file, while nothing of the failed run is.
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR = 1234 AND LOPNR = 19")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOMBILDER WHERE PATIENTNR = 1234")), 0);

    test::sqliteScript(file, QStringLiteral("DROP TRIGGER stop;"));
    // A transaction is open when the run starts; after a successful run none is left open.
    connection.BeginTrans();
    EXPECT_TRUE(referenceUpdate.moveReferences(1234, 17, kUid, true, true));
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR = 1234 AND LOPNR = 17")), 0);
}

// Each test's name gets the backend's name as suffix, so it appears once per backend.
INSTANTIATE_TEST_SUITE_P(Backends, ReferenceUpdateTest, ::testing::Values(Backend::Embedded, Backend::Odbc),
                         [](const auto& info) { return std::string(test::backendName(info.param)); });

} // namespace
} // namespace b2d
