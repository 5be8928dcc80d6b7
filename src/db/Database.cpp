/*
 * Wraps Qt SQL connections and fully loaded result sets. DatabaseConnection owns one named
 * QSqlDatabase, opened from a translated connection string either directly on SQLite or over ODBC,
 * and handles transactions and a command time-out. It tracks attached queries, so closing it
 * closes them. Query rewrites :NAME parameters as positional marks and reads a whole result into a
 * flat cell deque, offering row navigation and single-table inserts. QueryLink joins a master
 * query to detail queries, which close and re-open with parameter values from the master's current
 * row whenever the master opens, closes or moves. Failures raise DatabaseError, flagged as busy
 * for lock and deadlock conditions.
 */
#include "db/Database.h"

#include "db/ConnectionString.h"
#include "db/SqlServerDialect.h"
#include "db/StatementMeter.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QTime>

#include <sqlite3.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <deque>
#include <cstring>

namespace b2d {

namespace {

QString errorText(const QSqlError& e)
{
    // Database text is preferred over driver text; when both are blank a fixed message is used.
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    if (t.isEmpty())
        t = QStringLiteral("Unknown database error");
    return t;
}

// SQLite's busy and locked codes, SQL Server's deadlock victim (1205) and lock time-out (1222),
// and the SQL states ODBC drivers give for them.
bool isBusyError(const QSqlError& e)
{
    // A native code counts when it equals one of these or starts or ends with one after a space,
    // so "1205 40001" matches.
    static const QStringList codes = {QStringLiteral("5"),     QStringLiteral("6"),    QStringLiteral("1205"),
                                      QStringLiteral("1222"),  QStringLiteral("40001"), QStringLiteral("HYT00")};
    const QString native = e.nativeErrorCode().trimmed();
    for (const QString& code : codes)
        if (native == code || native.startsWith(code + u' ') || native.endsWith(u' ' + code))
            return true;
    // When no code matches, the message text is searched for lock and deadlock phrases.
    const QString text = e.databaseText() + u' ' + e.driverText();
    return text.contains(QLatin1String("database is locked"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("database table is locked"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("deadlock"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("lock request time out"), Qt::CaseInsensitive);
}

DatabaseError databaseError(const QSqlError& e)
{
    // The busy flag lets a caller tell a retryable lock conflict from other failures.
    return DatabaseError(errorText(e), isBusyError(e));
}

DatabaseError sqliteError(sqlite3* db)
{
    // Masking keeps only the primary result code, so extended codes count as well: 517 & 0xff is
    // 5, SQLITE_BUSY.
    const int code = sqlite3_errcode(db) & 0xff;
    return DatabaseError(QString::fromUtf8(sqlite3_errmsg(db)), code == SQLITE_BUSY || code == SQLITE_LOCKED);
}

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    const QVariant v = db.driver()->handle();
    // The type name shows whether the driver's handle is a SQLite connection; any other driver
    // gives null.
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3* const*>(v.constData());
    return nullptr;
}

SQLHANDLE odbcHandle(const QSqlDatabase& db)
{
    // Qt's ODBC driver hands out its connection handle as a void*.
    if (db.driverName() != QLatin1String("QODBC"))
        return nullptr;
    const QVariant v = db.driver()->handle();
    // The handle is accepted under either type name the driver may report.
    if (v.isValid() && (qstrcmp(v.typeName(), "SQLHANDLE") == 0 || qstrcmp(v.typeName(), "void*") == 0))
        return *static_cast<const SQLHANDLE*>(v.constData());
    return nullptr;
}

// Qt's ODBC driver talks to the driver manager in UTF-16, so do we.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

QString odbcInfo(SQLHANDLE dbc, SQLUSMALLINT what)
{
    SQLWCHAR buffer[256] = {};
    SQLSMALLINT length = 0;
    // The length given is one character short of the zeroed buffer, so the text stays terminated
    // even when truncated. A null handle or a failed call gives empty.
    if (!dbc || !SQL_SUCCEEDED(SQLGetInfoW(dbc, what, buffer, sizeof buffer - sizeof(SQLWCHAR), &length)))
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer));
}

// Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS[.fff]" (space or T), as SQLite
// keeps dates in text; anything else gives an invalid QDateTime.
QDateTime parseSqliteDateTime(const char* s, qsizetype size)
{
    // num reads exactly digits decimal digits starting at at; it fails when they run past the end
    // or include a non-digit.
    auto num = [&](qsizetype at, int digits, int& out) {
        if (at + digits > size)
            return false;
        int v = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = s[at + i];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
    // The first ten characters must be digits and dashes in the date layout; anything shorter is
    // invalid.
    if (size < 10 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d))
        return {};
    if (size > 10) {
        // Hour and minute must both be present; a date followed only by an hour is invalid.
        if ((s[10] != ' ' && s[10] != 'T') || !num(11, 2, h) || size < 16 || s[13] != ':' || !num(14, 2, mi))
            return {};
        if (size > 16) {
            if (s[16] != ':' || !num(17, 2, sec))
                return {};
            if (size > 19) {
                if (s[19] != '.')
                    return {};
                qsizetype i = 20;
                // Fraction digits are weighted 100, 10, 1 and then 0: ".5" gives 500 ms, ".1234"
                // gives 123 ms, and a bare "." gives 0.
                int scale = 100;
                for (; i < size && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
                    ms += (s[i] - '0') * scale;
                // Any trailing character, such as a time-zone letter, makes the text invalid.
                if (i != size)
                    return {};
            }
        }
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    // QDate and QTime reject impossible values such as month 13 or minute 60.
    if (!date.isValid() || !time.isValid())
        return {};
    // The result is local time; the text carries no zone.
    return QDateTime(date, time);
}

// The type a column's values take, from its declared type, as SQL Server's would arrive:
// SQLite keeps dates as text, and a NULL still has its column's type.
QMetaType sqliteColumnType(const char* declared)
{
    if (!declared)
        return QMetaType::fromType<QString>();
    const QByteArray t = QByteArray(declared).toUpper();
    // The declared type is searched for substrings in this order: "BIGINT" gives integer,
    // "VARBINARY" gives bytes, "DECIMAL" gives double, and "VARCHAR" falls through to text.
    if (t.contains("DATE") || t.contains("TIME"))
        return QMetaType::fromType<QDateTime>();
    if (t.contains("INT"))
        return QMetaType::fromType<qlonglong>();
    if (t.contains("REAL") || t.contains("FLOA") || t.contains("DOUB") || t.contains("NUMERIC") || t.contains("DECIMAL"))
        return QMetaType::fromType<double>();
    if (t.contains("BLOB") || t.contains("BINARY"))
        return QMetaType::fromType<QByteArray>();
    return QMetaType::fromType<QString>();
}

QVariant sqliteParameter(const QVariant& v)
{
    // A null passes through unchanged and keeps its type.
    if (v.isNull())
        return v;
    switch (v.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // Milliseconds are written only when nonzero, matching the forms parseSqliteDateTime reads
        // back.
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                            : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    default:
        return v;
    }
}

bool isString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

// The atomic counter gives each connection its own Qt connection name, even when connections are
// made on several threads.
std::atomic<int> connectionCounter{0};

} // namespace

DatabaseConnection::DatabaseConnection(QObject* owner)
    : QObject(owner),
      m_connectionName(QStringLiteral("b2d-connection-%1").arg(++connectionCounter))
{
}

DatabaseConnection::~DatabaseConnection()
{
    // Anything Close throws is swallowed, because a destructor must not throw.
    try {
        Close();
    } catch (...) {
        // Nothing more can be done for a connection that is going away.
    }
    // Queries that outlive the connection drop their pointer to it, so their own destructors do
    // not detach from a destroyed object.
    for (const auto& q : std::as_const(m_queries)) {
        if (q)
            q->m_connection = nullptr;
    }
}

QSqlDatabase DatabaseConnection::database() const
{
    // false: the named connection is looked up without being opened.
    return QSqlDatabase::database(m_connectionName, false);
}

void DatabaseConnection::Open(const QString& connectionString)
{
    setConnectionString(connectionString);
    Open();
}

void DatabaseConnection::Open()
{
    if (m_connected)
        return;
    const DriverConnection target = translateConnectionString(m_connectionString);
    // SQLite connections made inside the ODBC driver are only reachable this way.
    registerSqlServerShimsForNewConnections();

    const bool native = target.qtDriver == QLatin1String("QSQLITE");
    // The file must already exist, since opening a missing SQLite file would create an empty
    // database.
    if (native && !QFileInfo(target.databaseName).isFile())
        throw DatabaseError(QStringLiteral("The database file \"%1\" does not exist").arg(target.databaseName));

    QString failure;
    {
        // db is scoped to this block so that no copy is alive when removeDatabase runs below.
        QSqlDatabase db = QSqlDatabase::addDatabase(target.qtDriver, m_connectionName);
        if (!db.isValid()) {
            failure = QStringLiteral("The database driver %1 is not available").arg(target.qtDriver);
        } else {
            db.setDatabaseName(target.databaseName);
            if (!db.open()) {
                failure = errorText(db.lastError());
            } else if (native) {
                sqlite3* handle = sqliteHandle(db);
                // A missing handle or a failed registration closes the database, and Open throws
                // below.
                if (!handle || registerSqlServerShims(handle) != SQLITE_OK)
                    failure = QStringLiteral("The SQL Server shims could not be set up on SQLite");
                // Set even on failure; the failure branch resets it.
                m_sqlite = true;
            } else {
                // Over ODBC, the DBMS name tells whether a SQLite engine sits behind the driver;
                // statementText relies on this.
                m_sqlite = odbcInfo(odbcHandle(db), SQL_DBMS_NAME)
                               .contains(QStringLiteral("SQLite"), Qt::CaseInsensitive);
            }
            if (!failure.isEmpty())
                db.close();
        }
    }
    if (!failure.isEmpty()) {
        // Removing the name lets a later Open add it again.
        QSqlDatabase::removeDatabase(m_connectionName);
        m_sqlite = false;
        throw DatabaseError(failure);
    }
    m_nativeSqlite = native;
    m_connected = true;
    // Reapplies the stored time-out, because the SQLite busy handler can be set only once a handle
    // exists.
    setCommandTimeout(m_commandTimeout);
    Q_EMIT AfterConnect();
}

void DatabaseConnection::Close()
{
    if (!m_connected)
        return;
    // Marked closed first, so that no detail query re-opens while its master closes.
    m_connected = false;
    // Attached queries close, and notify their details, while m_connected is already false.
    for (const auto& q : std::as_const(m_queries)) {
        if (q)
            q->connectionClosing();
    }
    {
        QSqlDatabase db = database();
        // An open transaction is rolled back before the close.
        if (m_inTransaction)
            db.rollback();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_inTransaction = false;
    m_sqlite = m_nativeSqlite = false;
    Q_EMIT AfterDisconnect();
}

void DatabaseConnection::requireOpen() const
{
    if (!m_connected)
        throw DatabaseError(QStringLiteral("The database connection is not open"));
}

void DatabaseConnection::setCommandTimeout(int seconds)
{
    // Negative values become 0. The value is kept while closed; SQLite applies it as a busy wait
    // in ms (30 gives 30000), and ODBC statements apply it in prepare.
    m_commandTimeout = std::max(0, seconds);
    if (m_connected && m_nativeSqlite) {
        // SQLite has no server to wait for, only locks held by other connections.
        if (sqlite3* handle = sqliteHandle(database()))
            sqlite3_busy_timeout(handle, m_commandTimeout * 1000);
    }
}

void DatabaseConnection::BeginTrans(Lock lock)
{
    requireOpen();
    if (m_inTransaction)
        throw DatabaseError(QStringLiteral("The connection is already in a transaction"));
    QSqlDatabase db = database();
    // Read transactions, and every transaction not on native SQLite, use the driver's ordinary
    // begin.
    if (lock == Lock::Write && m_nativeSqlite) {
        // A deferred transaction that reads first fails at once when it comes to write while
        // another connection writes: SQLite cannot wait there without risking a deadlock.
        QSqlQuery begin(db);
        StatementMeter::sending();
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw databaseError(begin.lastError());
        m_inTransaction = true;
        return;
    }
    StatementMeter::sending();
    if (!db.transaction())
        throw databaseError(db.lastError());
    m_inTransaction = true;
}

void DatabaseConnection::CommitTrans()
{
    requireOpen();
    if (!m_inTransaction)
        throw DatabaseError(QStringLiteral("No transaction is open"));
    QSqlDatabase db = database();
    // A failed commit leaves the transaction open, for the caller to roll back.
    StatementMeter::sending();
    if (!db.commit())
        throw databaseError(db.lastError());
    // The flag is cleared only after a successful commit.
    m_inTransaction = false;
}

void DatabaseConnection::RollbackTrans()
{
    requireOpen();
    if (!m_inTransaction)
        throw DatabaseError(QStringLiteral("No transaction is open"));
    QSqlDatabase db = database();
    // Cleared before the rollback, so even a failed rollback leaves the connection outside a
    // transaction.
    m_inTransaction = false;
    StatementMeter::sending();
    if (!db.rollback())
        throw databaseError(db.lastError());
}

QString DatabaseConnection::DefaultDatabase() const
{
    if (!m_connected)
        return {};
    const QSqlDatabase db = database();
    // On native SQLite the database name is the file path.
    if (m_nativeSqlite)
        return db.databaseName();
    if (SQLHANDLE dbc = odbcHandle(db)) {
        SQLWCHAR buffer[512] = {};
        SQLINTEGER length = 0;
        // Over ODBC the current catalog is asked for; a failure gives empty.
        if (SQL_SUCCEEDED(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, buffer,
                                             sizeof buffer - sizeof(SQLWCHAR), &length)))
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer));
    }
    return {};
}

int DatabaseConnection::Execute(const QString& sql)
{
    // The temporary query attaches to this connection and detaches again when it is destroyed; any
    // :NAME in sql is left without a value.
    Query query;
    query.setConnection(this);
    query.SQLAdd(sql);
    return query.ExecSQL();
}

void DatabaseConnection::attach(Query* query)
{
    // Entries that have gone null are dropped first, and a query is listed only once.
    m_queries.removeAll(nullptr);
    if (!m_queries.contains(query))
        m_queries.append(query);
}

void DatabaseConnection::detach(Query* query)
{
    m_queries.removeAll(query);
    m_queries.removeAll(nullptr);
}

QueryLink::~QueryLink()
{
    // Details still pointing here lose their source, so they do not reach a destroyed link.
    for (const auto& d : std::as_const(m_details)) {
        if (d && d->m_dataSource == this)
            d->m_dataSource = nullptr;
    }
}

void QueryLink::setDataSet(Query* dataSet)
{
    // Re-setting the same dataset does nothing and does not notify details.
    if (m_dataSet == dataSet)
        return;
    if (m_dataSet)
        m_dataSet->m_sources.removeAll(this);
    m_dataSet = dataSet;
    if (dataSet)
        dataSet->m_sources.append(this);
    // Details re-open against the new master, or against none.
    notifyDetails();
}

void QueryLink::notifyDetails()
{
    m_details.removeAll(nullptr);
    // A copy is iterated because re-opening a detail can change m_details.
    const auto details = m_details;
    for (const auto& d : details) {
        if (d)
            d->masterChanged();
    }
}

Query::Query(QObject* owner) : QObject(owner) {}

Query::~Query()
{
    // The destructor unlinks from the connection, the master link and every link naming this query
    // as dataset.
    if (m_connection)
        m_connection->detach(this);
    if (m_dataSource)
        m_dataSource->m_details.removeAll(this);
    for (const auto& s : std::as_const(m_sources)) {
        if (s && s->m_dataSet == this)
            s->m_dataSet = nullptr;
    }
}

void Query::setConnection(DatabaseConnection* connection)
{
    if (m_connection == connection)
        return;
    // Cached rows belong to the old connection, so the query closes before switching.
    Close();
    if (m_connection)
        m_connection->detach(this);
    m_connection = connection;
    if (connection)
        connection->attach(this);
}

void Query::setSQL(const QStringList& lines)
{
    Close();
    // New text clears every parameter and its value; parseParameters rebuilds the list from the
    // whole text.
    m_sql = lines;
    parseParameters();
}

void Query::SQLAdd(const QString& line)
{
    // The copy goes through setSQL, so parameters are parsed again over all the lines.
    QStringList lines = m_sql;
    lines.append(line);
    setSQL(lines);
}

// Turns each :NAME outside literals, quoted names and comments into a positional ?.
void Query::parseParameters()
{
    // For example, "WHERE A = :ID AND B = ':X'" becomes "WHERE A = ? AND B = ':X'" with one
    // parameter, ID.
    const QString text = CommandText();
    m_positional.clear();
    m_positionalNames.clear();
    m_params.clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto isNameStart = [](QChar c) { return c.isLetter() || c == u'_'; };
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    while (i < n) {
        const QChar c = text.at(i);
        // Quoted spans are copied as they are. A doubled quote inside '' or "" stays inside, while
        // a bracketed name ends at its first "]".
        if (c == u'\'' || c == u'"' || c == u'[') {
            const QChar end = c == u'[' ? QChar(u']') : c;
            qsizetype j = i + 1;
            while (j < n) {
                if (text.at(j) == end) {
                    if (end != u']' && j + 1 < n && text.at(j + 1) == end) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated quote runs to the end of the text.
            j = std::min(j + 1, n);
            m_positional += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == u'-' && i + 1 < n && text.at(i + 1) == u'-') {
            // A line comment runs up to the newline, which is copied on the next pass.
            qsizetype j = text.indexOf(u'\n', i);
            j = j < 0 ? n : j;
            m_positional += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
            qsizetype j = text.indexOf(QStringLiteral("*/"), i + 2);
            // An unterminated block comment runs to the end of the text.
            j = j < 0 ? n : j + 2;
            m_positional += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == u':' && i + 1 < n && text.at(i + 1) == u':') {
            // "::" is copied as is and never starts a parameter.
            m_positional += QStringLiteral("::");
            i += 2;
        } else if (c == u':' && i + 1 < n && isNameStart(text.at(i + 1))) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(text.at(j)))
                ++j;
            const QString name = text.mid(i + 1, j - i - 1);
            // Every occurrence gets its own "?", but a repeated name keeps one case-insensitive
            // entry: ":ID" and ":id" make two marks bound to one value.
            m_positional += u'?';
            m_positionalNames.append(name);
            bool known = false;
            for (const auto& p : std::as_const(m_params))
                known = known || p.Name.compare(name, Qt::CaseInsensitive) == 0;
            if (!known)
                m_params.append({name, QVariant()});
            i = j;
        } else {
            m_positional += c;
            ++i;
        }
    }
}

QueryParameter& Query::ParamByName(const QString& name)
{
    for (auto& p : m_params) {
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    }
    // An unknown name throws rather than adding a parameter.
    throw DatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}

QVariantList Query::boundValues() const
{
    QVariantList values;
    values.reserve(m_positionalNames.size());
    // Gives one value per mark, in text order; each name is found because parseParameters listed
    // it.
    for (const QString& name : m_positionalNames) {
        for (const auto& p : m_params) {
            if (p.Name.compare(name, Qt::CaseInsensitive) == 0) {
                values.append(p.Value);
                break;
            }
        }
    }
    return values;
}

void Query::setDataSource(QueryLink* source)
{
    if (m_dataSource == source)
        return;
    if (m_dataSource)
        m_dataSource->m_details.removeAll(this);
    m_dataSource = source;
    if (source)
        source->m_details.append(this);
}

void Query::notifyDetails(bool swallowErrors)
{
    m_sources.removeAll(nullptr);
    const auto sources = m_sources;
    for (const auto& s : sources) {
        if (!s)
            continue;
        // swallowErrors is set while closing: a detail that fails to re-open must not make Close
        // throw.
        if (!swallowErrors) {
            s->notifyDetails();
            continue;
        }
        try {
            s->notifyDetails();
        } catch (const DatabaseError&) {
            // Closing cannot fail; a detail that cannot re-open stays closed.
        }
    }
}

void Query::takeMasterValues()
{
    if (!m_dataSource || !m_dataSource->DataSet())
        return;
    const Query* master = m_dataSource->DataSet();
    for (auto& p : m_params) {
        // Parameters are matched to master fields by name, ignoring case; a parameter with no such
        // field keeps its own value.
        const int index = master->fieldIndex(p.Name);
        if (index < 0)
            continue;
        // A closed or empty master supplies null.
        p.Value = master->Active() && !master->IsEmpty() ? master->Fields(index) : QVariant();
    }
}

void Query::masterChanged()
{
    // Only active details follow the master; closed ones stay closed.
    if (!Active())
        return;
    Close();
    try {
        Open();
    } catch (...) {
        // The detail stays closed; its own details follow it.
        notifyDetails(true);
        throw;
    }
}

void Query::connectionClosing()
{
    Close();
}

void Query::requireConnection() const
{
    if (!m_connection)
        throw DatabaseError(QStringLiteral("The query has no connection"));
    m_connection->requireOpen();
    // SQL that is blank once joined counts as none.
    if (m_sql.join(QString()).trimmed().isEmpty())
        throw DatabaseError(QStringLiteral("The query has no SQL text"));
}

QString Query::statementText() const
{
    // On SQLite connections the text passes through unwrapParenthesisedCompound; elsewhere it is
    // sent as parsed.
    return m_connection && m_connection->isSqlite() ? unwrapParenthesisedCompound(m_positional)
                                                    : m_positional;
}

std::unique_ptr<QSqlQuery> Query::prepare(const QString& sql, const QVariantList& values) const
{
    auto q = std::make_unique<QSqlQuery>(m_connection->database());
    // Forward-only: the rows are read once, in order.
    q->setForwardOnly(true);
    if (!q->prepare(sql))
        throw databaseError(q->lastError());
    // Over ODBC the time-out is set on each statement handle; 0 means no limit.
    if (!m_connection->isNativeSqlite()) {
        // A driver that does not know the attribute keeps its own time-out.
        const QVariant h = q->result()->handle();
        if (h.isValid() && (qstrcmp(h.typeName(), "SQLHANDLE") == 0 || qstrcmp(h.typeName(), "void*") == 0)) {
            if (SQLHANDLE stmt = *static_cast<const SQLHANDLE*>(h.constData()))
                SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                               reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_connection->CommandTimeout())), 0);
        }
    }
    const bool native = m_connection->isNativeSqlite();
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values.at(i);
        // Native SQLite receives dates as text. Elsewhere an unset value is bound as a null
        // string, so the driver still has a type.
        if (native)
            q->bindValue(i, sqliteParameter(v));
        else if (!v.isValid())
            q->bindValue(i, QVariant(QMetaType::fromType<QString>()));
        else
            q->bindValue(i, v);
    }
    StatementMeter::sending();
    if (!q->exec())
        throw databaseError(q->lastError());
    return q;
}

