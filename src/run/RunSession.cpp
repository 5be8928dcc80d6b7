/*
 * Builds both log paths from the log folder, wires the run to the session's database, logs,
 * stores, lookups and reference update, and provides the login and series lookup on top of them.
 * connect() must succeed before the series functions find anything, since both only walk an active
 * series query.
 */
#include "run/RunSession.h"

#include "common/Messages.h"

#include <QFileInfo>

namespace b2d {

// The folder is joined by plain concatenation, so it must already end in a separator.
RunSession::RunSession(Settings& settings_, Messages& messages_, RunObserver& observer, const QString& logFolder)
    : settings(settings_)
    , messages(messages_)
    , logs(logFolder + QStringLiteral("SUCCEED_LOGG.TXT"), logFolder + QStringLiteral("FAILED_LOGG.TXT"))
    , run(db, logs, messages_, observer, settings_, stores, referenceUpdate, registerLookup)
{
    dataProvider.DataLinksFolder = defaultDataLinksFolder();
}

bool RunSession::connect(const QString& dataLinkFile, const QString& userName, const QString& password,
                         DataProviderChooser* chooser)
{
    // How long a statement waits for another program's lock on the practice database.
    bool isNumber = false;
    const int timeout = settings.ReadSetting(QStringLiteral("Database"), QStringLiteral("CommandTimeout")).trimmed().toInt(&isNumber);
    // A missing, non-numeric or out-of-range setting leaves the connection's own timeout.
    if (isNumber && timeout >= 1 && timeout <= 3600)
        db.practiceConnection.setCommandTimeout(timeout);
    dataProvider.DataProviderFile = QFileInfo(dataLinkFile).absoluteFilePath();
    // Cleared so the login builds the connection from the data-link file just set.
    dataProvider.CurrentConnectionString.clear();
    LoginServices services{settings, messages, chooser, cipher, &MainDatabase::readStoredLogin};
    if (!db.connectDatabase(dataProvider, services, userName, password))
        return false;
    // The patient number bounds reach the run only after a successful login.
    run.minPatientNr = db.minPatientNr;
    run.maxPatientNr = db.maxPatientNr;
    return true;
}

QStringList RunSession::seriesNames()
{
    QStringList names;
    Query& q = db.qryBildserier;
    if (!q.Active())
        return names;
    for (q.First(); !q.Eof(); q.Next())
        names << QStringLiteral("%1 (%2)").arg(q.FieldByName("NAMN").toString(), q.FieldByName("ID").toString());
    return names;
}

bool RunSession::selectSeries(const QString& nameOrNumber)
{
    Query& q = db.qryBildserier;
    if (!q.Active())
        return false;
    bool isNumber = false;
    const int number = nameOrNumber.toInt(&isNumber);
    for (q.First(); !q.Eof(); q.Next()) {
        // "12" matches a NAMN of "12" or an ID of 12, whichever row comes first; a match returns
        // with the query standing on that row.
        if (q.FieldByName("NAMN").toString().compare(nameOrNumber, Qt::CaseInsensitive) == 0
            || (isNumber && q.FieldByName("ID").toInt() == number))
            return true;
    }
    // With no match the query is left at its end.
    return false;
}

} // namespace b2d
