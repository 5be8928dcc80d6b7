/*
 * Checks LoadImageStores against a throwaway SQLite database. Each test builds the DICOMSERVERS
 * and DICOMDIRS tables, adds rows and sometimes settings, then calls load. load runs the loader
 * into a handler list that is kept across calls and records the text of any exception. SetUp
 * prepares the shared state that every helper relies on: one connection, one Query bound to it,
 * and a Settings object rooted in the temporary folder. The tests then read the handlers by
 * position and type to check their order, their fields, their reuse across reloads and how a
 * failure stops the load.
 */
#include "stores/ImageStores.h"

#include "common/Error.h"
#include "common/Settings.h"
#include "db/Database.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace b2d;

namespace {

// Server columns common to every test; createTables adds LOCALPORT and PATIENTIDTYPE after these,
// or leaves them out when a test passes its own extras.
const char* ServerColumns =
    "SERVERNAMN VARCHAR(50), LOPNR INTEGER, SORTIX INTEGER, AUTOCONNECT CHAR(1), INCLUDEINMOVE CHAR(1), "
    "DOSTORE CHAR(1), FARG INTEGER, REMOTEAE VARCHAR(16), SERVERADDRESS VARCHAR(100), SERVERPORT INTEGER, "
    "GETONLYTHUMBS CHAR(1), IFMAXMOVE CHAR(1), IFNOTHUMBGETIMAGE CHAR(1), MAXMOVEITEMS INTEGER, "
    "TAG_QUERYLEVEL VARCHAR(20), GETOBJEKTAS VARCHAR(20)";
// Directory columns common to every test; PATIENTIDSUBDIRS, PATIENTIDTYPE or SUBDIRSSTYLE come
// from createTables' second argument.
const char* DirColumns =
    "SERVERNAMN VARCHAR(50), LOPNR INTEGER, SORTIX INTEGER, FARG INTEGER, AUTOCONNECT CHAR(1), DICOMDIR VARCHAR(200), "
    "GETONLYTHUMBS CHAR(1), IFNOTHUMBGETIMAGE CHAR(1), INCLUDEINBILDGRUPPERING CHAR(1), INCLUDEINMOVE CHAR(1), "
    "DOSTORE CHAR(1)";

// A practice database with the two store tables, the shared query on it and the settings.
class ImageStoresTest : public ::testing::Test {
protected:
    // A failed fatal assertion here ends SetUp, and gtest then skips the test body, so nothing
    // opens a path inside a folder that was never made.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // An empty file is an empty SQLite database.
        QFile(m_dir.filePath(QStringLiteral("practice.db"))).open(QIODevice::WriteOnly);
        // Opens the practice file created just above, by the same path.
        m_connection.Open(QStringLiteral("Provider=SQLite;Data Source=") + m_dir.filePath(QStringLiteral("practice.db")));
        // The loader receives this Query, not the connection, so the binding has to exist before
        // load is called.
        m_shared.setConnection(&m_connection);
        // User and machine settings live in two ini files inside the temporary folder;
        // WriteSetting in the tests goes through this object.
        m_settings = std::make_unique<Settings>(m_dir.path() + QStringLiteral("/"),
                                                std::make_unique<IniSettingsBranch>(m_dir.filePath(QStringLiteral("user"))),
                                                std::make_unique<IniSettingsBranch>(m_dir.filePath(QStringLiteral("machine"))));
    }

    // The defaults give the full layout. Tests pass shorter extras to drop LOCALPORT,
    // PATIENTIDTYPE or PATIENTIDSUBDIRS, or to add SUBDIRSSTYLE.
    void createTables(const QString& serverExtra = QStringLiteral(", LOCALPORT INTEGER, PATIENTIDTYPE VARCHAR(5)"),
                      const QString& dirExtra = QStringLiteral(", PATIENTIDSUBDIRS CHAR(1), PATIENTIDTYPE VARCHAR(5)"))
    {
        exec(QStringLiteral("CREATE TABLE DICOMSERVERS (") + QLatin1String(ServerColumns) + serverExtra + u')');
        exec(QStringLiteral("CREATE TABLE DICOMDIRS (") + QLatin1String(DirColumns) + dirExtra + u')');
    }

    void exec(const QString& sql)
    {
        m_connection.Execute(sql);
        // Commits a transaction the statement left open, so each change is final before the next
        // step runs.
        if (m_connection.InTransaction())
            m_connection.CommitTrans();
    }

