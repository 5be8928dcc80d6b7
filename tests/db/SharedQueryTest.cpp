/*
 * Tests RunQuery, which opens a new query on the shared query's connection and throws a
 * DatabaseError naming the statement when that fails. Each backend test writes two DICOMSERVERS
 * rows into a new SQLite file, opens it and points the fixture's shared query at that connection.
 * failureOf turns the thrown error into its text, so expected messages can be compared as strings.
 */
#include "DbTestSupport.h"

#include "common/Messages.h"
#include "db/SharedQuery.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace b2d {
namespace {

using test::Backend;

class SharedQueryTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("praktik.db"));
        // Arkiv has LOPNR 1 but SORTIX 2, so ordering by SORTIX must put PACS first.
        test::sqliteScript(file, QStringLiteral(
                                     "CREATE TABLE DICOMSERVERS (LOPNR INTEGER PRIMARY KEY, SERVERNAMN VARCHAR(40), SORTIX INTEGER);"
                                     "INSERT INTO DICOMSERVERS VALUES (2, 'PACS', 1);"
                                     "INSERT INTO DICOMSERVERS VALUES (1, 'Arkiv', 2);"));
        connection.Open(test::connectionStringFor(GetParam(), file));
        sharedQuery.setConnection(&connection);
    }

    QTemporaryDir dir;
    QString file;
    DatabaseConnection connection;
    Query sharedQuery;
};

// The text of the error RunQuery throws; empty when it throws none.
QString failureOf(const Query& shared, const QString& sql)
{
    try {
        RunQuery(shared, sql);
    } catch (const DatabaseError& e) {
        return e.text();
    }
    return {};
}

TEST_P(SharedQueryTest, OpensOnTheFirstRowInsideOneTransaction)
{
    // RunQuery starts a transaction when none is open and leaves it open; the test rolls it back
    // itself at the end.
    ASSERT_FALSE(connection.InTransaction());
    auto first = RunQuery(sharedQuery, QStringLiteral("SELECT * FROM DICOMSERVERS ORDER BY SORTIX, LOPNR"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Active());
    EXPECT_EQ(first->RecNo(), 1);
    EXPECT_EQ(first->FieldByName(QStringLiteral("SERVERNAMN")).toString(), QStringLiteral("PACS"));
    EXPECT_TRUE(connection.InTransaction());
    EXPECT_FALSE(sharedQuery.Active()) << "the shared query itself is not opened";

    // The second query runs inside the transaction that is already open.
    auto second = RunQuery(sharedQuery, QStringLiteral("SELECT COUNT(*) AS ANTAL FROM DICOMSERVERS"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->FieldByName(QStringLiteral("ANTAL")).toInt(), 2);
    EXPECT_TRUE(connection.InTransaction());
    connection.RollbackTrans();
}

TEST_P(SharedQueryTest, ThrowsAFailureWithTheStatementAndTheReason)
{
    const QString sql = QStringLiteral("SELECT * FROM DICOMDIRS ORDER BY SORTIX, LOPNR");
    // The fixed message, the statement, '!' and two carriage returns, followed by the driver's
    // reason.
    const QString prefix = QStringLiteral("Det gick inte att utföra SQL-frågan: ") + sql + QStringLiteral("!\r\r");
    const QString text = failureOf(sharedQuery, sql);
    EXPECT_TRUE(text.startsWith(prefix)) << text.toStdString();
    EXPECT_TRUE(text.mid(prefix.size()).contains(QStringLiteral("no such table: DICOMDIRS"))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedQueryTest, ::testing::Values(Backend::Embedded, Backend::Odbc),
                         [](const auto& info) { return std::string(test::backendName(info.param)); });

TEST(RunQueryWithoutConnection, ThrowsWithTheReason)
{
    Query shared;
    // Without a connection the error has the same form, with the layer's own reason in place of a
    // driver message.
    EXPECT_EQ(failureOf(shared, QStringLiteral("SELECT 1")), QStringLiteral("Det gick inte att utföra SQL-frågan: SELECT 1!\r\rThe shared query has no connection"));
}

} // namespace
} // namespace b2d
