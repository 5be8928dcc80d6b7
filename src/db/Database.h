#pragma once

#include "db/DatabaseError.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <memory>
#include <vector>

class QSqlQuery;

namespace b2d {

class Query;

// The program's connection to the practice database, opened from an OLE DB connection string
// (see ConnectionString.h). Errors are DatabaseError with the driver's text.
class DatabaseConnection : public QObject {
    Q_OBJECT
public:
    explicit DatabaseConnection(QObject* owner = nullptr);
    ~DatabaseConnection() override;

    // Takes effect at the next Open.
    void setConnectionString(const QString& connectionString) { m_connectionString = connectionString; }

    void Open();
    void Open(const QString& connectionString);
    // Closes every query on this connection first; an open transaction is rolled back.
    void Close();
    bool Connected() const { return m_connected; }

    // Write: the transaction takes the database's write lock at its start (waiting for other
    // writers up to the command time-out), so that no statement inside it fails on a lock
    // another writer took after it began. Deferred: locks are taken as statements need them.
    enum class Lock { Deferred, Write };
    void BeginTrans(Lock lock = Lock::Deferred);
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const { return m_inTransaction; }

    // Seconds a statement may wait (for a lock, for the server) before it fails; ADO's 30 by
    // default. Applies to statements run from now on.
    int CommandTimeout() const { return m_commandTimeout; }
    void setCommandTimeout(int seconds);

    // The database the connection stands in: the catalogue on a server, the file for SQLite.
    QString DefaultDatabase() const;

    // Runs one statement without a result; returns the rows it affected.
    int Execute(const QString& sql);

    // True when the database behind the connection is SQLite (directly or through ODBC): SQL
    // texts then go through the SQL Server shims.
    bool isSqlite() const { return m_sqlite; }
    // True for QSQLITE, where SQLite's own handle is reachable.
    bool isNativeSqlite() const { return m_nativeSqlite; }
    QSqlDatabase database() const;

Q_SIGNALS:
    void AfterConnect();
    void AfterDisconnect();

private:
    friend class Query;
    void attach(Query* query);
    void detach(Query* query);
    void requireOpen() const;

    QString m_connectionString;
    QString m_connectionName;
    int m_commandTimeout = 30;
    bool m_connected = false;
    bool m_inTransaction = false;
    bool m_sqlite = false;
    bool m_nativeSqlite = false;
    QList<QPointer<Query>> m_queries;
};

enum class RowLocking { ltReadOnly, ltOptimistic };

enum class QueryState { dsInactive, dsBrowse, dsInsert };

// The link of a detail query to its master: whenever the master's current row changes (or it
// opens or closes), each open detail query re-opens with its parameters set from the master's
// fields of the same name.
class QueryLink : public QObject {
    Q_OBJECT
public:
    explicit QueryLink(QObject* owner = nullptr) : QObject(owner) {}
    ~QueryLink() override;
    void setDataSet(Query* dataSet);
    Query* DataSet() const { return m_dataSet; }

private:
    friend class Query;
    void notifyDetails();

    QPointer<Query> m_dataSet;
    QList<QPointer<Query>> m_details;
};

struct QueryParameter {
    QString Name;
    QVariant Value; // null until set
};

// A query over a DatabaseConnection with a client-side result: Open reads every row into memory,
// record numbers are 1-based, and moving never goes back to the database.
class Query : public QObject {
    Q_OBJECT
public:
    explicit Query(QObject* owner = nullptr);
    ~Query() override;

    DatabaseConnection* Connection() const { return m_connection; }
    void setConnection(DatabaseConnection* connection);

    void setLockType(RowLocking lockType) { m_lockType = lockType; }

    // The statement as lines; the command text is the lines joined with line breaks. Every
    // change closes the query when it is open and re-reads the parameters.
    const QStringList& SQL() const { return m_sql; }
    void setSQL(const QStringList& lines);
    void SQLClear() { setSQL({}); }
    void SQLAdd(const QString& line);
    QString CommandText() const { return m_sql.join(u'\n'); }

    // Named parameters (":NAME") of the statement, in first-use order; every use of a name
    // takes the same value.
    QList<QueryParameter>& Parameters() { return m_params; }
    QueryParameter& ParamByName(const QString& name); // throws DatabaseError for an unknown name

    void setDataSource(QueryLink* source);

    void Open();
    void Close();
    bool Active() const { return m_state != QueryState::dsInactive; }
    // Runs the statement without a result; returns the rows it affected.
    int ExecSQL();

    int RecordCount() const { return static_cast<int>(m_rowCount); }
    bool IsEmpty() const { return m_rowCount == 0; }
    // 1-based; 0 when there is no current row.
    int RecNo() const;
    void setRecNo(int recNo);
    void First();
    void Last();
    void Next();
    void Prior();
    // Eof: a move forward found no further row (also right after Last, and on an empty
    // result). Bof: the same backwards (also right after First).
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }

    bool FindField(const QString& name) const { return fieldIndex(name) >= 0; }
    // The current row's value (null QVariant for SQL NULL); throws DatabaseError when the
    // query has no such field or no current row.
    QVariant FieldByName(const QString& name) const;
    QVariant Fields(int index) const;

    // Adding a row (optimistic lock type only; the statement must read one table): Insert
    // starts an empty row, setFieldValue fills it, Post writes it and makes it the current row.
    void Insert();
    void setFieldValue(const QString& name, const QVariant& value);
    void Post();

private:
    friend class DatabaseConnection;
    friend class QueryLink;
    int fieldIndex(const QString& name) const;
    void requireConnection() const;
    void requireBrowse(const char* what) const;
    void parseParameters();
    void takeMasterValues();
    void masterChanged();
    void notifyDetails(bool swallowErrors = false);
    void connectionClosing();
    QString statementText() const;
    void readDriver(const QString& sql, const QVariantList& values);
    void readSqlite(const QString& sql, const QVariantList& values);
    std::unique_ptr<QSqlQuery> prepare(const QString& sql, const QVariantList& values) const;
    QVariantList boundValues() const;
    void moveTo(qsizetype row, bool eof, bool bof);
    QString editableTable() const;

    QPointer<DatabaseConnection> m_connection;
    RowLocking m_lockType = RowLocking::ltReadOnly;
    QStringList m_sql;
    QString m_positional;        // the command text with each :NAME turned into ?
    QStringList m_positionalNames; // the parameter name of each ?, in order
    QList<QueryParameter> m_params;
    QPointer<QueryLink> m_dataSource;       // my master
    QList<QPointer<QueryLink>> m_sources;   // the sources that show me

    QueryState m_state = QueryState::dsInactive;
    QStringList m_fieldNames;
    // Row-major; a deque grows without copying what it holds, which keeps a large result's
    // peak memory near its size.
    std::deque<QVariant> m_cells;
    qsizetype m_rowCount = 0;
    qsizetype m_row = -1;
    bool m_eof = true;
    bool m_bof = true;

    std::vector<QVariant> m_editRow;  // the row being inserted
    std::vector<bool> m_editChanged;
};

} // namespace b2d
