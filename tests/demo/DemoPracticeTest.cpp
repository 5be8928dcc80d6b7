/*
 * Builds demo practices with createDemoPractice and checks what they hold: the SQLite database and
 * its enciphered login, the UTF-16 data link file, the pictures and the DICOM directory. The data
 * and picture checks share one practice made once for the suite. DemoStatementsTest runs the
 * program's SQL texts on that practice through both backends. The last tests make their own
 * folders to check refusal, forced rebuilding and the two schema scripts.
 */
#include "db/DbTestSupport.h"
#include "support/TestSupport.h"

#include "demo/DemoPractice.h"
#include "db/StoredLoginCipher.h"
#include "db/Database.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QTemporaryDir>

#include <memory>

namespace b2d {
namespace {

using test::Backend;

// One demo practice for the whole suite: making it draws a 4000 x 3500 picture.
class DemoPracticeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so every test of the suite, DemoStatementsTest included, reads the same files;
        // the folder lives until TearDownTestSuite.
        dir = std::make_unique<QTemporaryDir>();
        info = createDemoPractice(dir->filePath(QStringLiteral("demo")), false);
    }
    static void TearDownTestSuite() { dir.reset(); }

    static std::unique_ptr<QTemporaryDir> dir;
    static DemoPracticeInfo info;
};
std::unique_ptr<QTemporaryDir> DemoPracticeTest::dir;
DemoPracticeInfo DemoPracticeTest::info;

// Reduces a folder tree to a hash of every entry's path, size and millisecond modification time,
// hidden entries included. Sorting first makes the hash independent of the order QDirIterator
// visits entries, so any added, removed, resized or rewritten entry changes it.
QByteArray treeDigest(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << it.filePath() + u' ' + QString::number(it.fileInfo().size()) + u' ' +
                       it.fileInfo().lastModified().toString(Qt::ISODateWithMs);
    }
    entries.sort();
    return QCryptographicHash::hash(entries.join(u'\n').toUtf8(), QCryptographicHash::Sha256);
}

TEST_F(DemoPracticeTest, MakesDatabaseDataLinkAndStores)
{
    EXPECT_EQ(info.patients, 25);
    // Only a range is pinned for the picture count, but PATBILDER must match it exactly.
    EXPECT_GE(info.pictures, 130);
    EXPECT_LE(info.pictures, 180);
    EXPECT_EQ(test::sqliteValue(info.databaseFile, QStringLiteral("SELECT COUNT(*) FROM KUNDER")), QStringLiteral("25"));
    EXPECT_EQ(test::sqliteValue(info.databaseFile, QStringLiteral("SELECT COUNT(*) FROM PATBILDER")),
              QString::number(info.pictures));
    // The practice's login, stored enciphered as the practice system stores it.
    EXPECT_EQ(test::sqliteValue(info.databaseFile, QStringLiteral("SELECT COUNT(*) FROM VELTARONUSER")), QStringLiteral("1"));
    // Deciphering the stored values with the installation key must give back demoLogin's name and
    // password.
    const StoredLoginCipher cipher(StoredLoginCipher::installationKey());
    EXPECT_EQ(cipher.decipher(test::sqliteValue(info.databaseFile, QStringLiteral("SELECT VTUSERNAME FROM VELTARONUSER"))),
              demoLogin().first);
    EXPECT_EQ(cipher.decipher(test::sqliteValue(info.databaseFile, QStringLiteral("SELECT VTPASSWORD FROM VELTARONUSER"))),
              demoLogin().second);
    // Counts every PERSONNR not shaped as eight digits, a dash and four digits: the first digit 1
    // or 2, the month's first digit 0 or 1, the day's 0 to 3.
    EXPECT_EQ(test::sqliteValue(info.databaseFile,
                                QStringLiteral("SELECT COUNT(*) FROM KUNDER WHERE PERSONNR NOT GLOB "
                                               "'[12][0-9][0-9][0-9][01][0-9][0-3][0-9]-[0-9][0-9][0-9][0-9]'")),
              QStringLiteral("0"));
    EXPECT_TRUE(QFileInfo(info.dicomDirFolder).isDir());
    EXPECT_EQ(test::sqliteValue(info.databaseFile, QStringLiteral("SELECT DICOMDIR FROM DICOMDIRS")), info.dicomDirFolder);

    // The data link: UTF-16 little endian with a byte-order mark, as the system writes them.
    const QByteArray udl = test::readAll(info.dataLinkFile);
    // FF FE is the little-endian byte-order mark; the text is decoded from byte 2 on, as (size -
    // 2) / 2 UTF-16 code units.
    ASSERT_TRUE(udl.startsWith("\xFF\xFE"));
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(udl.constData() + 2), (udl.size() - 2) / 2);
    EXPECT_TRUE(text.startsWith(QStringLiteral("[oledb]\r\n")));
    // The provider and the database's full path must stand on one line ended by CR LF.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nProvider=SQLite;Data Source=") + info.databaseFile + QStringLiteral("\r\n")));
}

