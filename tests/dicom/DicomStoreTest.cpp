/*
 * Tests sending objects by C-STORE with IDicomDataSet::CStore to real peers. The peers are
 * storescp or Orthanc started through PeerProcess, and StatusScp, a DCMTK storage SCP inside the
 * test process that answers with a status the object chooses. store wraps CStore and turns a
 * DicomError into text, so each test checks for an empty string on success or a fragment of the
 * failure text. Objects the peer received are loaded and compared against patternPixels, and
 * checked with the dcmdump and dciodvfy helpers. Each test starts its own peer.
 */
#include "dicom/DicomTestSupport.h"

#include "support/TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dstorscp.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

using namespace b2d;
using namespace b2d::test;

namespace {

// The calling AE title used for every send in this file.
const QString Calling = QStringLiteral("B2DTEST");

// Stores ds at the peer; returns the failure text, empty on success.
QString store(IDicomDataSet& ds, const QString& calledAe, int port, int32_t code = TransferSyntaxCode::Deflated)
{
    try {
        ds.CStore(Calling, calledAe, QStringLiteral("127.0.0.1"), port, code);
    } catch (const DicomError& e) {
        return e.text();
    }
    return {};
}

void expectSamePixels(DcmFileFormat& file, int width, int height)
{
    // The ASSERTs here return only from this helper, not from the calling test.
    const Uint8* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(file.getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    const std::vector<uint8_t> expected = patternPixels(width, height);
    ASSERT_EQ(count, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels));
}

// A DCMTK storage SCP in the test that answers every C-STORE with the status written as four
// hexadecimal digits in the object's patient ID, and stores nothing.
class StatusScp : public DcmStorageSCP {
public:
    // Non-blocking mode with a one-second connection timeout makes listen return to
    // stopAfterConnectionTimeout about once a second, which is how the destructor can stop it.
    StatusScp()
    {
        m_port = freeTcpPort();
        setPort(Uint16(m_port));
        setAETitle("STATUSSCP");
        setConnectionBlockingMode(DUL_NOBLOCK);
        setConnectionTimeout(1);
        OFList<OFString> syntaxes;
        syntaxes.push_back(UID_DeflatedExplicitVRLittleEndianTransferSyntax);
        syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
        syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
        // Only this SOP class is accepted, in these three syntaxes.
        addPresentationContext(SecondaryCaptureUid, syntaxes);
        // listen runs on its own thread, and m_result keeps its condition for the failure message
        // below.
        m_thread = std::thread([this] { m_result = listen(); });
        // Waits until the port accepts a connection: at most 100 tries of up to 100 ms plus a 50
        // ms pause each, which is about 15 seconds.
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
            if (probe.waitForConnected(100))
                return;
            QThread::msleep(50);
        }
        ADD_FAILURE() << "the status SCP did not start listening: " << m_result.text();
    }
    ~StatusScp() override
    {
        // The flag is seen at the next connection timeout, so join waits at most about one
        // timeout.
        m_stop = true;
        m_thread.join();
    }
    int port() const { return m_port; }

protected:
    Uint16 checkAndProcessSTORERequest(const T_DIMSE_C_StoreRQ&, DcmFileFormat& file) override
    {
        OFString id;
        // Reads the patient ID as hexadecimal, so "B006" answers with 0xB006. QString::toUInt
        // gives 0 on text that is not hexadecimal, which is a success status.
        file.getDataset()->findAndGetOFString(DCM_PatientID, id);
        return Uint16(QString::fromLatin1(id.c_str()).toUInt(nullptr, 16));
    }
    // DCMTK asks this after each connection timeout, and true ends listen.
    OFBool stopAfterConnectionTimeout() override { return m_stop; }

private:
    int m_port = 0;
    // Written by the listening thread, and read by the constructor only when startup failed.
    OFCondition m_result;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST(DicomStore, StorescpReceivesTheObjectAsSent)
{
    PeerProcess peer;
    // A stock storescp with default options, which stores every object it receives as a file.
    peer.startStorescp();
    auto ds = makeImageDataSet(SecondaryCaptureUid, 64, 40, QStringLiteral("Åström^Karin"));
    // An icon is added so the nested sequence goes over the network too.
    ds->CreateIcon(170, 106, 1);
    ASSERT_EQ(store(*ds, QStringLiteral("STORESCP"), peer.port()), QString());

    const QStringList files = peer.receivedFiles();
    ASSERT_EQ(files.size(), 1);
    auto file = loadDicom(files.first());
    // The deflated syntax was asked for and offered in a context of its own.
    EXPECT_EQ(rawValue(*file, 0x0002, 0x0010), QByteArray(UID_DeflatedExplicitVRLittleEndianTransferSyntax));
    EXPECT_EQ(rawValue(*file, 0x0008, 0x0005), QByteArray("ISO_IR 100"));
    EXPECT_EQ(rawValue(*file, 0x0008, 0x0018), QByteArray("1.2.826.0.1.3680043.10.1134.99.1.1"));
    // The name was sent in Latin-1 because (0008,0005) says ISO_IR 100.
    EXPECT_EQ(rawValue(*file, 0x0010, 0x0010), QByteArray("\xC5str\xF6m^Karin"));
    expectSamePixels(*file, 64, 40);
    EXPECT_EQ(dcmdumpProblems(files.first()), QString());
    EXPECT_EQ(dciodvfyEncodingErrors(files.first()), QStringList());
}

TEST(DicomStore, FallsBackToLittleEndianWhenTheServerRefusesTheAskedSyntax)
{
    PeerProcess peer;
    // The peer accepts only implicit little endian, so the JPEG baseline asked for below cannot be
    // agreed.
    peer.startStorescp({QStringLiteral("+xi")}); // implicit little endian only
    auto ds = makeImageDataSet(SecondaryCaptureUid, 16, 8);
    ASSERT_EQ(store(*ds, QStringLiteral("STORESCP"), peer.port(), TransferSyntaxCode::JpegBaseline), QString());
    const QStringList files = peer.receivedFiles();
    ASSERT_EQ(files.size(), 1);
    auto file = loadDicom(files.first());
    EXPECT_EQ(rawValue(*file, 0x0002, 0x0010), QByteArray(UID_LittleEndianImplicitTransferSyntax));
    // The object arrived in an uncompressed fallback syntax, so its pixels match exactly.
    expectSamePixels(*file, 16, 8);
    expectValid(files.first());
}

TEST(DicomStore, OrthancReceivesTheObjectAsSent)
{
    B2D_SKIP_ON_WINDOWS("Orthanc is a peer of the Linux build machine");
    PeerProcess peer;
    peer.startOrthanc(QStringLiteral("ORTHANC"));
    auto ds = makeImageDataSet(VlPhotographicUid, 50, 30, QStringLiteral("Łukasiewicz^Jan"));
    ds->CreateIcon(170, 102, 1);
    ASSERT_EQ(store(*ds, QStringLiteral("ORTHANC"), peer.port()), QString());

    // The peer's REST interface must list exactly one stored instance.
    const QJsonArray instances = QJsonDocument::fromJson(peer.httpGet(QStringLiteral("/instances"))).array();
    ASSERT_EQ(instances.size(), 1);
    const QString id = instances.first().toString();
    const QJsonObject tags =
        QJsonDocument::fromJson(peer.httpGet(QStringLiteral("/instances/%1/simplified-tags").arg(id))).object();
    EXPECT_EQ(tags.value(QStringLiteral("PatientName")).toString(), QStringLiteral("Łukasiewicz^Jan"));
    // A name that needs UTF-8 makes the object declare ISO_IR 192.
    EXPECT_EQ(tags.value(QStringLiteral("SpecificCharacterSet")).toString(), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(tags.value(QStringLiteral("SOPClassUID")).toString(), QLatin1String(VlPhotographicUid));
    EXPECT_EQ(tags.value(QStringLiteral("Rows")).toString(), QStringLiteral("30"));
    EXPECT_EQ(peer.httpGet(QStringLiteral("/instances/%1/metadata/TransferSyntax").arg(id)),
              QByteArray(UID_DeflatedExplicitVRLittleEndianTransferSyntax));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("orthanc.dcm"));
    // The stored file is downloaded and checked like a locally written one.
    writeAll(path, peer.httpGet(QStringLiteral("/instances/%1/file").arg(id)));
    auto file = loadDicom(path);
    expectSamePixels(*file, 50, 30);
    expectValid(path);
}

// Success and the warnings B000, B006 and B007 mean stored; every other status is a failure
// that names the status.
TEST(DicomStore, ResponseStatusDecidesWhetherTheObjectIsStored)
{
    StatusScp peer;
    const std::pair<const char*, bool> cases[] = {
        {"0000", true}, {"B000", true}, {"B006", true}, {"B007", true},
        {"A700", false}, {"A900", false}, {"C000", false}, {"0110", false},
    };
    for (const auto& [status, stored] : cases) {
        SCOPED_TRACE(status);
        auto ds = makeImageDataSet(SecondaryCaptureUid, 8, 4);
        // The status the SCP answers with is taken from the patient ID.
        ds->AddString2(0x0010, 0x0020, QString::fromLatin1(status), true);
        const QString failure = store(*ds, QStringLiteral("STATUSSCP"), peer.port());
        if (stored) {
            EXPECT_EQ(failure, QString());
        } else {
            // A failure names the status as "status 0x" followed by the four digits.
            EXPECT_TRUE(failure.contains(QStringLiteral("status 0x%1").arg(QLatin1String(status)))) << failure.toStdString();
        }
    }
}

// One refusal scenario, with the SOP class defaulting to Secondary Capture.
struct RefusalCase {
    const char* name;
    QStringList storescpOptions; // storescp is started with these unless the case needs another peer
    int peerKind;                // 0 storescp, 1 nothing listening, 2 Orthanc with another AE title
    const char* expected;        // part of the failure text
    const char* sopClass = SecondaryCaptureUid;
};

TEST(DicomStore, RefusalsTimeOutsAndDroppedConnectionsAreFailures)
{
    // Each row gives only a fragment of the expected failure text.
    const RefusalCase cases[] = {
        {"association refused", {QStringLiteral("--refuse")}, 0, "association failed"},
        {"nothing listening", {}, 1, "association failed"},
        {"unknown called AE title", {}, 2, "association failed"},
        {"connection dropped", {QStringLiteral("--abort-during")}, 0, "failed"},
        {"no answer in time", {QStringLiteral("--sleep-during"), QStringLiteral("6")}, 0, "failed"},
        {"SOP class not accepted", {}, 0, "No acceptable Presentation Contexts",
         "1.2.826.0.1.3680043.10.1134.9.9"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        PeerProcess peer;
        int port = 0;
        QString called = QStringLiteral("STORESCP");
        if (c.peerKind == 0) {
            peer.startStorescp(c.storescpOptions);
            port = peer.port();
        } else if (c.peerKind == 1) {
            // A free port with nothing listening, so the connection itself fails.
            port = freeTcpPort();
        } else {
            // The Orthanc row needs the Linux tools and is skipped without them.
            if (!LinuxToolsHere)
                continue;
            peer.startOrthanc(QStringLiteral("ORTHANC"));
            port = peer.port();
            called = QStringLiteral("SOMEONEELSE");
        }
        // Large enough that a dropped connection hits the sender while it writes.
        auto ds = makeImageDataSet(c.sopClass, 1000, 1000);
        // Short store timeouts, so the six-second sleep of the "no answer in time" peer outlasts
        // them.
        ds->setStoreTimeouts({2, 2, 2});
        const QString failure = store(*ds, called, port, TransferSyntaxCode::ExplicitLittleEndian);
        EXPECT_TRUE(failure.contains(QLatin1String(c.expected))) << failure.toStdString();
        // Each failure names the peer as host:port.
        EXPECT_TRUE(failure.contains(QStringLiteral("127.0.0.1:%1").arg(port))) << failure.toStdString();
    }
}

TEST(DicomStore, ObjectsWithoutIdentityOrWithBadParametersAreNotSent)
{
    auto empty = CreateDicomDataSet();
    // An empty object has no SOP Class UID and is refused before any connection is made.
    EXPECT_TRUE(store(*empty, QStringLiteral("X"), 104).contains(QLatin1String("SOP Class UID")));
    auto ds = makeImageDataSet(SecondaryCaptureUid, 8, 4);
    // Port 0 is refused.
    EXPECT_TRUE(store(*ds, QStringLiteral("X"), 0).contains(QLatin1String("port")));
    // An empty called AE title is refused.
    EXPECT_TRUE(store(*ds, QString(), 104).contains(QLatin1String("AE titles")));
    // Code 26 cannot be encoded and is refused, as it is by SaveToFile.
    EXPECT_TRUE(store(*ds, QStringLiteral("X"), 104, 26).contains(QLatin1String("code 26")));
}