    // t fills DOSTORE, and AUTOCONNECT and INCLUDEINMOVE are always 'F', so t alone decides
    // whether the row holds any 'T'. Number 7 gives REMOTEAE PACS7, address host7.example and port
    // 10407.
    void addServer(const QString& name, int number, int sortIx, const QString& t, const QString& idType = QStringLiteral("0"))
    {
        exec(QStringLiteral("INSERT INTO DICOMSERVERS (SERVERNAMN, LOPNR, SORTIX, AUTOCONNECT, INCLUDEINMOVE, DOSTORE, "
                            "REMOTEAE, SERVERADDRESS, SERVERPORT, PATIENTIDTYPE) VALUES ('%1', %2, %3, 'F', 'F', '%4', "
                            "'PACS%2', 'host%2.example', %5, '%6')")
                 .arg(name).arg(number).arg(sortIx).arg(t).arg(10400 + number).arg(idType));
    }

    // AUTOCONNECT is 'T' on every directory row, and SORTIX is always 1; the two-argument arg
    // fills %3 with folder and %4 with idType.
    void addDir(const QString& name, int number, const QString& folder, const QString& idType = QStringLiteral("0"))
    {
        exec(QStringLiteral("INSERT INTO DICOMDIRS (SERVERNAMN, LOPNR, SORTIX, AUTOCONNECT, DICOMDIR, DOSTORE, "
                            "PATIENTIDTYPE) VALUES ('%1', %2, 1, 'T', '%3', 'F', '%4')")
                 .arg(name).arg(number).arg(folder, idType));
    }

    // Loads the stores; the text of the failure that stopped the load, empty when none did.
    void load()
    {
        // Cleared so that an error from an earlier load in the same test does not linger.
        m_error.clear();
        try {
            // m_handlers survives between calls, so a second load works on the handlers the first
            // one made.
            LoadImageStores(m_handlers, m_shared, *m_settings);
        } catch (const std::exception& e) {
            m_error = errorText(e);
        }
    }

    // Declared first, so it is destroyed last, after the handlers, settings, query and connection
    // that use files inside it.
    QTemporaryDir m_dir;
    DatabaseConnection m_connection;
    Query m_shared;
    std::unique_ptr<Settings> m_settings;
    QString m_error;
    ImageStoreList m_handlers;
};

} // namespace

TEST_F(ImageStoresTest, LoadsServersBeforeDirectoriesWithTheirFields)
{
    createTables();
    // Type 6 on a server is expected to come back as pidUtanBindestreck.
    addServer(QStringLiteral("Pacs B"), 2, 2, QStringLiteral("T"), QStringLiteral("6"));
    addServer(QStringLiteral("Pacs A"), 7, 1, QStringLiteral("T"), QStringLiteral("x"));
    addDir(QStringLiteral("Arkiv"), 3, QStringLiteral("D:\\Dicom"), QStringLiteral("6"));
    addDir(QStringLiteral("Linuxarkiv"), 4, QStringLiteral("/srv/dicom/"));
    // The setting keyed with the store's name wins over the general DICOMLocalAE: Pacs A gets
    // CONV_A and Pacs B falls back to CONVERTER.
    m_settings->WriteSetting(QStringLiteral("DICOMSettings"), QStringLiteral("DICOMLocalAE-Pacs A"), QStringLiteral("CONV_A"));
    m_settings->WriteSetting(QStringLiteral("DICOMSettings"), QStringLiteral("DICOMLocalAE"), QStringLiteral("CONVERTER"));
    load();
    EXPECT_TRUE(m_error.isEmpty()) << m_error.toStdString();
    // Two servers plus two directories, all holding a 'T'.
    ASSERT_EQ(m_handlers.Count(), 4);

    auto* a = dynamic_cast<DicomServerStore*>(m_handlers.Item(0)); // SORTIX 1 first
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->servernamn, QStringLiteral("Pacs A"));
    EXPECT_EQ(a->uniktnr, 7);
    EXPECT_EQ(a->localAe, QStringLiteral("CONV_A"));
    EXPECT_EQ(a->remoteAe, QStringLiteral("PACS7"));
    EXPECT_EQ(a->peer, QStringLiteral("host7.example"));
    EXPECT_EQ(a->port, 10407);
    EXPECT_EQ(a->PatientIdType, pidMedBindestreck); // "x" is not a number

    auto* b = dynamic_cast<DicomServerStore*>(m_handlers.Item(1));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->localAe, QStringLiteral("CONVERTER"));
    EXPECT_EQ(b->PatientIdType, pidUtanBindestreck); // 6 less 5

    auto* archive = dynamic_cast<DicomDirectoryStore*>(m_handlers.Item(2));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->servernamn, QStringLiteral("Arkiv"));
    EXPECT_EQ(archive->uniktnr, 3);
    // A folder without a trailing separator gains a backslash, while /srv/dicom/ below keeps its
    // slash unchanged.
    EXPECT_EQ(archive->dicomdirkatalog, QStringLiteral("D:\\Dicom\\"));
    EXPECT_EQ(archive->PatientIdType, 6); // no subtraction for directories: no change to IDs
    auto* linux = dynamic_cast<DicomDirectoryStore*>(m_handlers.Item(3));
    ASSERT_NE(linux, nullptr);
    EXPECT_EQ(linux->dicomdirkatalog, QStringLiteral("/srv/dicom/"));
}