void Query::Open()
{
    if (Active())
        return;
    requireConnection();
    // Master values are taken first, so a detail's parameters reflect the master's current row.
    takeMasterValues();
    const QString sql = statementText();
    if (m_connection->isNativeSqlite())
        readSqlite(sql, boundValues());
    else
        readDriver(sql, boundValues());
    // The cursor rests on the first row with BOF set; EOF is set only when the result is empty.
    m_row = m_rowCount > 0 ? 0 : -1;
    m_bof = true;
    m_eof = m_rowCount == 0;
    m_state = QueryState::dsBrowse;
    // This query's own details open for its first row.
    notifyDetails();
}

void Query::readDriver(const QString& sql, const QVariantList& values)
{
    std::unique_ptr<QSqlQuery> q = prepare(sql, values);
    // A statement without a result set is refused here, as it is on the SQLite path.
    if (!q->isSelect())
        throw DatabaseError(QStringLiteral("The statement returns no rows"));
    const QSqlRecord record = q->record();
    const int columns = record.count();
    QStringList names;
    for (int i = 0; i < columns; ++i)
        names.append(record.fieldName(i));
    std::deque<QVariant> cells;
    qsizetype rows = 0;
    while (q->next()) {
        for (int i = 0; i < columns; ++i) {
            QVariant v = q->value(i);
            // The cell directly above is at (rows - 1) * columns + i. An equal text reuses that
            // QVariant, so both share one QString.
            if (rows > 0 && isString(v) && !v.isNull()) {
                // Texts often repeat from row to row (folders, categories): share them.
                const QVariant& above = cells[static_cast<size_t>((rows - 1) * columns + i)];
                if (isString(above) &&
                    *static_cast<const QString*>(above.constData()) == *static_cast<const QString*>(v.constData()))
                    v = above;
            }
            cells.push_back(std::move(v));
        }
        ++rows;
    }
    // A fetch error throws with the fields untouched; the partial rows are discarded.
    if (q->lastError().isValid())
        throw databaseError(q->lastError());
    q->finish();
    // The query's data is replaced only after every row was read.
    m_fieldNames = names;
    m_cells = std::move(cells);
    m_rowCount = rows;
}