TEST_F(DemoPracticeTest, PicturesCoverEveryFormatAndExistExceptTheMissingOne)
{
    DatabaseConnection c;
    c.Open(info.connectionString);
    Query q;
    q.setConnection(&c);
    // A picture's path is its catalogue's BILDKATDIR with BILDNAMN appended directly, no separator
    // added, as the loop builds it.
    q.setSQL({QStringLiteral("SELECT K.BILDKATDIR, B.BILDNAMN FROM PATBILDER B JOIN PATBILDKATALOG K ON B.BILDKATALOG = K.BILDKATALOG")});
    q.Open();
    QSet<QString> extensions;
    QStringList missing;
    QString big;
    for (; !q.Eof(); q.Next()) {
        const QString path = q.FieldByName(QStringLiteral("BILDKATDIR")).toString() + q.FieldByName(QStringLiteral("BILDNAMN")).toString();
        if (!QFileInfo::exists(path))
            missing << QFileInfo(path).fileName();
        // Lower-casing makes .JPG and .jpg count as one format.
        extensions.insert(u'.' + QFileInfo(path).suffix().toLower());
        if (path.contains(QStringLiteral("stor")))
            big = path;
    }
    // Exactly one file may be absent, and its number is read back from its own name. For example,
    // borttagen_1011_7.jpg gives section 2 as 7.jpg, then 7, so only the name's shape is pinned.
    // With nothing missing, the expected list holds borttagen_1011_0.jpg, so the check fails.
    EXPECT_EQ(missing, QStringList{QStringLiteral("borttagen_1011_%1.jpg").arg(missing.isEmpty() ? 0 : missing[0].section(u'_', 2).section(u'.', 0, 0).toInt())});
    for (const char* ext : {".bmp", ".jpg", ".jpeg", ".tmb", ".gif", ".png", ".tif", ".tiff", ".wmf", ".tga", ".pcx",
                            ".pcd", ".jp2", ".j2k"})
        EXPECT_TRUE(extensions.contains(QString::fromLatin1(ext))) << ext;

    ASSERT_FALSE(big.isEmpty());
    // QImageReader::size reads the dimensions from the file without decoding the pixels.
    const QSize size = QImageReader(big).size();
    // Three bytes per pixel must exceed 40,000,000; 4000 x 3500 x 3 = 42,000,000. qint64 keeps the
    // product from overflowing int for larger sizes.
    EXPECT_GT(qint64(size.width()) * size.height() * 3, 40'000'000);
}

// The program's SQL texts, exactly as it runs them, on the demo database.
struct Statement {
    const char* name;
    // Lines of one statement, handed to setSQL as they stand.
    QStringList sql;
    // Values by parameter name. Names the statement does not declare are never read, and a
    // declared name missing here binds an empty QVariant.
    QVariantMap parameters;
    // Lower bound on RecordCount; 0 only requires the statement to open.
    int minimumRows;
};

// Derives from the suite fixture, so it reuses the one demo practice while adding the backend
// parameter.
class DemoStatementsTest : public DemoPracticeTest, public ::testing::WithParamInterface<Backend> {};

