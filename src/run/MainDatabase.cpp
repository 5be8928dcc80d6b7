/*
 * Sets up the program's single practice connection and the read-only queries that runs and checks
 * read from. The detail queries are linked through QueryLinks to the current rows of the series
 * and picture queries, so moving a master row moves its details. openQueries opens everything and
 * takes the patient-number range from the patients of the first and last picture rows;
 * closeQueries undoes this. connectDatabase prepares the login, then opens the connection and the
 * queries, in that order. readStoredLogin uses a short-lived connection of its own.
 */
#include "run/MainDatabase.h"

#include "common/Error.h"
#include "common/Messages.h"

namespace b2d {

namespace {

// Every query set up through this helper is read-only and bound to the given connection.
void setLines(Query& query, DatabaseConnection& connection, const QStringList& lines)
{
    query.setConnection(&connection);
    query.setLockType(RowLocking::ltReadOnly);
    query.setSQL(lines);
}

} // namespace

MainDatabase::MainDatabase(QObject* owner)
    : QObject(owner)
{
    // Two right joins, one to DICOMSERVERS and one to DICOMDIRS, are combined by UNION. A series
    // is therefore listed with its destination row from whichever table its DICOMSERVER number
    // matches.
    setLines(qryBildserier, practiceConnection,
             {"SELECT B.LOPNR AS ID, B.NAMN, B.BILDFORMAT, B.DICOMSERVER, D.LOPNR, D.PATIENTIDTYPE, D.SERVERNAMN FROM BILDSERIER B",
              "RIGHT JOIN DICOMSERVERS D ON B.DICOMSERVER = D.LOPNR",
              "WHERE B.DICOMSERVER IS NOT NULL",
              "UNION",
              "SELECT B.LOPNR AS ID, B.NAMN, B.BILDFORMAT, B.DICOMSERVER, R.LOPNR, R.PATIENTIDTYPE, R.SERVERNAMN FROM BILDSERIER B",
              "RIGHT JOIN DICOMDIRS R ON B.DICOMSERVER = R.LOPNR",
              "WHERE B.DICOMSERVER IS NOT NULL"});
    // :ID comes from the current row of qryBildserier through dsBildserie (linked below), so these
    // main categories follow the selected series.
    setLines(qryBildseriehuvudkat, practiceConnection,
             {"SELECT H.*, D.SOPCLASSUID FROM BILDSERIEHUVUDKAT H",
              "LEFT JOIN DICOMSOPCLASSES D ON (H.SOPCLASS COLLATE DATABASE_DEFAULT  = D.SOPCLASSNAME COLLATE DATABASE_DEFAULT )",
              "WHERE (MODALITY IS NOT NULL)",
              "AND (SOPCLASS IS NOT NULL)",
              "AND H.BILDSERIE =:ID"});
    // Unlike the main-category query, this one inner-joins DICOMSOPCLASSES. Sub-category rows
    // whose SOP class has no matching class row are therefore not listed at all.
    setLines(qryBildserieunderkat, practiceConnection,
             {"SELECT U.BILDKAT, H.MODALITY, H.SOPCLASS, H.ANTAL, H.STUDYDESCRIPTION, H.BILDFLIK, D.SOPCLASSUID FROM BILDSERIEUNDERKAT U",
              "JOIN BILDSERIEHUVUDKAT H ON U.BILDHUVUDKAT = H.LOPNR",
              "JOIN DICOMSOPCLASSES D ON (H.SOPCLASS COLLATE DATABASE_DEFAULT  = D.SOPCLASSNAME COLLATE DATABASE_DEFAULT )",
              "WHERE (MODALITY IS NOT NULL) AND (SOPCLASS IS NOT NULL)",
              "AND H.BILDSERIE =:ID"});
    setLines(qryDicomtags, practiceConnection, {"SELECT * FROM DICOMTAGS", "WHERE STANDARDTAG = 'T'"});
    // The statement set here is replaced again each time openQueries runs.
    setLines(qryPatbilder, practiceConnection, {allPicturesSql()});
    setLines(qryKategorier, practiceConnection,
             {"SELECT KG.KATNR, KG.KATEGORI",
              "FROM PATBILDER B",
              "LEFT JOIN PATBILDKATEGORI KG ON (B.KATEGORI = KG.KATNR)",
              "WHERE (B.PATIENTNR = :PATIENTNR) AND (B.LOPNR = :LOPNR) AND (KG.DELETED <> 'T')"});
    setLines(qryKunder, practiceConnection, {"SELECT * FROM KUNDER ", "WHERE (PATIENTNR = :PATIENTNR)"});
    // This query has no data source. Its parameters BILDKAT1 and BILDKAT2 are set by the reader to
    // the same category number. The result is the category's own name (HUVUDKAT) and the names of
    // its sub-categories (UNDERKAT). Ordering by TYP puts the HUVUDKAT rows first.
    setLines(qryImageComments, practiceConnection,
             {"(SELECT KATEGORI, 'HUVUDKAT' AS TYP FROM PATBILDKATEGORI",
              "WHERE KATNR = :BILDKAT1",
              "UNION",
              "SELECT DISTINCT K.KATEGORI, 'UNDERKAT' AS TYP FROM BILDSERIEHUVUDKAT HK",
              "JOIN BILDSERIEUNDERKAT UK ON HK.LOPNR=UK.BILDHUVUDKAT",
              "JOIN PATBILDKATEGORI K ON UK.BILDKAT=K.KATNR ",
              "WHERE HK.BILDKAT = :BILDKAT2)",
              "ORDER BY TYP, KATEGORI"});
    setLines(qryFlikar, practiceConnection,
             {"select * from fieldcounters where tablename = 'arkivflikar' order by counter"});
    setLines(qryPatanalyser, practiceConnection,
             {"SELECT * FROM PATANALYSER", "WHERE (PATIENTNR = :PATIENTNR)", "AND (LOPNR = :LOPNR)"});
    setLines(qryPatbilderextra, practiceConnection,
             {"SELECT * FROM PATBILDEREXTRA", "WHERE (PATIENTNR = :PATIENTNR)", "AND (LOPNR = :LOPNR)"});
    // SharedQuery only gets the connection here; it receives no statement in this file.
    SharedQuery.setConnection(&practiceConnection);

    dsBildserie.setDataSet(&qryBildserier);
    dsPatbilder.setDataSet(&qryPatbilder);
    qryBildseriehuvudkat.setDataSource(&dsBildserie);
    qryBildserieunderkat.setDataSource(&dsBildserie);
    // These four details take :PATIENTNR and :LOPNR from the current picture row, so each move of
    // qryPatbilder moves them too.
    for (Query* detail : {&qryKategorier, &qryKunder, &qryPatanalyser, &qryPatbilderextra})
        detail->setDataSource(&dsPatbilder);
}

// Exceptions are swallowed because a destructor must not let them escape.
MainDatabase::~MainDatabase()
{
    try {
        closeQueries();
    } catch (...) {
        // Closing at exit reports nothing.
    }
}

QString MainDatabase::allPicturesSql()
{
    // Only pictures whose patient has a KUNDER row are selected. The GROUP BY covers every
    // selected column, so identical rows fold into one. The patient-first order is what lets
    // openQueries read the range ends from the first and last rows.
    return QStringLiteral(
        "SELECT B.LOPNR, B.DATUM, B.BILDNAMN, B.PATIENTNR, K.BILDKATDIR, B.BILDFLIK FROM PATBILDER B LEFT JOIN "
        "PATBILDKATALOG K ON (B.BILDKATALOG = K.BILDKATALOG) "
        "WHERE ((SELECT COUNT(*) FROM KUNDER WHERE PATIENTNR = B.PATIENTNR)>0) "
        "GROUP BY B.PATIENTNR, B.BILDNAMN, K.BILDKATDIR, B.LOPNR, B.DATUM, B.BILDFLIK "
        "ORDER BY B.PATIENTNR, DATUM,  LOPNR ");
}

MainDatabase::Range MainDatabase::openQueries()
{
    qryPatbilder.Close();
    qryPatbilder.setSQL({allPicturesSql()});

    // The two series detail queries are closed so that the loop below reopens them after their
    // master qryBildserier. qryPatbilder likewise opens before its details.
    qryDicomtags.Open();
    qryBildseriehuvudkat.Close();
    qryBildserieunderkat.Close();
    for (Query* q : {&qryBildserier, &qryPatbilder, &qryKategorier, &qryKunder, &qryBildseriehuvudkat,
                           &qryBildserieunderkat, &qryFlikar})
        q->Open();
    // A PATANALYSER that cannot be opened is tolerated. The flag tells PictureSource whether to
    // read analysis rows.
    try {
        qryPatanalyser.Open();
        patanalyserOpen = true;
    } catch (const std::exception&) {
        patanalyserOpen = false; // older databases have no analysis table
    }
    qryPatbilderextra.Open();

    // With no pictures, the loop-free return leaves minPatientNr and maxPatientNr as they were.
    if (qryPatbilder.IsEmpty())
        return Range::NoPictures;
    // Moving to the last picture makes the linked qryKunder show that picture's patient; an empty
    // qryKunder means that patient row is missing.
    qryPatbilder.Last();
    if (qryKunder.IsEmpty())
        return Range::LastWithoutPatient;
    // The maximum comes from the last picture's patient and the minimum from the first's, because
    // the rows are ordered by patient number.
    maxPatientNr = qryKunder.FieldByName("PATIENTNR").toInt();
    qryPatbilder.First();
    if (qryKunder.IsEmpty())
        return Range::FirstWithoutPatient;
    minPatientNr = qryKunder.FieldByName("PATIENTNR").toInt();
    return Range::Found;
}

void MainDatabase::closeQueries()
{
    // Queries close roughly in the reverse order of opening, details before their masters. The
    // connection closes last.
    for (Query* q : {&qryPatanalyser, &qryPatbilderextra, &qryFlikar, &qryImageComments, &qryBildserieunderkat,
                           &qryBildseriehuvudkat, &qryKategorier, &qryKunder, &qryPatbilder, &qryBildserier,
                           &qryDicomtags})
        q->Close();
    practiceConnection.Close();
    // The range becomes 0..0.
    minPatientNr = maxPatientNr = 0;
}

// Only the two ends without a patient have a text; Found and NoPictures give an empty string.
QString rangeErrorText(MainDatabase::Range range)
{
    switch (range) {
    case MainDatabase::Range::LastWithoutPatient:
        return QStringLiteral("Sista posten i PATBILDER refererar till en icke existerande post i KUNDREG.");
    case MainDatabase::Range::FirstWithoutPatient:
        return QStringLiteral("Första posten i PATBILDER refererar till en icke existerande post i KUNDREG.");
    default:
        return {};
    }
}

std::pair<QString, QString> MainDatabase::readStoredLogin(const QString& connectionString)
{
    // A temporary connection leaves practiceConnection untouched. The transaction it opens is
    // always rolled back, so the read leaves nothing behind.
    DatabaseConnection connection;
    connection.Open(connectionString);
    connection.BeginTrans();
    std::pair<QString, QString> login;
    try {
        Query query;
        query.setConnection(&connection);
        query.setSQL({QStringLiteral("SELECT * FROM VELTARONUSER")});
        query.Open();
        // Only the first row of VELTARONUSER is read.
        login = {query.FieldByName("VTUSERNAME").toString(), query.FieldByName("VTPASSWORD").toString()};
        query.Close();
    } catch (...) {
        // On any failure the transaction is rolled back and the connection closed before
        // rethrowing. The exception lets PrepareDatabaseLogin try its other connection string or
        // fall back to the built-in login.
        if (connection.InTransaction())
            connection.RollbackTrans();
        connection.Close();
        throw;
    }
    if (connection.InTransaction())
        connection.RollbackTrans();
    connection.Close();
    return login;
}

bool MainDatabase::connectDatabase(DataProviderState& state, LoginServices& services, const QString& userName,
                                    const QString& password, bool* closeProgram)
{
    // closeProgram is set to true only for a picture without its patient at either end of the
    // range.
    if (closeProgram)
        *closeProgram = false;
    if (!PrepareDatabaseLogin(state, services, userName, password))
        return false;
    // Falling back to the built-in user is shown as information and does not stop the connection.
    if (!state.login.fallbackReason.isEmpty())
        services.messages.ShowInformation(
            "Det sparade användarnamnet och lösenordet till databasen kunde inte läsas: " + state.login.fallbackReason
            + "\r\rDen inbyggda användaren " + state.login.Username + " används i stället.");
    try {
        // The previous connection is closed first, so the same connection object can be
        // reconnected with a new string.
        practiceConnection.Close();
        practiceConnection.setConnectionString(state.CurrentConnectionString);
        practiceConnection.Open();
        const Range range = openQueries();
        // NoPictures is not treated as a failure here: the connection and queries stay open.
        if (range == Range::LastWithoutPatient || range == Range::FirstWithoutPatient) {
            services.messages.ShowErrorMessage(rangeErrorText(range));
            if (closeProgram)
                *closeProgram = true;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Leave no half-open state behind: the window stays unconnected.
        try {
            // Errors while closing are ignored so that the original error is the one reported.
            closeQueries();
        } catch (...) {
        }
        services.messages.DeactivateProgressWindow();
        const QString error = errorText(e);
        const DatabaseLogin& login = state.login;
        // The message names the server, database and user that were tried, followed by the error
        // text.
        services.messages.ShowMessageText(QStringLiteral("Det gick inte att ansluta till databasen ") + login.ServerName
                                          + ": " + login.Databasename + " med användarnamnet " + login.Username
                                          + "\r\r" + error);
        return false;
    }
}

} // namespace b2d
