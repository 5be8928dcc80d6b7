#include "dicom/DicomDataSet.h"

#include "common/FileSync.h"
#include "dicom/Uids.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <isa-l/igzip_lib.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace b2d {

namespace {

// Writes all of data; on failure the reason, else an empty text. A write that stops short (a
// full disk, a file size limit) is retried for the rest, which fails with the system's reason:
// Qt reports the short write itself only as "Unknown error". fault tells a full disk.
QString writeFully(QIODevice& device, const char* data, qint64 length, StoreFault* fault = nullptr)
{
    while (length > 0) {
        errno = 0;
        const qint64 written = device.write(data, length);
        if (written <= 0) {
            const int error = errno;
            if (fault && isDiskFull(error))
                *fault = StoreFault::DiskFull;
            if (error != 0)
                return QString::fromLocal8Bit(std::strerror(error));
            const QString reason = device.errorString();
            return reason.isEmpty() ? QStringLiteral("the file could not be written") : reason;
        }
        data += written;
        length -= written;
    }
    return {};
}

// A write-only device that appends to an EncodedFile.
class EncodedFileDevice : public QIODevice {
public:
    explicit EncodedFileDevice(EncodedFile& file) : m_file(file) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        m_file.append(data, size_t(length));
        return length;
    }

private:
    EncodedFile& m_file;
};

