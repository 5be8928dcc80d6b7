/*
 * Tests patient-ID normalisation and StoreObject storing an image into a DICOM directory store or
 * sending it to a DICOM server. DirectoryStore gives a handler whose root is a fresh temporary
 * folder, and objectFor builds a secondary-capture object with a chosen patient ID. The directory
 * tests check the final file path, the stored patient ID, the transfer syntax, the icon size and
 * the exact error texts, and they check that refused IDs write nothing. The server test starts
 * storescp through PeerProcess and reads the received file back. Written files are checked with
 * the dcmdump and dciodvfy helpers.
 */
#include "dicom/StoreObject.h"

#include "dicom/DicomTestSupport.h"

#include "stores/ImageStore.h"
#include "support/TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

using namespace b2d;
using namespace b2d::test;

namespace {

// Uid equals makeImageDataSet's default SOP instance UID, so file names built from it match the
// object's own instance UID.
const QString Uid = QStringLiteral("1.2.826.0.1.3680043.10.1134.99.1.1");

// A DICOM directory store in a temporary folder: root is <tmp>/store, written as the
// database keeps it, with a trailing backslash.
struct DirectoryStore {
    QTemporaryDir tmp;
    DicomDirectoryStore handler;
    QString root;

    explicit DirectoryStore(uint8_t idType = pidMedBindestreck)
    {
        root = tmp.filePath(QStringLiteral("store"));
        QDir().mkpath(root);
        handler.servernamn = QStringLiteral("Arkiv");
        handler.dicomdirkatalog = root + u'\\';
        // Tests compare Filename() against dicomdirkatalog followed by backslash-separated parts,
        // so the root must keep this trailing backslash.
        handler.PatientIdType = idType;
    }