namespace {

// Owns one SQLite statement.
struct SqliteStatement {
    sqlite3_stmt* stmt = nullptr;
    // Finalizing a null statement is a no-op, so a failed prepare is covered too.
    ~SqliteStatement() { sqlite3_finalize(stmt); }
};

// Binds the parameter at index (from 1) as SQLite's own type for the value; SQLite's result code.
int bindSqliteValue(sqlite3_stmt* stmt, int index, const QVariant& value)
{
    const QVariant v = sqliteParameter(value);
    if (v.isNull())
        return sqlite3_bind_null(stmt, index);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Bools and every integer type are stored as 64-bit integers.
        return sqlite3_bind_int64(stmt, index, v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(stmt, index, v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because b is destroyed on return.
        return sqlite3_bind_blob64(stmt, index, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
    }
    default: {
        const QByteArray t = v.toString().toUtf8();
        // Strings, dates already formatted by sqliteParameter and every other type are bound as
        // UTF-8 text.
        return sqlite3_bind_text64(stmt, index, t.constData(), static_cast<sqlite3_uint64>(t.size()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
    }
}

// The whole result of a prepared statement, read into cells row by row. A null keeps its
// column's declared type; texts of date columns become dates.
class SqliteRows {
public:
    explicit SqliteRows(sqlite3_stmt* stmt) : m_stmt(stmt), m_columns(sqlite3_column_count(stmt))
    {
        for (int i = 0; i < m_columns; ++i) {
            names.append(QString::fromUtf8(sqlite3_column_name(stmt, i)));
            m_types.push_back(sqliteColumnType(sqlite3_column_decltype(stmt, i)));
        }
        // One previous text per column, all empty at the start.
        m_lastText.resize(static_cast<size_t>(m_columns));
    }

    // Steps through every row; SQLite's last result code, SQLITE_DONE when all were read.
    int readAll()
    {
        int rc;
        while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
            for (int i = 0; i < m_columns; ++i)
                readCell(i);
            ++rows;
        }
        return rc;
    }

    QStringList names;
    std::deque<QVariant> cells;
    qsizetype rows = 0;

private:
    void readCell(int i)
    {
        switch (sqlite3_column_type(m_stmt, i)) {
        case SQLITE_NULL:
            // A NULL keeps its column's declared type: a NULL in a DATETIME column gives a null
            // QDateTime.
            cells.emplace_back(m_types[static_cast<size_t>(i)]);
            break;
        case SQLITE_INTEGER:
            cells.emplace_back(static_cast<qlonglong>(sqlite3_column_int64(m_stmt, i)));
            break;
        case SQLITE_FLOAT:
            cells.emplace_back(sqlite3_column_double(m_stmt, i));
            break;
        case SQLITE_BLOB: {
            const char* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, i));
            cells.emplace_back(QByteArray(data, sqlite3_column_bytes(m_stmt, i)));
            break;
        }
        default: {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
            const int size = sqlite3_column_bytes(m_stmt, i);
            // Text in a date column is parsed; text in any other column stays text.
            if (m_types[static_cast<size_t>(i)] == QMetaType::fromType<QDateTime>())
                readDateTime(text, size);
            else
                readText(i, text, size);
            break;
        }
        }
    }

    // Pictures share their dates (one per visit), and making a local QDateTime is the dearest
    // step of reading a row: each distinct text is made once.
    void readDateTime(const char* text, int size)
    {
        // fromRawData looks the text up without copying it; the key is copied on insert, since
        // text is valid only until the next step.
        const QByteArray key = QByteArray::fromRawData(text, size);
        auto found = m_dateCache.constFind(key);
        if (found == m_dateCache.cend()) {
            const QDateTime dt = parseSqliteDateTime(text, size);
            // Date text that cannot be parsed is kept as a QString.
            const QVariant v = dt.isValid() ? QVariant(dt) : QVariant(QString::fromUtf8(text, size));
            // Past 100000 distinct texts the cache is emptied, which bounds its memory.
            if (m_dateCache.size() > 100000)
                m_dateCache.clear();
            found = m_dateCache.insert(QByteArray(text, size), v);
        }
        cells.push_back(found.value());
    }

    // A text equal to the one above it in its column shares that QString.
    void readText(int i, const char* text, int size)
    {
        const size_t above = static_cast<size_t>((rows - 1) * m_columns + i);
        QByteArray& last = m_lastText[static_cast<size_t>(i)];
        if (rows > 0 && last.size() == size && std::memcmp(last.constData(), text, static_cast<size_t>(size)) == 0 &&
            isString(cells[above])) {
            cells.push_back(cells[above]);
        } else {
            // Only a newly made text updates last.
            last = QByteArray(text, size);
            cells.emplace_back(QString::fromUtf8(text, size));
        }
    }

    sqlite3_stmt* m_stmt;
    int m_columns;
    std::vector<QMetaType> m_types;
    // The previous row's text of each column.
    std::vector<QByteArray> m_lastText;
    QHash<QByteArray, QVariant> m_dateCache;
};

} // namespace

// The embedded database is read with SQLite's own calls on the driver's connection: the
// whole result goes into memory, and this is where a large selection spends its time.
void Query::readSqlite(const QString& sql, const QVariantList& values)
{
    // The driver's own SQLite handle is used, so this read shares the connection and its
    // transactions.
    sqlite3* db = sqliteHandle(m_connection->database());
    if (!db)
        throw DatabaseError(QStringLiteral("The SQLite connection is not available"));
    SqliteStatement s;
    StatementMeter::sending();
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &s.stmt, nullptr) != SQLITE_OK)
        throw sqliteError(db);
    // sqlite3_prepare_v2 yields no statement for empty or comment-only text; such text, and
    // statements without columns, are refused.
    if (!s.stmt || sqlite3_column_count(s.stmt) == 0)
        throw DatabaseError(QStringLiteral("The statement returns no rows"));
    // SQLite numbers its parameters from 1.
    for (int i = 0; i < values.size(); ++i)
        if (bindSqliteValue(s.stmt, i + 1, values.at(i)) != SQLITE_OK)
            throw sqliteError(db);

    SqliteRows result(s.stmt);
    // Any end other than SQLITE_DONE, a busy error included, throws, and s finalizes the
    // statement.
    if (result.readAll() != SQLITE_DONE)
        throw sqliteError(db);
    m_fieldNames = result.names;
    m_cells = std::move(result.cells);
    m_rowCount = result.rows;
}