// Writes all of data to a file opened unbuffered at its start. On Linux the whole blocks are
// written past the system's file cache (O_DIRECT) where the file system and the buffer allow
// it: copying an object of megabytes into the cache costs more processor time than making
// it, and the file is flushed to disk right after anyway. The rest, and everything where a
// direct write is refused, is written as usual. On failure the reason, else an empty text.
QString writeToDisk(QFileDevice& file, const char* data, qint64 length, StoreFault* fault)
{
#if defined(__linux__) && defined(O_DIRECT)
    constexpr qint64 block = qint64(EncodedFile::Alignment);
    const int fd = file.handle();
    const qint64 whole = length / block * block;
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    if (whole > 0 && flags >= 0 && file.pos() == 0 && reinterpret_cast<uintptr_t>(data) % uintptr_t(block) == 0
        && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
        qint64 done = 0;
        int error = 0;
        while (done < whole) {
            const ssize_t n = ::write(fd, data + done, size_t(whole - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            done += n;
            if (n == 0 || n % block != 0)
                break; // a short write: the rest goes the usual way, which tells its reason
        }
        ::fcntl(fd, F_SETFL, flags);
        // EINVAL: this file system or device takes no direct writes of this kind.
        if (error != 0 && error != EINVAL) {
            if (fault && isDiskFull(error))
                *fault = StoreFault::DiskFull;
            return QString::fromLocal8Bit(std::strerror(error));
        }
        if (done > 0 && !file.seek(done))
            return file.errorString();
        data += done;
        length -= done;
    }
#endif
    return writeFully(file, data, length, fault);
}

// Hands DCMTK's output to a device: the QSaveFile that writes a temporary file beside the
// target, or a buffer in memory.
class SaveFileConsumer : public DcmConsumer {
public:
    explicit SaveFileConsumer(QIODevice& file) : m_file(file) {}

    OFBool good() const override { return m_status.good(); }
    OFCondition status() const override { return m_status; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override { return 2147483647L; }
    offile_off_t write(const void* buf, offile_off_t buflen) override
    {
        if (m_status.bad() || buflen <= 0)
            return 0;
        const QString failure = writeFully(m_file, static_cast<const char*>(buf), qint64(buflen));
        if (!failure.isEmpty()) {
            m_error = failure.toStdString();
            m_status = makeOFCondition(OFM_dcmdata, 18, OF_error, m_error.c_str());
            return 0;
        }
        return buflen;
    }
    void flush() override {}

private:
    QIODevice& m_file;
    OFCondition m_status = EC_Normal;
    std::string m_error;
};

class SaveFileStream : public DcmOutputStream {
public:
    explicit SaveFileStream(QIODevice& file) : DcmOutputStream(&m_consumer), m_consumer(file) {}

private:
    SaveFileConsumer m_consumer;
};

// Encodes DCMTK's output as one raw deflate stream with ISA-L and hands the compressed bytes
// to the device in large blocks. DCMTK's own deflate goes through zlib, which is several times
// slower; the stream is fed as DCMTK writes, so the pixel data is never copied in full.
class IsalDeflateConsumer : public DcmConsumer {
public:
    IsalDeflateConsumer(QIODevice& file, int level)
        : m_file(file), m_levelBuffer(levelBufferSize(level)), m_out(OutputBlock)
    {
        isal_deflate_init(&m_stream);
        m_stream.level = uint32_t(level);
        m_stream.level_buf = m_levelBuffer.data();
        m_stream.level_buf_size = uint32_t(m_levelBuffer.size());
        m_stream.flush = NO_FLUSH;
        m_stream.end_of_stream = 0;
        m_stream.next_out = m_out.data();
        m_stream.avail_out = uint32_t(m_out.size());
    }

    OFBool good() const override { return m_status.good(); }
    OFCondition status() const override { return m_status; }
    OFBool isFlushed() const override { return m_finished || m_status.bad(); }
    offile_off_t avail() const override { return 2147483647L; }
    offile_off_t write(const void* buf, offile_off_t buflen) override
    {
        if (m_status.bad() || m_finished || buflen <= 0)
            return 0;
        // ISA-L counts input in 32 bits; large values are fed in slices.
        const auto* in = static_cast<const uint8_t*>(buf);
        offile_off_t left = buflen;
        while (left > 0 && m_status.good()) {
            const uint32_t slice = uint32_t(std::min<offile_off_t>(left, offile_off_t(1) << 30));
            m_stream.next_in = const_cast<uint8_t*>(in);
            m_stream.avail_in = slice;
            while (m_stream.avail_in > 0 && m_status.good())
                deflateStep();
            in += slice;
            left -= slice;
        }
        return m_status.good() ? buflen : 0;
    }
    // Ends the deflate stream and writes what is left of it.
    void flush() override
    {
        if (m_finished || m_status.bad())
            return;
        m_stream.next_in = nullptr;
        m_stream.avail_in = 0;
        m_stream.end_of_stream = 1;
        while (m_status.good() && m_stream.internal_state.state != ZSTATE_END)
            deflateStep();
        if (m_status.good())
            drain();
        m_finished = m_status.good();
    }

private:
    static constexpr size_t OutputBlock = size_t(1) << 20;

    static size_t levelBufferSize(int level)
    {
        switch (level) {
        case 1: return ISAL_DEF_LVL1_DEFAULT;
        case 2: return ISAL_DEF_LVL2_DEFAULT;
        case 3: return ISAL_DEF_LVL3_DEFAULT;
        default: return 0;
        }
    }

    void deflateStep()
    {
        const int result = isal_deflate(&m_stream);
        if (result != COMP_OK) {
            fail(QStringLiteral("deflating failed (ISA-L error %1)").arg(result).toStdString());
            return;
        }
        if (m_stream.avail_out == 0)
            drain();
    }

    void drain()
    {
        const size_t produced = m_out.size() - m_stream.avail_out;
        if (produced > 0) {
            const QString failure = writeFully(m_file, reinterpret_cast<const char*>(m_out.data()), qint64(produced));
            if (!failure.isEmpty()) {
                fail(failure.toStdString());
                return;
            }
        }
        m_stream.next_out = m_out.data();
        m_stream.avail_out = uint32_t(m_out.size());
    }

    void fail(std::string message)
    {
        m_error = std::move(message);
        m_status = makeOFCondition(OFM_dcmdata, 18, OF_error, m_error.c_str());
    }

    QIODevice& m_file;
    isal_zstream m_stream{};
    std::vector<uint8_t> m_levelBuffer;
    std::vector<uint8_t> m_out;
    OFCondition m_status = EC_Normal;
    std::string m_error;
    bool m_finished = false;
};

class IsalDeflateStream : public DcmOutputStream {
public:
    IsalDeflateStream(QIODevice& file, int level) : DcmOutputStream(&m_consumer), m_consumer(file, level) {}

private:
    IsalDeflateConsumer m_consumer;
};

int levelFromEnvironment()
{
    const char* text = std::getenv("B2D_DEFLATE_LEVEL");
    if (text == nullptr || *text == '\0')
        return DefaultDeflateLevel;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < MinDeflateLevel || value > MaxDeflateLevel)
        return DefaultDeflateLevel;
    return int(value);
}

std::atomic<int>& deflateLevelSetting()
{
    static std::atomic<int> level{levelFromEnvironment()};
    return level;
}

// Writes everything DCMTK has buffered in the stream; the consumer is told to finish (flush)
// until it says it has.
OFCondition finishStream(DcmOutputStream& stream)
{
    for (int attempt = 0; !stream.isFlushed() && attempt < 1000; ++attempt)
        stream.flush();
    if (!stream.isFlushed())
        return EC_StreamNotifyClient;
    return stream.status();
}

// The file meta information for a file in xfer. DCMTK fills in what the data set and the
// syntax give, and would name itself as the writer: the file names this program instead.
OFCondition prepareMetaInfo(DcmFileFormat& source, E_TransferSyntax xfer)
{
    OFCondition condition = source.validateMetaInfo(xfer, EWM_fileformat);
    DcmMetaInfo& meta = *source.getMetaInfo();
    if (condition.good())
        condition = meta.putAndInsertString(DCM_ImplementationClassUID, implementationClassUid().toLatin1().constData());
    if (condition.good())
        condition = meta.putAndInsertString(DCM_ImplementationVersionName, implementationVersionName().toLatin1().constData());
    if (condition.good())
        condition = meta.computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianExplicit,
                                                      EET_UndefinedLength);
    return condition;
}

// The prepared meta information, written always as explicit VR little endian after the
// preamble. DcmFileFormat::write would set the meta information over again.
OFCondition writeMetaInfo(DcmFileFormat& source, QIODevice& file, DcmWriteCache& cache)
{
    SaveFileStream stream(file);
    OFCondition condition = source.getMetaInfo()->write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, &cache);
    if (condition.good())
        condition = finishStream(stream);
    return condition;
}