TEST_P(DemoStatementsTest, EveryStatementRunsAsItStands)
{
    B2D_SKIP_WITHOUT_SHARED_SQLITE(GetParam());
    const QString picturesQuery =
        QStringLiteral("SELECT B.LOPNR, B.DATUM, B.BILDNAMN, B.PATIENTNR, K.BILDKATDIR, B.BILDFLIK FROM PATBILDER B LEFT JOIN PATBILDKATALOG K ON (B.BILDKATALOG = K.BILDKATALOG) ") +
        QStringLiteral("WHERE ((SELECT COUNT(*) FROM KUNDER WHERE PATIENTNR = B.PATIENTNR)>0) ") +
        QStringLiteral("GROUP BY B.PATIENTNR, B.BILDNAMN, K.BILDKATDIR, B.LOPNR, B.DATUM, B.BILDFLIK ") +
        QStringLiteral("ORDER BY B.PATIENTNR, DATUM,  LOPNR ");
    // Unlike the connect variant, this one limits PATIENTNR to 1001 through 1025, requires
    // BILDFLIK and groups in another order; both must still yield at least 100 rows.
    const QString runQuery =
        QStringLiteral("SELECT B.LOPNR, B.DATUM, B.BILDNAMN, B.PATIENTNR, K.BILDKATDIR, B.BILDFLIK FROM PATBILDER B LEFT JOIN PATBILDKATALOG K ON (B.BILDKATALOG = K.BILDKATALOG) ") +
        QStringLiteral("WHERE ((SELECT COUNT(*) FROM KUNDER WHERE PATIENTNR = B.PATIENTNR)>0) ") +
        QStringLiteral("AND (B.PATIENTNR >= ") + QStringLiteral("1001") + QStringLiteral(") AND (B.PATIENTNR <= ") +
        QStringLiteral("1025") + QStringLiteral(") ") + QStringLiteral("AND (B.BILDFLIK IS NOT NULL) ") +
        QStringLiteral("GROUP BY B.PATIENTNR, B.LOPNR, B.BILDNAMN, K.BILDKATDIR, B.DATUM, B.BILDFLIK ") +
        QStringLiteral("ORDER BY B.PATIENTNR, DATUM, LOPNR ");
    // Picture 1001.1, bound wherever a statement declares PATIENTNR and LOPNR.
    const QVariantMap picture{{QStringLiteral("PATIENTNR"), 1001}, {QStringLiteral("LOPNR"), 1}};
    const std::vector<Statement> statements = {
        {"qryBildserier",
         {"SELECT B.LOPNR AS ID, B.NAMN, B.BILDFORMAT, B.DICOMSERVER, D.LOPNR, D.PATIENTIDTYPE, D.SERVERNAMN FROM BILDSERIER B",
          "RIGHT JOIN DICOMSERVERS D ON B.DICOMSERVER = D.LOPNR", "WHERE B.DICOMSERVER IS NOT NULL", "UNION",
          "SELECT B.LOPNR AS ID, B.NAMN, B.BILDFORMAT, B.DICOMSERVER, R.LOPNR, R.PATIENTIDTYPE, R.SERVERNAMN FROM BILDSERIER B",
          "RIGHT JOIN DICOMDIRS R ON B.DICOMSERVER = R.LOPNR", "WHERE B.DICOMSERVER IS NOT NULL"},
         {},
         2},
        {"qryBildseriehuvudkat",
         {"SELECT H.*, D.SOPCLASSUID FROM BILDSERIEHUVUDKAT H",
          "LEFT JOIN DICOMSOPCLASSES D ON (H.SOPCLASS COLLATE DATABASE_DEFAULT  = D.SOPCLASSNAME COLLATE DATABASE_DEFAULT )",
          "WHERE (MODALITY IS NOT NULL)", "AND (SOPCLASS IS NOT NULL)", "AND H.BILDSERIE =:ID"},
         {{"ID", 1}},
         7},
        {"qryBildserieunderkat",
         {"SELECT U.BILDKAT, H.MODALITY, H.SOPCLASS, H.ANTAL, H.STUDYDESCRIPTION, H.BILDFLIK, D.SOPCLASSUID FROM BILDSERIEUNDERKAT U",
          "JOIN BILDSERIEHUVUDKAT H ON U.BILDHUVUDKAT = H.LOPNR",
          "JOIN DICOMSOPCLASSES D ON (H.SOPCLASS COLLATE DATABASE_DEFAULT  = D.SOPCLASSNAME COLLATE DATABASE_DEFAULT )",
          "WHERE (MODALITY IS NOT NULL) AND (SOPCLASS IS NOT NULL)", "AND H.BILDSERIE =:ID"},
         {{"ID", 2}},
         2},
        {"qryDicomtags", {"SELECT * FROM DICOMTAGS", "WHERE STANDARDTAG = 'T'"}, {}, 12},
        {"qryPatbilder (connect)", {picturesQuery}, {}, 100},
        {"qryPatbilder (run)", {runQuery}, {}, 100},
        {"qryKategorier",
         {"SELECT KG.KATNR, KG.KATEGORI", "FROM PATBILDER B", "LEFT JOIN PATBILDKATEGORI KG ON (B.KATEGORI = KG.KATNR)",
          "WHERE (B.PATIENTNR = :PATIENTNR) AND (B.LOPNR = :LOPNR) AND (KG.DELETED <> 'T')"},
         picture,
         1},
        {"qryKunder", {"SELECT * FROM KUNDER ", "WHERE (PATIENTNR = :PATIENTNR)"}, picture, 1},
        {"qryImageComments",
         {"(SELECT KATEGORI, 'HUVUDKAT' AS TYP FROM PATBILDKATEGORI", "WHERE KATNR = :BILDKAT1", "UNION",
          "SELECT DISTINCT K.KATEGORI, 'UNDERKAT' AS TYP FROM BILDSERIEHUVUDKAT HK",
          "JOIN BILDSERIEUNDERKAT UK ON HK.LOPNR=UK.BILDHUVUDKAT", "JOIN PATBILDKATEGORI K ON UK.BILDKAT=K.KATNR ",
          "WHERE HK.BILDKAT = :BILDKAT2)", "ORDER BY TYP, KATEGORI"},
         {{"BILDKAT1", 10}, {"BILDKAT2", 10}},
         2},
        {"qryFlikar", {"select * from fieldcounters where tablename = 'arkivflikar' order by counter"}, {}, 5},
        {"qryPatanalyser", {"SELECT * FROM PATANALYSER", "WHERE (PATIENTNR = :PATIENTNR)", "AND (LOPNR = :LOPNR)"}, picture, 0},
        {"qryPatbilderextra", {"SELECT * FROM PATBILDEREXTRA", "WHERE (PATIENTNR = :PATIENTNR)", "AND (LOPNR = :LOPNR)"}, picture, 0},
        {"qryReg",
         {"SELECT B.*, P.*, T.KLINIK AS TRKLINIKNAMN, K.KLINIK AS KLINIKNAMN", "FROM BEHUPPG B",
          "LEFT JOIN PATREG P ON B.BEHNR=P.LOPNR", "LEFT JOIN TRKLINIK T ON P.TRKLINIKNR=T.KLINIKNR",
          "LEFT JOIN KLINIK K ON P.KLINIK=K.KLINIKNR", "WHERE REGDATUM IS NOT NULL", "AND PATIENTNR=:PATIENTNR",
          "ORDER BY REGDATUM"},
         picture,
         1},
        {"isReferenced (analyses)", {"SELECT COUNT(*) AS ANTAL FROM PATANALYSER WHERE PATIENTNR=1001 AND BILDNR= 1"}, {}, 1},
        {"isReferenced (status)", {"SELECT COUNT(*) AS ANTAL FROM KUNDER WHERE PATIENTNR=1001 AND PATSTATUS= 1"}, {}, 1},
        {"moveReferences (min)", {"SELECT MIN(LOPNR) AS RESULT FROM DICOMBILDER WHERE (PATIENTNR = 1002)"}, {}, 1},
        {"moveReferences (find)",
         {"SELECT * FROM DICOMBILDER WHERE (PATIENTNR = 1002) AND (SOPINSTANCEUID = '1.2.826.0.1.3680043.10.1134.1002.10.99')"},
         {},
         1},
        {"LoadImageStores (servers)", {"SELECT * FROM DICOMSERVERS ORDER BY SORTIX, LOPNR"}, {}, 2},
        {"LoadImageStores (directories)", {"SELECT * FROM DICOMDIRS ORDER BY SORTIX, LOPNR"}, {}, 1},
        {"PrepareDatabaseLogin", {"SELECT * FROM VELTARONUSER"}, {}, 0},
    };

    DatabaseConnection c;
    c.Open(test::connectionStringFor(GetParam(), info.databaseFile));
    for (const Statement& s : statements) {
        SCOPED_TRACE(s.name);
        Query q;
        q.setConnection(&c);
        q.setSQL(s.sql);
        // Each parameter the statement declares takes the map's value of its name.
        for (QueryParameter& p : q.Parameters())
            p.Value = s.parameters.value(p.Name);
        // Stops at the first statement that fails to open; SCOPED_TRACE names it.
        ASSERT_NO_THROW(q.Open());
        EXPECT_GE(q.RecordCount(), s.minimumRows);
    }

    // The columns the image-store loader reads.
    Query servers;
    servers.setConnection(&c);
    servers.setSQL({QStringLiteral("SELECT * FROM DICOMSERVERS ORDER BY SORTIX, LOPNR")});
    servers.Open();
    for (const char* column : {"SERVERNAMN", "LOPNR", "AUTOCONNECT", "INCLUDEINMOVE", "DOSTORE", "FARG", "REMOTEAE",
                               "SERVERADDRESS", "SERVERPORT", "GETONLYTHUMBS", "IFMAXMOVE", "IFNOTHUMBGETIMAGE",
                               "MAXMOVEITEMS", "TAG_QUERYLEVEL", "GETOBJEKTAS", "LOCALPORT", "PATIENTIDTYPE"})
        EXPECT_TRUE(servers.FindField(QString::fromLatin1(column))) << column;
    EXPECT_EQ(servers.FieldByName(QStringLiteral("SERVERADDRESS")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(servers.FieldByName(QStringLiteral("SERVERPORT")).toInt(), 11112);
    Query dirs;
    dirs.setConnection(&c);
    dirs.setSQL({QStringLiteral("SELECT * FROM DICOMDIRS ORDER BY SORTIX, LOPNR")});
    dirs.Open();
    for (const char* column : {"SERVERNAMN", "LOPNR", "FARG", "AUTOCONNECT", "DICOMDIR", "GETONLYTHUMBS",
                               "IFNOTHUMBGETIMAGE", "INCLUDEINBILDGRUPPERING", "INCLUDEINMOVE", "DOSTORE",
                               "PATIENTIDSUBDIRS", "SUBDIRSSTYLE", "PATIENTIDTYPE"})
        EXPECT_TRUE(dirs.FindField(QString::fromLatin1(column))) << column;

    // The reference update's statements, inside a transaction that is rolled back.
    c.BeginTrans();
    // Execute returns the number of rows changed. Finding 1002's BILD1 names picture 1 and its
    // BILD3 does not, while the analysis and status updates may change no row.
    EXPECT_EQ(c.Execute(QStringLiteral("UPDATE BESBILDER SET BILD1='1.2.3' WHERE PATIENTNR = 1002 AND BILD1 LIKE '%1002[_]1.%'")), 1);
    EXPECT_EQ(c.Execute(QStringLiteral("UPDATE BESBILDER SET BILD3='1.2.3' WHERE PATIENTNR = 1002 AND BILD3 LIKE '%1002[_]1.%'")), 0);
    EXPECT_GE(c.Execute(QStringLiteral("UPDATE PATANALYSER SET BILDNR= -2 WHERE (PATIENTNR= 1001) AND (BILDNR= 1)")), 0);
    EXPECT_GE(c.Execute(QStringLiteral("UPDATE KUNDER SET PATSTATUS= -2 WHERE (PATIENTNR= 1001) AND (PATSTATUS= 1)")), 0);
    EXPECT_EQ(c.Execute(QStringLiteral("DELETE FROM PATBILDER WHERE (PATIENTNR= 1001) AND (LOPNR= 1)")), 1);
    c.RollbackTrans();
    // Read from the file after the rollback: picture 1001.1 is still there, so none of the
    // statements' changes was kept.
    EXPECT_EQ(test::sqliteValue(info.databaseFile, QStringLiteral("SELECT COUNT(*) FROM PATBILDER WHERE PATIENTNR = 1001 AND LOPNR = 1")),
              QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Backends, DemoStatementsTest, ::testing::Values(Backend::Embedded, Backend::Odbc),
                         [](const auto& p) { return std::string(test::backendName(p.param)); });

TEST(CreateDemoPractice, RefusesAnExistingFolderUnlessForced)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("praktik"));
    createDemoPractice(folder, false);
    // A file of the user's own, so the folder holds something that is not the demo's.
    test::writeAll(folder + QStringLiteral("/anteckningar.txt"), "egna filer");
    // Hashes the whole root, so a refused call may neither change the practice nor leave anything
    // beside it.
    const QByteArray before = treeDigest(root.path());
    try {
        createDemoPractice(folder, false);
        // Reached only if the unforced second call returns instead of throwing.
        ADD_FAILURE() << "an existing demo was overwritten";
    } catch (const DemoPracticeError& e) {
        // The message must both say why the call was refused and name the option that overrides
        // it.
        EXPECT_TRUE(e.text().contains(QStringLiteral("finns redan"))) << e.what();
        EXPECT_TRUE(e.text().contains(QStringLiteral("--force"))) << e.what();
    }
    EXPECT_EQ(treeDigest(root.path()), before) << "a refused run changed something";

    // Forced: the demo is made again, and files that are not the demo's stay.
    test::sqliteScript(folder + QStringLiteral("/praktik.db"), QStringLiteral("DELETE FROM KUNDER"));
    const DemoPracticeInfo again = createDemoPractice(folder, true);
    EXPECT_EQ(test::sqliteValue(again.databaseFile, QStringLiteral("SELECT COUNT(*) FROM KUNDER")), QStringLiteral("25"));
    EXPECT_EQ(test::readAll(folder + QStringLiteral("/anteckningar.txt")), QByteArray("egna filer"));
    // Only the practice folder may remain in the root after the rebuild.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("praktik")}) << "no work folder is left behind";

    test::writeAll(root.filePath(QStringLiteral("fil")), "x");
    // A path that is an existing file is refused even when forced.
    EXPECT_THROW(createDemoPractice(root.filePath(QStringLiteral("fil")), true), DemoPracticeError);
}

TEST(PracticeSchema, SqlServerScriptHasTheSameTables)
{
    const QString sqlite = practiceSchemaSqlite();
    const QString server = practiceSchemaSqlServer();
    for (const char* table : {"PATBILDER", "PATBILDKATALOG", "PATBILDKATEGORI", "PATBILDEREXTRA", "PATANALYSER", "KUNDER",
                              "BILDSERIER", "BILDSERIEHUVUDKAT", "BILDSERIEUNDERKAT", "DICOMSERVERS", "DICOMDIRS",
                              "DICOMSOPCLASSES", "DICOMTAGS", "FIELDCOUNTERS", "BEHUPPG", "PATREG", "KLINIK", "TRKLINIK",
                              "VELTARONUSER", "DICOMBILDER", "BESBILDER"}) {
        // The exact text 'CREATE TABLE NAME (' must appear, so both scripts must spell each
        // statement with one space before the parenthesis; columns are not compared.
        const QString create = QStringLiteral("CREATE TABLE %1 (").arg(QLatin1String(table));
        EXPECT_TRUE(sqlite.contains(create)) << table;
        EXPECT_TRUE(server.contains(create)) << table;
    }
}

} // namespace
} // namespace b2d