TEST_F(ImageStoresTest, WithoutAnyLocalAeSettingTheAeIsError)
{
    createTables();
    addServer(QStringLiteral("Pacs"), 1, 1, QStringLiteral("T"));
    load();
    ASSERT_EQ(m_handlers.Count(), 1);
    // With neither the named nor the general local AE setting, the AE is the literal text ERROR.
    EXPECT_EQ(static_cast<DicomServerStore*>(m_handlers.Item(0))->localAe, QStringLiteral("ERROR"));
}

TEST_F(ImageStoresTest, ReloadsKeepPositionsAndAddOnlyWhatIsNew)
{
    createTables();
    addServer(QStringLiteral("Pacs"), 1, 1, QStringLiteral("T"));
    addServer(QStringLiteral("Vilande"), 2, 2, QStringLiteral("F"));
    addDir(QStringLiteral("Arkiv"), 3, QStringLiteral("/srv/a"));
    load();
    ASSERT_EQ(m_handlers.Count(), 2); // the server without any "T" gets no handler
    // Pointers are kept so that identity, not just content, can be compared after the reload.
    ImageStore* first = m_handlers.Item(0);
    ImageStore* second = m_handlers.Item(1);
    load();
    ASSERT_EQ(m_handlers.Count(), 2);
    EXPECT_EQ(m_handlers.Item(0), first);
    EXPECT_EQ(m_handlers.Item(1), second);

    // Row 2 now holds a 'T', and row 1 loses every 'T' but still matches its existing handler.
    exec(QStringLiteral("UPDATE DICOMSERVERS SET AUTOCONNECT = 'T', REMOTEAE = 'NYTT' WHERE LOPNR = 2"));
    exec(QStringLiteral("UPDATE DICOMSERVERS SET REMOTEAE = 'ANDRAT', AUTOCONNECT = 'F', DOSTORE = 'F' WHERE LOPNR = 1"));
    load();
    // Pacs, then Arkiv, then Vilande appended at the end, since new handlers go after the kept
    // ones.
    ASSERT_EQ(m_handlers.Count(), 3);
    EXPECT_EQ(m_handlers.Item(0), first);
    // A matching handler is refreshed even when its row no longer holds a "T".
    EXPECT_EQ(static_cast<DicomServerStore*>(first)->remoteAe, QStringLiteral("ANDRAT"));
    EXPECT_EQ(m_handlers.Item(2)->servernamn, QStringLiteral("Vilande"));

    // Renaming a row gives it a second handler; the old one stays.
    exec(QStringLiteral("UPDATE DICOMSERVERS SET SERVERNAMN = 'Nytt namn', DOSTORE = 'T' WHERE LOPNR = 1"));
    // Removing the directory rows does not remove Arkiv's handler, so the count is Pacs, Arkiv,
    // Vilande and Nytt namn.
    exec(QStringLiteral("DELETE FROM DICOMDIRS"));
    load();
    ASSERT_EQ(m_handlers.Count(), 4);
    EXPECT_EQ(m_handlers.Item(0)->servernamn, QStringLiteral("Pacs"));
    EXPECT_EQ(m_handlers.Item(3)->servernamn, QStringLiteral("Nytt namn"));
    EXPECT_TRUE(m_error.isEmpty()) << m_error.toStdString();
}

// The directory row shares LOPNR 5 with the server and its name differs only in case; no directory
// handler is made for it.
TEST_F(ImageStoresTest, DirectoryRowMatchingAServerIsSkipped)
{
    createTables();
    addServer(QStringLiteral("Gemensam"), 5, 1, QStringLiteral("T"));
    addDir(QStringLiteral("GEMENSAM"), 5, QStringLiteral("/srv/x"));
    load();
    ASSERT_EQ(m_handlers.Count(), 1);
    EXPECT_NE(dynamic_cast<DicomServerStore*>(m_handlers.Item(0)), nullptr);
}

