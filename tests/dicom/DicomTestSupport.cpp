/*
 * Builds synthetic RGB DICOM objects for tests, reads written files back through DCMTK, and checks
 * them with the command-line tools dcmdump and dciodvfy. The dciodvfy helpers return an empty list
 * when LinuxToolsHere is false, so their checks pass with nothing to report on other hosts;
 * dcmdump always runs. PeerProcess owns a temporary folder and one child server process (storescp
 * or Orthanc). A start method picks free ports, launches the process and polls until its ports
 * accept connections, and the destructor kills the process if it still runs. Tests then read what
 * the peer received, either from the folder or through Orthanc's HTTP API with curl.
 */
#include "dicom/DicomTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <stdexcept>

namespace b2d::test {

// Red rises from 0 at the left edge to 255 at the right, and green does the same from top to
// bottom. For width 64, x=63 gives 63*255/63=255 and x=32 gives 8160/63=129. std::max(1, ...)
// keeps a width or height of 1 from dividing by zero.
std::vector<uint8_t> patternPixels(int width, int height)
{
    // Rows run top first with three bytes per pixel and no row padding; the size_t casts keep the
    // size product out of int arithmetic.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
            p[0] = uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = uint8_t(y * 255 / std::max(1, height - 1));
            // The conversion to uint8_t wraps modulo 256, so x+y=40 gives 280, stored as 24.
            p[2] = uint8_t((x + y) * 7);
        }
    return pixels;
}

DicomDataSetPtr makeImageDataSet(const char* sopClassUid, int width, int height, const QString& patientName,
                                 const QString& sopInstanceUid)
{
    DicomDataSetPtr ds = CreateDicomDataSet();
    // Only VlPhotographicUid takes the photographic branches; every other class,
    // SecondaryCaptureUid included, gets the derived/secondary values.
    const bool photographic = QLatin1String(sopClassUid) == QLatin1String(VlPhotographicUid);
    const QString studyUid = QStringLiteral("1.2.826.0.1.3680043.10.1134.99.20240315");
    // put writes with a separate group and element through AddString2, while the three elements
    // below go through AddString with a combined tag.
    auto put = [&](uint16_t g, uint16_t e, const QString& v) { ds->AddString2(g, e, v, true); };
    ds->AddString(combinedTag(0x0002, 0x0013), QStringLiteral("OFFIS.DCMTK.354"), true);
    ds->AddString(combinedTag(0x0008, 0x0016), QString::fromLatin1(sopClassUid), true);
    ds->AddString(combinedTag(0x0008, 0x0018), sopInstanceUid, true);
    put(0x0008, 0x0008, photographic ? QStringLiteral("ORIGINAL\\PRIMARY") : QStringLiteral("DERIVED\\SECONDARY"));
    put(0x0008, 0x0020, QStringLiteral("20240315"));
    put(0x0008, 0x0021, QStringLiteral("20240315"));
    put(0x0008, 0x0023, QStringLiteral("20240315"));
    put(0x0008, 0x0030, QStringLiteral("000000"));
    put(0x0008, 0x0033, QStringLiteral("000000"));
    put(0x0008, 0x0050, QString());
    put(0x0008, 0x0060, photographic ? QStringLiteral("XC") : QStringLiteral("OT"));
    put(0x0008, 0x0070, QString());
    put(0x0008, 0x0090, QString());
    if (!photographic)
        put(0x0008, 0x0064, QStringLiteral("WSD"));
    else {
        put(0x0008, 0x0022, QStringLiteral("20240315"));
        put(0x0008, 0x0032, QStringLiteral("000000"));
        put(0x0008, 0x002A, QStringLiteral("20240315000000"));
        put(0x0028, 0x2110, QStringLiteral("00"));
    }
    put(0x0008, 0x1030, QStringLiteral("Intraoral"));
    put(0x0010, 0x0010, patientName);
    put(0x0010, 0x0020, QStringLiteral("19500101-1234"));
    put(0x0010, 0x0030, QStringLiteral("19500101"));
    put(0x0010, 0x0040, QStringLiteral("F"));
    put(0x0020, 0x000D, studyUid + QStringLiteral(".1"));
    put(0x0020, 0x000E, studyUid + QStringLiteral(".2"));
    put(0x0020, 0x0010, QString());
    put(0x0020, 0x0011, QStringLiteral("1"));
    put(0x0020, 0x0013, QStringLiteral("1"));
    put(0x0020, 0x0020, QString());
    // These pixel values must agree with patternPixels: three 8-bit unsigned samples per pixel,
    // interleaved as red, green, blue. Changing the buffer's layout means changing them too.
    put(0x0028, 0x0002, QStringLiteral("3"));
    put(0x0028, 0x0004, QStringLiteral("RGB"));
    put(0x0028, 0x0006, QStringLiteral("0"));
    put(0x0028, 0x0100, QStringLiteral("8"));
    put(0x0028, 0x0101, QStringLiteral("8"));
    put(0x0028, 0x0102, QStringLiteral("7"));
    put(0x0028, 0x0103, QStringLiteral("0"));
    // Width goes to (0028,0011) and height to (0028,0010); the test with zero columns overwrites
    // the first of these.
    put(0x0028, 0x0011, QString::number(width));
    put(0x0028, 0x0010, QString::number(height));
    const std::vector<uint8_t> pixels = patternPixels(width, height);
    // The length passed is the whole buffer, width*height*3; for 64x40 that is 7680 bytes.
    ds->AddByteArray(combinedTag(0x7FE0, 0x0010), int64_t(pixels.size()), true, pixels);
    return ds;
}

