/*
 * Runs one SQL text read-only on a new query that borrows another query's connection. A
 * transaction is begun on that connection when none is open. Any failure becomes a DatabaseError
 * that quotes the SQL and adds the reason.
 */
#include "db/SharedQuery.h"

namespace b2d {

std::unique_ptr<Query> RunQuery(const Query& sharedQuery, const QString& sql)
{
    auto query = std::make_unique<Query>();
    try {
        DatabaseConnection* connection = sharedQuery.Connection();
        if (!connection)
            throw DatabaseError(QStringLiteral("The shared query has no connection"));
        query->setConnection(connection);
        if (!connection->InTransaction())
            connection->BeginTrans();
        query->setLockType(RowLocking::ltReadOnly);
        query->setSQL({sql});
        query->Open();
        return query;
    } catch (const std::exception& e) {
        throw DatabaseError(QStringLiteral("Det gick inte att utföra SQL-frågan:") + u' ' + sql + u'!'
                            + QStringLiteral("\r\r") + errorText(e));
    }
}

} // namespace b2d