void Query::Close()
{
    if (!Active())
        return;
    // Marked inactive before notifying, so active details re-open with null master values.
    m_state = QueryState::dsInactive;
    // Assigning an empty deque frees the cells.
    m_cells = {};
    m_editRow.clear();
    m_rowCount = 0;
    m_row = -1;
    m_eof = m_bof = true;
    notifyDetails(true);
}

int Query::ExecSQL()
{
    requireConnection();
    std::unique_ptr<QSqlQuery> q = prepare(statementText(), boundValues());
    // numRowsAffected is -1 when the driver cannot tell.
    const int affected = q->numRowsAffected();
    q->finish();
    return affected;
}

int Query::fieldIndex(const QString& name) const
{
    // Linear search ignoring case; with duplicate names the first column wins.
    for (int i = 0; i < m_fieldNames.size(); ++i) {
        if (m_fieldNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant Query::FieldByName(const QString& name) const
{
    if (!Active())
        throw DatabaseError(QStringLiteral("Cannot read field '%1' of a closed query").arg(name));
    const int index = fieldIndex(name);
    if (index < 0)
        throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return Fields(index);
}

QVariant Query::Fields(int index) const
{
    if (!Active() || index < 0 || index >= m_fieldNames.size())
        throw DatabaseError(QStringLiteral("Field index %1 out of range").arg(index));
    // While inserting, fields are read from the pending row.
    if (m_state == QueryState::dsInsert)
        return m_editRow[static_cast<size_t>(index)];
    // An empty result has its fields, all null.
    return m_row < 0 ? QVariant() : m_cells[static_cast<size_t>(m_row * m_fieldNames.size() + index)];
}

int Query::RecNo() const
{
    // Record numbers count from 1; a closed or empty query gives 0.
    if (!Active() || m_row < 0)
        return 0;
    return static_cast<int>(m_row + 1);
}

void Query::requireBrowse(const char* what) const
{
    if (!Active())
        throw DatabaseError(QStringLiteral("Cannot %1 a closed query").arg(QLatin1String(what)));
}

void Query::moveTo(qsizetype row, bool eof, bool bof)
{
    // Moving away from an inserted row saves it first.
    if (m_state == QueryState::dsInsert)
        Post();
    // Details are notified only when the row changes, so Next on the last row does not re-open
    // them.
    const bool changed = row != m_row;
    m_row = row;
    m_eof = eof;
    m_bof = bof;
    if (changed)
        notifyDetails();
}

void Query::setRecNo(int recNo)
{
    requireBrowse("move in");
    // Out of range for an empty result too: "1 to 0".
    if (recNo < 1 || recNo > m_rowCount)
        throw DatabaseError(QStringLiteral("Record number %1 out of range 1 to %2").arg(recNo).arg(m_rowCount));
    moveTo(recNo - 1, false, false);
}

void Query::First()
{
    requireBrowse("move in");
    // On an empty result: row -1 with both EOF and BOF set.
    moveTo(m_rowCount > 0 ? 0 : -1, m_rowCount == 0, true);
}

void Query::Last()
{
    requireBrowse("move in");
    // On an empty result, m_rowCount - 1 is -1, with BOF and EOF both set.
    moveTo(m_rowCount - 1, true, m_rowCount == 0);
}

void Query::Next()
{
    requireBrowse("move in");
    // Past the last row the cursor stays put with EOF set; BOF stays set only for an empty result
    // that already had it.
    if (m_row + 1 < m_rowCount)
        moveTo(m_row + 1, false, false);
    else
        moveTo(m_row, true, m_bof && m_rowCount == 0);
}

void Query::Prior()
{
    requireBrowse("move in");
    // Before the first row the cursor stays put with BOF set; EOF stays set only for an empty
    // result that already had it.
    if (m_row > 0)
        moveTo(m_row - 1, false, false);
    else
        moveTo(m_row, m_eof && m_rowCount == 0, true);
}

QString Query::editableTable() const
{
    // Accepts SELECT ... FROM one table name, optionally bracketed and aliased, followed by
    // nothing, WHERE or ORDER BY: "SELECT A FROM [T] t WHERE B=1" gives "T".
    static const QRegularExpression oneTable(
        QStringLiteral("^\\s*SELECT\\s.+?\\sFROM\\s+\\[?([A-Za-z_][A-Za-z0-9_]*)\\]?"
                       "(\\s+(AS\\s+)?[A-Za-z_][A-Za-z0-9_]*)?\\s*(WHERE\\b.*|ORDER\\s+BY\\b.*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression severalTables(QStringLiteral("\\b(JOIN|UNION|GROUP\\s+BY|DISTINCT)\\b"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const QString text = CommandText();
    const auto m = oneTable.match(text);
    // Joins, unions, grouping or DISTINCT anywhere refuse the text. So does a "WHERE" that was
    // taken as the alias.
    if (!m.hasMatch() || severalTables.match(text).hasMatch() || m.captured(2).trimmed().toUpper() == QLatin1String("WHERE"))
        throw DatabaseError(QStringLiteral("The query cannot be edited: it does not read one table"));
    return m.captured(1);
}

void Query::Insert()
{
    requireBrowse("insert into");
    if (m_lockType == RowLocking::ltReadOnly)
        throw DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    // A pending insert is posted before the next one starts.
    if (m_state != QueryState::dsBrowse)
        Post();
    // The new row starts all null, with no field marked changed.
    m_editRow.assign(static_cast<size_t>(m_fieldNames.size()), QVariant());
    m_editChanged.assign(static_cast<size_t>(m_fieldNames.size()), false);
    m_state = QueryState::dsInsert;
}

void Query::setFieldValue(const QString& name, const QVariant& value)
{
    if (m_state != QueryState::dsInsert)
        throw DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    const int index = fieldIndex(name);
    if (index < 0)
        throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    m_editRow[static_cast<size_t>(index)] = value;
    // Only fields marked here go into the INSERT; the others are left to the table's defaults.
    m_editChanged[static_cast<size_t>(index)] = true;
}

void Query::Post()
{
    if (m_state != QueryState::dsInsert)
        throw DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    requireConnection();
    // The table is found from the command text; text that is not single-table throws before
    // anything is sent.
    const QString table = editableTable();
    const qsizetype columns = m_fieldNames.size();
    QStringList changed;
    QVariantList values;
    for (qsizetype i = 0; i < columns; ++i) {
        if (m_editChanged[static_cast<size_t>(i)]) {
            changed.append(m_fieldNames.at(i));
            values.append(m_editRow[static_cast<size_t>(i)]);
        }
    }

    QString sql;
    if (changed.isEmpty()) {
        // With no field set, the row gets every default.
        sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
    } else {
        QStringList marks;
        for (qsizetype i = 0; i < changed.size(); ++i)
            marks.append(QStringLiteral("?"));
        // Changed fields A and B give "INSERT INTO T (A, B) VALUES (?, ?)", with the column names
        // unquoted.
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(table, changed.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    }
    // prepare binds and executes the statement; its result is discarded.
    prepare(sql, values)->finish();
    // The row is cached as entered; values the database generates, such as defaults, are not read
    // back.
    m_cells.insert(m_cells.end(), m_editRow.begin(), m_editRow.end());
    ++m_rowCount;
    m_state = QueryState::dsBrowse;
    m_editRow.clear();
    // The cursor moves to the new last row, and details follow it.
    m_row = m_rowCount - 1;
    m_eof = m_bof = false;
    notifyDetails();
}

} // namespace b2d