std::unique_ptr<DcmFileFormat> loadDicom(const QString& path)
{
    auto file = std::make_unique<DcmFileFormat>();
    // QFile::encodeName converts the path to the local 8-bit file name encoding that DCMTK's
    // loadFile expects.
    const OFCondition loaded = file->loadFile(QFile::encodeName(path).constData());
    if (loaded.bad())
        throw std::runtime_error("cannot load " + path.toStdString() + ": " + loaded.text());
    return file;
}

QByteArray rawValue(DcmFileFormat& file, uint16_t group, uint16_t element)
{
    // Group 2 elements live in the file meta information and every other group in the data set, so
    // the group alone picks the item.
    DcmItem* item = group == 2 ? static_cast<DcmItem*>(file.getMetaInfo()) : static_cast<DcmItem*>(file.getDataset());
    OFString value;
    // An absent element and an empty one both give an empty QByteArray. Multiple values come back
    // together as one string.
    if (item->findAndGetOFStringArray(DcmTagKey(group, element), value).bad())
        return {};
    return QByteArray(value.c_str(), qsizetype(value.length()));
}

QString dcmdumpProblems(const QString& path)
{
    const ProcessResult r = runProcess(QStringLiteral("dcmdump"), {QStringLiteral("-q"), path});
    QString problems = QString::fromLocal8Bit(r.err).trimmed();
    // A non-zero exit is appended so that a failure with silent stderr still gives non-empty text;
    // empty stderr with exit 1 yields " (exit 1)".
    if (r.exitCode != 0)
        problems += QStringLiteral(" (exit %1)").arg(r.exitCode);
    return problems;
}

namespace {

QStringList dciodvfyLines(const QString& path)
{
    if (!LinuxToolsHere)
        return {};
    QString checked = path;
    QTemporaryDir tmp;
    // The file is loaded first only to read its transfer syntax, and an unreadable file throws
    // here.
    auto file = loadDicom(path);
    OFString xfer;
    file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, xfer);
    // Deflated files are converted with dcmconv +te into the temporary folder, and dciodvfy checks
    // that copy. tmp lives until return, so the copy exists while dciodvfy reads it.
    if (xfer == UID_DeflatedExplicitVRLittleEndianTransferSyntax) {
        checked = tmp.filePath(QStringLiteral("inflated.dcm"));
        const ProcessResult c = runProcess(QStringLiteral("dcmconv"), {QStringLiteral("+te"), path, checked});
        if (c.exitCode != 0)
            throw std::runtime_error("dcmconv failed: " + c.err.toStdString());
    }
    const ProcessResult r = runProcess(QStringLiteral("dciodvfy"), {checked});
    QStringList lines;
    // The "\n" between stdout and stderr keeps a final stdout line without a newline from merging
    // with the first stderr line.
    for (const QString& line : QString::fromLocal8Bit(r.out + "\n" + r.err).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Error")) || line.startsWith(QLatin1String("Warning")))
            lines << line.trimmed();
    return lines;
}

} // namespace

QStringList dciodvfyReport(const QString& path)
{
    return dciodvfyLines(path);
}

// Only Error lines are kept, and Warning lines are dropped. Each must contain one of the words as
// a case-insensitive substring, so short words such as "VR" or "VM" also match inside longer
// words.
QStringList dciodvfyEncodingErrors(const QString& path)
{
    static const char* encodingWords[] = {"VR", "Value Length", "length", "Value Multiplicity", "VM",
                                          "UID", "encoding", "Bad", "Invalid", "illegal", "character"};
    QStringList errors;
    for (const QString& line : dciodvfyLines(path)) {
        if (!line.startsWith(QLatin1String("Error")))
            continue;
        for (const char* word : encodingWords)
            if (line.contains(QLatin1String(word), Qt::CaseInsensitive)) {
                errors << line;
                // break stops after the first matching word, so a line naming several of them is
                // added once.
                break;
            }
    }
    return errors;
}