    // Every file below the temporary folder, relative to it.
    QStringList allFiles() const
    {
        QStringList files;
        // Hidden files are included so that no stray file escapes the check. Paths are relative to
        // tmp, so stored entries begin with "store/", and sorting makes the comparison independent
        // of the order of iteration.
        QDirIterator it(tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(tmp.path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }
};

DicomDataSetPtr objectFor(const QString& patientId, int width = 64, int height = 40)
{
    DicomDataSetPtr ds = makeImageDataSet(SecondaryCaptureUid, width, height);
    // Replaces makeImageDataSet's fixed patient ID with the raw ID under test.
    ds->AddString2(0x0010, 0x0020, patientId, true);
    return ds;
}

} // namespace

struct IdCase {
    const char* id;
    uint8_t type;
    bool trim;
    const char* expected;
};

TEST(PatientId, NormalisedInTheStoresStyle)
{
    // Traced cases: with pidMedBindestreck a hyphen goes before the last four digits ("12345"
    // gives "1-2345"), four digits stay as they are, and an ID that already has a hyphen is kept.
    // pidUtanBindestreck removes hyphens and trims only when trim is true. pidBoth drops '/',
    // '\\', '!', '&', tab and '-'. Types 3 and 4 leave the ID untouched, even untrimmed.
    const IdCase cases[] = {
        {"195001011234", pidMedBindestreck, true, "19500101-1234"},
        {"12345", pidMedBindestreck, true, "1-2345"},
        {"1234", pidMedBindestreck, true, "1234"},
        {"1950-01011234", pidMedBindestreck, true, "1950-01011234"},
        {" 19500101-1234 ", pidUtanBindestreck, true, "195001011234"},
        {" 19500101-1234 ", pidUtanBindestreck, false, " 195001011234 "},
        {"a/b\\c!&d\t-e", pidBoth, true, "abcde"},
        {"19500101-1234", 3, true, "19500101-1234"},
        {" 1950/01 ", 4, true, " 1950/01 "},
    };
    for (const IdCase& c : cases)
        EXPECT_EQ(normalisePatientId(QString::fromUtf8(c.id), c.type, c.trim), QString::fromUtf8(c.expected))
            << c.id << " type " << int(c.type);
}

TEST(StoreObject, StoresIntoThePatientsFolderOfADirectory)
{
    DirectoryStore store(pidUtanBindestreck);
    auto ds = objectFor(QStringLiteral(" 19500101-1234 "));
    // A preset text shows that a successful Store leaves error unchanged.
    QString error = QStringLiteral("unchanged");
    {
        // The block ends the StoreObject's life before the files on disk are inspected.
        StoreObject image(&store.handler, ds, QString());
        EXPECT_EQ(image.CompressionType(), 25u);
        image.setFilename(Uid + QStringLiteral(".dcm"));
        ASSERT_TRUE(image.Store(error)) << error.toStdString();
        // The patient folder is the normalised ID, trimmed and without its hyphen, and Store
        // rewrites the bare file name into it.
        EXPECT_EQ(image.Filename(), store.handler.dicomdirkatalog + QStringLiteral("195001011234\\") + Uid + QStringLiteral(".dcm"));
    }
    EXPECT_EQ(error, QStringLiteral("unchanged"));
    EXPECT_EQ(store.allFiles(), QStringList{QStringLiteral("store/195001011234/") + Uid + QStringLiteral(".dcm")});
    const QString path = store.root + QStringLiteral("/195001011234/") + Uid + QStringLiteral(".dcm");
    auto file = loadDicom(path);
    EXPECT_EQ(rawValue(*file, 0x0010, 0x0020), QByteArray("195001011234"));
    // The default compression type 25 stores a deflated file, which is why the dciodvfy helpers
    // inflate a copy first.
    EXPECT_EQ(rawValue(*file, 0x0002, 0x0010), QByteArray(UID_DeflatedExplicitVRLittleEndianTransferSyntax));
    // Icon 170 wide: 40 / (64 / 170) = 106.25 rows.
    DcmItem* icon = nullptr;
    ASSERT_TRUE(file->getDataset()->findAndGetSequenceItem(DCM_IconImageSequence, icon).good());
    Uint16 rows = 0, columns = 0;
    icon->findAndGetUint16(DCM_Rows, rows);
    icon->findAndGetUint16(DCM_Columns, columns);
    EXPECT_EQ(columns, 170);
    EXPECT_EQ(rows, 106);
    EXPECT_EQ(dcmdumpProblems(path), QString());
    EXPECT_EQ(dciodvfyEncodingErrors(path), QStringList());
}

TEST(StoreObject, IconHeightRoundsHalvesToEven)
{
    // height = rows / (columns / 170): 85 columns double the rows; 340 columns halve them, and
    // the halves 2.5, 3.5 and 1.5 go to the even neighbour.
    const std::tuple<int, int, int> cases[] = {{85, 40, 80}, {340, 5, 2}, {340, 7, 4}, {340, 3, 2}};
    // Each case uses a fresh store and object. GenerateIcon is called without Store and changes ds
    // itself, since the icon is found in the file saved afterwards from ds.
    for (const auto& [width, height, expected] : cases) {
        DirectoryStore store;
        auto ds = objectFor(QStringLiteral("1234"), width, height);
        StoreObject image(&store.handler, ds, Uid + QStringLiteral(".dcm"));
        image.GenerateIcon();
        QTemporaryDir dir;
        ds->SaveToFile(dir.filePath(QStringLiteral("i.dcm")), 0);
        expectValid(dir.filePath(QStringLiteral("i.dcm")));
        auto file = loadDicom(dir.filePath(QStringLiteral("i.dcm")));
        DcmItem* icon = nullptr;
        ASSERT_TRUE(file->getDataset()->findAndGetSequenceItem(DCM_IconImageSequence, icon).good());
        Uint16 rows = 0;
        icon->findAndGetUint16(DCM_Rows, rows);
        EXPECT_EQ(rows, expected) << width << "x" << height;
    }
}

TEST(StoreObject, FileNameAlreadyInThePatientsFolderKeepsItsFolder)
{
    DirectoryStore store;
    auto ds = objectFor(QStringLiteral("1950-0101"));
    // The name already lies under the root in the patient's folder, so its "serie" subfolder is
    // kept.
    const QString name = store.handler.dicomdirkatalog + QStringLiteral("1950-0101\\serie\\bild.dcm");
    StoreObject image(&store.handler, ds, name);
    QString error;
    ASSERT_TRUE(image.Store(error)) << error.toStdString();
    EXPECT_EQ(image.Filename(), name);
    EXPECT_EQ(store.allFiles(), QStringList{QStringLiteral("store/1950-0101/serie/bild.dcm")});
    expectValid(store.root + QStringLiteral("/1950-0101/serie/bild.dcm"));

    // A folder that merely begins with the ID belongs to another patient.
    auto other = objectFor(QStringLiteral("1950-0101"));
    StoreObject second(&store.handler, other, store.handler.dicomdirkatalog + QStringLiteral("1950-01012\\x.dcm"));
    ASSERT_TRUE(second.Store(error)) << error.toStdString();
    // Only the file name "x.dcm" is kept; it moves into the exact patient folder, and "1950-01012"
    // is not treated as a match.
    EXPECT_EQ(second.Filename(), store.handler.dicomdirkatalog + QStringLiteral("1950-0101\\x.dcm"));
}

TEST(StoreObject, SyntaxAboveTheLastCodeWritesUncompressed)
{
    DirectoryStore store;
    StoreObject image(&store.handler, objectFor(QStringLiteral("1234")), Uid + QStringLiteral(".dcm"));
    // uint32_t(-1) is above every known code, so Store falls back to 0 and writes explicit little
    // endian.
    image.setCompressionType(uint32_t(-1));
    QString error;
    ASSERT_TRUE(image.Store(error)) << error.toStdString();
    EXPECT_EQ(image.CompressionType(), 0u);
    auto file = loadDicom(store.root + QStringLiteral("/1234/") + Uid + QStringLiteral(".dcm"));
    EXPECT_EQ(rawValue(*file, 0x0002, 0x0010), QByteArray(UID_LittleEndianExplicitTransferSyntax));
    expectValid(store.root + QStringLiteral("/1234/") + Uid + QStringLiteral(".dcm"));
}

struct RefusedCase {
    const char* id;
    uint8_t type;
    const char* reason; // part of the message
};

// A patient ID becomes a folder name: one that could leave the store's root is refused, and
// nothing at all is written.
TEST(StoreObject, PatientIdsThatCouldLeaveTheRootAreRefused)
{
    // Types 3 and 4 keep the ID as given, so the separators reach the folder check unchanged. The
    // empty and blank IDs fail the same way after trimming.
    const RefusedCase cases[] = {
        {"../../etc", 3, "katalogtecken"},
        {"..\\..\\x", 4, "katalogtecken"},
        {"a/b", pidMedBindestreck, "katalogtecken"},
        {"/abs", 3, "katalogtecken"},
        {"..", 3, "egen katalog"},
        {"../..", pidUtanBindestreck, "egen katalog"}, // stripped to "...."
        {"C:x", 3, "kolon"},
        {"", pidMedBindestreck, "saknas"},
        {"  ", pidUtanBindestreck, "saknas"},
        {"12\n34", 3, "styrtecken"},
    };
    for (const RefusedCase& c : cases) {
        // SCOPED_TRACE labels each failure with the ID being tested.
        SCOPED_TRACE(c.id);
        DirectoryStore store(c.type);
        StoreObject image(&store.handler, objectFor(QString::fromUtf8(c.id)), Uid + QStringLiteral(".dcm"));
        QString error;
        EXPECT_FALSE(image.Store(error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Det gick inte att spara bilden!\r\rDet gick inte att skapa DicomDir-katalogen: ")))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_EQ(store.allFiles(), QStringList());
        // Nothing may appear beside "store" either, such as a folder escaping upward through "..".
        EXPECT_EQ(QDir(store.tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("store")});
    }
}

TEST(StoreObject, FolderThatCannotBeMadeGivesTheDirectoryText)
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("store"));
    // A regular file where the root folder should be makes creating the patient folder fail with
    // ENOTDIR.
    writeAll(root, "a file where the store's folder should be");
    DicomDirectoryStore handler;
    handler.dicomdirkatalog = root + u'\\';
    StoreObject image(&handler, objectFor(QStringLiteral("1234")), Uid + QStringLiteral(".dcm"));
    QString error;
    EXPECT_FALSE(image.Store(error));
    // The folder, then the system's reason.
    EXPECT_EQ(error, QStringLiteral("Det gick inte att spara bilden!\r\rDet gick inte att skapa DicomDir-katalogen: ") + root +
                         QStringLiteral("\\1234\\\r") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
}

TEST(StoreObject, MissingColumnsFailWithTheArithmeticError)
{
    DirectoryStore store;
    DicomServerStore server;
    server.remoteAe = QStringLiteral("X");
    // Columns of 0 make the icon height's division fail. A directory store puts its save prefix
    // before the reason, while a server store prefixes "Error in Store: " and fails before it
    // tries to connect.
    const std::pair<ImageStore*, QString> cases[] = {
        {&store.handler, QStringLiteral("Det gick inte att spara bilden!\r\rFloating point division by zero")},
        {&server, QStringLiteral("Error in Store: Floating point division by zero")},
    };
    for (const auto& [handler, expected] : cases) {
        auto ds = objectFor(QStringLiteral("1234"));
        ds->AddString2(0x0028, 0x0011, QStringLiteral("0"), true);
        StoreObject image(handler, ds, Uid + QStringLiteral(".dcm"));
        QString error;
        EXPECT_FALSE(image.Store(error));
        EXPECT_EQ(error, expected);
    }
    // The folder made before the failure stays; the object does not appear.
    EXPECT_EQ(store.allFiles(), QStringList());
}

TEST(StoreObject, HandlerOfNeitherKindStoresNothingAndSaysNothing)
{
    ImageStoreList list;
    // For a list handler or a null handler, Store returns false and leaves error untouched.
    for (ImageStore* handler : {static_cast<ImageStore*>(&list), static_cast<ImageStore*>(nullptr)}) {
        StoreObject image(handler, objectFor(QStringLiteral("1234")), QString());
        QString error = QStringLiteral("unchanged");
        EXPECT_FALSE(image.Store(error));
        EXPECT_EQ(error, QStringLiteral("unchanged"));
    }
}

TEST(StoreObject, SendsToAServerWithThePatientIdInItsStyle)
{
    PeerProcess peer;
    peer.startStorescp();
    DicomServerStore server;
    server.localAe = QStringLiteral("B2DTEST");
    server.remoteAe = QStringLiteral("STORESCP");
    server.peer = QStringLiteral("127.0.0.1");
    server.port = peer.port();
    // pidMedBindestreck turns "195001011234" into "19500101-1234" before sending, and that changes
    // ds itself, as the check after the block shows.
    server.PatientIdType = pidMedBindestreck;
    auto ds = objectFor(QStringLiteral("195001011234"));
    QString error;
    {
        StoreObject image(&server, ds, QString());
        ASSERT_TRUE(image.Store(error)) << error.toStdString();
    }
    EXPECT_EQ(ds->GetString2(0x0010, 0x0020), QStringLiteral("19500101-1234"));
    const QStringList files = peer.receivedFiles();
    ASSERT_EQ(files.size(), 1);
    auto file = loadDicom(files.first());
    EXPECT_EQ(rawValue(*file, 0x0010, 0x0020), QByteArray("19500101-1234"));
    DcmItem* icon = nullptr;
    EXPECT_TRUE(file->getDataset()->findAndGetSequenceItem(DCM_IconImageSequence, icon).good());
    EXPECT_EQ(dcmdumpProblems(files.first()), QString());
    EXPECT_EQ(dciodvfyEncodingErrors(files.first()), QStringList());

    // Nobody listening: a failure, and the text says why.
    server.port = freeTcpPort();
    StoreObject again(&server, objectFor(QStringLiteral("1234")), QString());
    EXPECT_FALSE(again.Store(error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error in Store: C-STORE to STORESCP at 127.0.0.1:"))) << error.toStdString();
}