// The meta information, then the data set in xfer. The deflated syntax is on disk the data set
// as explicit VR little endian through one raw deflate stream.
OFCondition writeFile(DcmFileFormat& source, E_TransferSyntax xfer, QIODevice& file)
{
    OFCondition condition = prepareMetaInfo(source, xfer);
    if (condition.bad())
        return condition;
    DcmWriteCache cache;
    source.transferInit();
    condition = writeMetaInfo(source, file, cache);
    if (condition.good()) {
        const bool deflated = xfer == EXS_DeflatedLittleEndianExplicit;
        std::unique_ptr<DcmOutputStream> stream;
        if (deflated)
            stream = std::make_unique<IsalDeflateStream>(file, deflateLevel());
        else
            stream = std::make_unique<SaveFileStream>(file);
        condition = source.getDataset()->write(*stream, deflated ? EXS_LittleEndianExplicit : xfer, EET_ExplicitLength,
                                               &cache, EGL_recalcGL, EPD_noChange, 0, 0, 0);
        if (condition.good())
            condition = finishStream(*stream);
    }
    source.transferEnd();
    return condition;
}

// Where the file system has no unnamed temporary files (a network share), an object is written
// under "<name>.dcm.XXXXXX" first; a program killed while writing leaves that file behind. The
// first write into a folder removes such leftovers. One run writes a folder's objects one at a
// time, and one run per practice works at once, so no other writer's file is taken.
void removeLeftTemporaryFiles(const QString& folder)
{
    static std::mutex mutex;
    static std::set<QString> cleaned;
    {
        const std::lock_guard lock(mutex);
        if (!cleaned.insert(folder).second)
            return;
    }
    static const QRegularExpression temporaryName(QStringLiteral(R"(^.+\.dcm\.[A-Za-z0-9]{6}$)"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
        if (temporaryName.match(entry.fileName()).hasMatch())
            QFile::remove(entry.absoluteFilePath());
}

QString savingWhat(const QString& path)
{
    if (path.isEmpty())
        throw DicomError(QStringLiteral("Saving: no file name given"));
    return QStringLiteral("Saving %1").arg(QDir::toNativeSeparators(path));
}

// Writes path atomically: write fills a temporary file beside it (and throws on failure, which
// removes it); commit() flushes the temporary file to disk and renames it over the final name.
// Unbuffered: every write reaches the file at once and a failing one (a full disk) fails there,
// with its cause. A buffered QSaveFile writes its last bytes while committing and does not
// notice when that write fails: a small object would be committed short on a full disk.
void saveAtomically(const QString& path, const QString& what, const std::function<void(QIODevice&)>& write)
{
    removeLeftTemporaryFiles(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw DicomError(what + QStringLiteral(": ") + file.errorString(),
                         isDiskFull(errno) ? StoreFault::DiskFull : StoreFault::None);
    try {
        write(file);
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    errno = 0;
    if (!file.commit())
        throw DicomError(what + QStringLiteral(": ") + file.errorString(),
                         isDiskFull(errno) ? StoreFault::DiskFull : StoreFault::None);
    // The new directory entry must reach the disk too, or a crash can lose the renamed file.
    syncFolder(QFileInfo(path).absolutePath());
}

} // namespace

int deflateLevel()
{
    return deflateLevelSetting().load();
}

void setDeflateLevel(int level)
{
    if (level < MinDeflateLevel || level > MaxDeflateLevel)
        throw DicomError(QStringLiteral("Deflate level %1 is outside %2 to %3")
                             .arg(level)
                             .arg(MinDeflateLevel)
                             .arg(MaxDeflateLevel));
    deflateLevelSetting().store(level);
}

void DcmtkDataSet::encodeFile(QIODevice& device, int32_t transferSyntax, const QString& what)
{
    const int32_t code = effectiveCode(transferSyntax);
    const E_TransferSyntax xfer = xferForCode(code);

    // Encapsulated syntaxes change the pixel data and its description; encode a copy so the
    // data set itself stays as it was filled.
    DcmFileFormat* source = &m_file;
    std::unique_ptr<DcmFileFormat> encoded;
    if (DcmXfer(xfer).isEncapsulated()) {
        encoded = std::make_unique<DcmFileFormat>(m_file);
        const OFCondition chosen = encodePixelData(*encoded->getDataset(), xfer);
        if (chosen.bad())
            throw DicomError(what + QStringLiteral(": the pixel data cannot be encoded as %1 (%2)")
                                        .arg(transferSyntaxName(code), QString::fromLocal8Bit(chosen.text())));
        source = encoded.get();
    }

    CharacterSetEncoding encoding(*source->getDataset());

    const OFCondition condition = writeFile(*source, xfer, device);
    if (condition.bad())
        throwCondition(what, condition);
}

void DcmtkDataSet::SaveToFile(const QString& path, int32_t transferSyntax)
{
    const QString what = savingWhat(path);
    saveAtomically(path, what, [&](QIODevice& file) { encodeFile(file, transferSyntax, what); });
}

EncodedFile::EncodedFile(size_t capacity)
{
    reserve(capacity);
}

void EncodedFile::Free::operator()(uint8_t* p) const
{
    std::free(p);
}

void EncodedFile::reserve(size_t capacity)
{
    capacity = (capacity + Alignment - 1) / Alignment * Alignment;
    // Only Linux writes past the file cache; elsewhere the bytes need no boundary (and Windows'
    // C library has no aligned_alloc whose blocks free() and realloc() take).
#if defined(__linux__)
    auto* grown = static_cast<uint8_t*>(std::aligned_alloc(Alignment, std::max(capacity, Alignment)));
#else
    auto* grown = static_cast<uint8_t*>(std::malloc(std::max(capacity, Alignment)));
#endif
    if (grown == nullptr)
        throw std::bad_alloc();
    if (m_size > 0)
        std::memcpy(grown, m_data.get(), m_size);
    m_data.reset(grown);
    m_capacity = std::max(capacity, Alignment);
}

void EncodedFile::append(const char* bytes, size_t length)
{
    if (length > m_capacity - m_size)
        reserve(std::max(m_size + length, m_capacity * 2));
    std::memcpy(m_data.get() + m_size, bytes, length);
    m_size += length;
}

void EncodedFile::squeeze()
{
    if (!m_data || m_capacity - m_size < Alignment)
        return;
    // Shrinking keeps the block where it is; should it move, the file is written the usual way.
    if (auto* kept = static_cast<uint8_t*>(std::realloc(m_data.get(), std::max<size_t>(m_size, 1)))) {
        m_data.release();
        m_data.reset(kept);
        m_capacity = std::max<size_t>(m_size, 1);
    }
}

EncodedFile DcmtkDataSet::EncodeFile(const QString& path, int32_t transferSyntax)
{
    const QString what = savingWhat(path);
    // Room for the whole object uncompressed: pages never written cost no memory, and the
    // buffer never grows (and is copied) while it fills.
    EncodedFile bytes(size_t(m_file.getDataset()->getLength(EXS_LittleEndianExplicit, EET_ExplicitLength)) + 65536);
    EncodedFileDevice device(bytes);
    encodeFile(device, transferSyntax, what);
    device.close();
    bytes.squeeze();
    return bytes;
}

void SaveEncodedFile(const QString& path, const EncodedFile& bytes)
{
    const QString what = savingWhat(path);
    saveAtomically(path, what, [&](QIODevice& device) {
        StoreFault fault = StoreFault::None;
        auto* file = qobject_cast<QFileDevice*>(&device);
        const QString failure = file ? writeToDisk(*file, bytes.data(), qint64(bytes.size()), &fault)
                                     : writeFully(device, bytes.data(), qint64(bytes.size()), &fault);
        if (!failure.isEmpty())
            throw DicomError(what + QStringLiteral(": ") + failure, fault);
    });
}

} // namespace b2d