void expectValid(const QString& path)
{
    // Both checks use EXPECT, so one failure does not hide the other; the path is streamed to name
    // the file.
    EXPECT_EQ(dcmdumpProblems(path), QString()) << path.toStdString();
    EXPECT_EQ(dciodvfyEncodingErrors(path), QStringList()) << path.toStdString();
}

PeerProcess::~PeerProcess()
{
    // The destructor body runs before the members are destroyed, and m_process is destroyed before
    // m_dir because it is declared after it. Waiting up to 10 s lets the process end before its
    // folder is removed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

void PeerProcess::waitForPort(int port)
{
    QElapsedTimer timer;
    timer.start();
    // Polls for up to 30 s. Each round first throws if the process has already ended, then tries a
    // connection with a 200 ms timeout and sleeps 100 ms before the next try. A successful
    // connection shows the server listens, not merely that it was launched.
    while (timer.elapsed() < 30000) {
        if (m_process.state() == QProcess::NotRunning)
            throw std::runtime_error("peer ended: " + m_process.readAllStandardError().toStdString());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            return;
        }
        QThread::msleep(100);
    }
    throw std::runtime_error("peer did not start listening");
}

void PeerProcess::startStorescp(const QStringList& options)
{
    m_port = freeTcpPort();
    // The called AE title STORESCP is the one the server test sends to, and -od makes received
    // objects land directly in m_dir, where receivedFiles looks.
    QStringList args{QStringLiteral("-aet"), QStringLiteral("STORESCP"), QStringLiteral("-od"), m_dir.path(),
                     QStringLiteral("+xa")};
    // The extra options go before the port, which is the last argument.
    args << options << QString::number(m_port);
    m_process.start(QStringLiteral("storescp"), args);
    if (!m_process.waitForStarted())
        throw std::runtime_error("storescp did not start");
    waitForPort(m_port);
}

void PeerProcess::startOrthanc(const QString& aeTitle, const QString& luaScript)
{
    // Orthanc needs two free ports, one for HTTP and one for DICOM, and both are waited for before
    // returning.
    m_port = freeTcpPort();
    m_httpPort = freeTcpPort();
    QDir(m_dir.path()).mkpath(QStringLiteral("storage"));
    QString scripts;
    if (!luaScript.isEmpty()) {
        writeAll(m_dir.filePath(QStringLiteral("filter.lua")), luaScript.toUtf8());
        // scripts carries its own trailing comma, so an empty script leaves the JSON without a
        // dangling comma.
        scripts = QStringLiteral("\"LuaScripts\": [\"%1\"],").arg(m_dir.filePath(QStringLiteral("filter.lua")));
    }
    const QString config = QStringLiteral(R"({
  "Name": "b2d-test", "HttpPort": %1, "DicomPort": %2, "DicomAet": "%3",
  "StorageDirectory": "%4", "IndexDirectory": "%4",
  "RemoteAccessAllowed": false, "AuthenticationEnabled": false, "HttpServerEnabled": true,
  "DicomCheckCalledAet": true, "DicomAlwaysAllowStore": true, "DicomServerEnabled": true,
  "UnknownSopClassAccepted": false, "DeflatedTransferSyntaxAccepted": true,
  %5 "Plugins": []
})")
                               .arg(m_httpPort)
                               .arg(m_port)
                               .arg(aeTitle, m_dir.filePath(QStringLiteral("storage")), scripts);
    writeAll(m_dir.filePath(QStringLiteral("orthanc.json")), config.toUtf8());
    // Merging the channels sends Orthanc's stderr into its stdout.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("Orthanc"), {m_dir.filePath(QStringLiteral("orthanc.json"))});
    if (!m_process.waitForStarted())
        throw std::runtime_error("Orthanc did not start");
    waitForPort(m_httpPort);
    waitForPort(m_port);
}

QStringList PeerProcess::receivedFiles() const
{
    QStringList files;
    // Lists only regular files directly in the folder, not in subfolders.
    for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
        files << m_dir.filePath(name);
    return files;
}

QByteArray PeerProcess::httpGet(const QString& path) const
{
    // -sSf makes curl silent except for errors and exit non-zero on an HTTP error status, which
    // leads to the throw. path is appended right after the port, so it must begin with "/".
    const ProcessResult r = runProcess(QStringLiteral("curl"),
                                       {QStringLiteral("-sSf"), QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path)});
    if (r.exitCode != 0)
        throw std::runtime_error("GET " + path.toStdString() + " failed: " + r.err.toStdString());
    return r.out;
}

} // namespace b2d::test