TEST_F(ImageStoresTest, TablesWithoutPatientIdTypeGiveTypeZero)
{
    // Neither table has a PATIENTIDTYPE column, and the rows set only the columns given.
    createTables(QStringLiteral(", LOCALPORT INTEGER"), QStringLiteral(", PATIENTIDSUBDIRS CHAR(1)"));
    exec(QStringLiteral("INSERT INTO DICOMSERVERS (SERVERNAMN, LOPNR, SORTIX, DOSTORE) VALUES ('S', 1, 1, 'T')"));
    exec(QStringLiteral("INSERT INTO DICOMDIRS (SERVERNAMN, LOPNR, SORTIX, DOSTORE, DICOMDIR) VALUES ('D', 2, 1, 'T', 'C:\\x\\')"));
    load();
    ASSERT_EQ(m_handlers.Count(), 2);
    EXPECT_EQ(m_handlers.Item(0)->PatientIdType, 0);
    EXPECT_EQ(m_handlers.Item(1)->PatientIdType, 0);
    // A folder that already ends in a backslash is not given a second one.
    EXPECT_EQ(static_cast<DicomDirectoryStore*>(m_handlers.Item(1))->dicomdirkatalog, QStringLiteral("C:\\x\\"));
}

// LOCALPORT is read only when the local-port setting of the store is not a whole number: a
// table without the column fails at the first such row, and the rows before it stay loaded.
TEST_F(ImageStoresTest, MissingColumnStopsTheLoadWithTheLastServerNamed)
{
    // No LOCALPORT column in DICOMSERVERS.
    createTables(QStringLiteral(", PATIENTIDTYPE VARCHAR(5)"));
    addServer(QStringLiteral("Pacs A"), 1, 1, QStringLiteral("T"));
    addServer(QStringLiteral("Pacs B"), 2, 2, QStringLiteral("T"));
    addDir(QStringLiteral("Arkiv"), 3, QStringLiteral("/srv/a"));
    // Pacs A has a whole-number port setting, so its row needs no LOCALPORT; Pacs B has none, and
    // reading its row fails.
    m_settings->WriteSetting(QStringLiteral("DICOMSettings"), QStringLiteral("DICOMLocalPort-Pacs A"), QStringLiteral("11112"));
    load();
    // The failure stops the load before the directories, so Arkiv gets no handler either.
    ASSERT_EQ(m_handlers.Count(), 1);
    EXPECT_EQ(m_handlers.Item(0)->servernamn, QStringLiteral("Pacs A"));
    // The message names Pacs A, the last server loaded, not Pacs B, whose row failed.
    EXPECT_TRUE(m_error.startsWith(QStringLiteral("An error occurred while connecting to DICOM-server Pacs A!\r\r")))
        << m_error.toStdString();
    EXPECT_TRUE(m_error.contains(QLatin1String("LOCALPORT")));
}

TEST_F(ImageStoresTest, SubdirectoryColumnIsNeededOnlyWithoutASubdirectoryStyle)
{
    createTables(QStringLiteral(", LOCALPORT INTEGER"), QStringLiteral(", SUBDIRSSTYLE VARCHAR(10)"));
    // A row with a style loads without PATIENTIDSUBDIRS; the empty style on the next row needs the
    // missing column.
    exec(QStringLiteral("INSERT INTO DICOMDIRS (SERVERNAMN, LOPNR, SORTIX, DOSTORE, DICOMDIR, SUBDIRSSTYLE) VALUES ('Med stil', 1, 1, 'T', '/a', 'PATID')"));
    exec(QStringLiteral("INSERT INTO DICOMDIRS (SERVERNAMN, LOPNR, SORTIX, DOSTORE, DICOMDIR, SUBDIRSSTYLE) VALUES ('Utan stil', 2, 2, 'T', '/b', '')"));
    load();
    ASSERT_EQ(m_handlers.Count(), 1);
    EXPECT_EQ(m_handlers.Item(0)->servernamn, QStringLiteral("Med stil"));
    // For a failing directory row, the server name in the message is empty.
    EXPECT_TRUE(m_error.startsWith(QStringLiteral("An error occurred while connecting to DICOM-server !\r\r")));
    EXPECT_TRUE(m_error.contains(QLatin1String("PATIENTIDSUBDIRS")));
}

TEST_F(ImageStoresTest, QueryThatCannotRunStopsTheLoadWithItsText)
{
    exec(QStringLiteral("CREATE TABLE DICOMSERVERS (") + QLatin1String(ServerColumns) + QStringLiteral(", LOCALPORT INTEGER)"));
    exec(QStringLiteral("INSERT INTO DICOMSERVERS (SERVERNAMN, LOPNR, SORTIX, DOSTORE) VALUES ('Pacs', 1, 1, 'T')"));
    load(); // DICOMDIRS does not exist
    // The server loads before the directory query fails, and its handler stays in the list.
    ASSERT_EQ(m_handlers.Count(), 1);
    EXPECT_TRUE(m_error.startsWith(QStringLiteral("Det gick inte att utföra SQL-frågan: SELECT * FROM DICOMDIRS")))
        << m_error.toStdString();
}
