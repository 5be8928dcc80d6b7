#include "pictures/BmpReader.h"

#include "common/PictureFormatError.h"
#include "pictures/PictureFile.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace b2d {

namespace {

constexpr const char* BmpError = "BMP loading error";

constexpr const char* EndsEarly = "the file ends before its pixel data";

[[noreturn]] void fail(const char* reason)
{
    throw PictureFormatError(WithReason(BmpError, reason));
}

// What the headers say, for the files we decode ourselves.
struct BmpLayout {
    quint32 pixelOffset = 0;
    quint32 headerSize = 0;
    qint64 width = 0;
    qint64 height = 0; // negative: rows stored top first
    int bits = 0;
    quint32 compression = 0;
    quint32 masks[4] = {}; // red, green, blue, alpha
    quint64 paletteAt = 0;
    int paletteEntryBytes = 4;
    quint32 paletteEntries = 0;
};

constexpr quint32 Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6;

// Reads the headers from the file's first bytes; false for a layout we leave to Qt.
bool parseLayout(const QByteArray& head, BmpLayout& l)
{
    if (head.size() < 26)
        return false;
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    const auto u16 = [&](qsizetype at) { return at + 2 <= head.size() ? qFromLittleEndian<quint16>(p + at) : 0u; };
    const auto u32 = [&](qsizetype at) { return at + 4 <= head.size() ? qFromLittleEndian<quint32>(p + at) : 0u; };
    l.pixelOffset = u32(10);
    l.headerSize = u32(14);
    const bool os2v1 = l.headerSize == 12;
    // OS/2 2.x headers are 16 to 64 bytes; Windows ones 40, 52, 56, 108 and 124.
    const bool os2v2 = l.headerSize == 16 || l.headerSize == 64;
    if (!os2v1 && (l.headerSize < 16 || l.headerSize > 124 || head.size() < qsizetype(14 + l.headerSize)))
        return false;
    if (os2v1) {
        l.width = qint16(u16(18));
        l.height = qint16(u16(20));
        l.bits = int(u16(24));
        l.paletteEntryBytes = 3;
    } else {
        l.width = qint32(u32(18));
        l.height = qint32(u32(22));
        l.bits = int(u16(28));
        l.compression = l.headerSize >= 20 ? u32(30) : Rgb;
        l.paletteEntries = l.headerSize >= 36 ? u32(46) : 0;
    }
    // OS/2 2.x numbers its Huffman coding 3, where Windows has bit fields.
    if (os2v2 && l.compression == BitFields)
        return false;
    quint64 afterHeader = 14 + quint64(l.headerSize);
    if (l.compression == BitFields || l.compression == AlphaBitFields) {
        if (l.headerSize >= 52) {
            for (int i = 0; i < (l.headerSize >= 56 ? 4 : 3); ++i)
                l.masks[i] = u32(54 + 4 * i);
        } else {
            // Masks follow a 40-byte header.
            const int count = l.compression == AlphaBitFields ? 4 : 3;
            for (int i = 0; i < count; ++i)
                l.masks[i] = u32(qsizetype(afterHeader) + 4 * i);
            afterHeader += quint64(count) * 4;
        }
        if (l.compression == BitFields && l.headerSize < 56)
            l.masks[3] = 0;
    } else if (l.bits == 16) {
        l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
    } else if (l.bits == 32) {
        l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
    }
    l.paletteAt = afterHeader;
    if (l.bits <= 8) {
        const quint32 most = 1u << l.bits;
        if (l.paletteEntries == 0 || l.paletteEntries > most)
            l.paletteEntries = most;
        // A palette shorter than its count says ends where the pixel data starts.
        if (l.pixelOffset > l.paletteAt)
            l.paletteEntries = quint32(std::min<quint64>(l.paletteEntries, (l.pixelOffset - l.paletteAt) / quint64(l.paletteEntryBytes)));
    } else {
        l.paletteEntries = 0;
    }
    const bool rle = (l.compression == Rle8 && l.bits == 8) || (l.compression == Rle4 && l.bits == 4);
    const bool fields = (l.bits == 16 || l.bits == 32)
                        && (l.compression == Rgb || l.compression == BitFields || l.compression == AlphaBitFields);
    const bool plain = l.compression == Rgb && (l.bits == 1 || l.bits == 4 || l.bits == 8 || l.bits == 24);
    // Qt leaves rows of some damaged plain files unwritten in memory it never cleared, so every
    // layout we know is ours; Qt is left the compressions we do not decode (it refuses most).
    return rle || fields || plain;
}

// One channel of a bit-field pixel scaled to 8 bits, whatever the width of its mask.
struct Channel {
    quint32 mask = 0;
    int shift = 0;
    quint32 top = 0; // largest value of the channel

    explicit Channel(quint32 m) : mask(m)
    {
        if (mask == 0)
            return;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        top = mask >> shift;
    }
    uint8_t operator()(quint32 pixel) const
    {
        if (top == 0)
            return 0;
        return uint8_t((quint64((pixel & mask) >> shift) * 255 + top / 2) / top);
    }
};

QByteArray readAt(QFile& file, quint64 at, quint64 size)
{
    if (at > quint64(file.size()) || size > quint64(file.size()) - at || !file.seek(qint64(at)))
        fail(EndsEarly);
    QByteArray bytes = file.read(qint64(size));
    if (quint64(bytes.size()) != size)
        fail(EndsEarly);
    return bytes;
}

void readPalette(QFile& file, const BmpLayout& l, Bitmap& picture)
{
    const QByteArray raw = readAt(file, l.paletteAt, quint64(l.paletteEntries) * l.paletteEntryBytes);
    const auto* p = reinterpret_cast<const uchar*>(raw.constData());
    picture.palette().clear();
    for (quint32 i = 0; i < l.paletteEntries; ++i, p += l.paletteEntryBytes)
        picture.palette().push_back({p[2], p[1], p[0]});
}

// Uncompressed rows: 1, 4, 8 and 24 bits are our own layouts padded to 4 bytes; 16 and 32
// bits go through their masks.
void readRows(QFile& file, const BmpLayout& l, Bitmap& picture)
{
    const int width = picture.width(), height = picture.height();
    const quint64 stride = (quint64(width) * quint64(l.bits) + 31) / 32 * 4;
    if (quint64(file.size()) < l.pixelOffset || (quint64(file.size()) - l.pixelOffset) / stride < quint64(height))
        fail(EndsEarly);
    const Channel red(l.masks[0]), green(l.masks[1]), blue(l.masks[2]), alpha(l.masks[3]);
    const int step = picture.format() == PixelFormat::Bits32 ? 4 : 3;
    for (int line = 0; line < height; ++line) {
        const QByteArray row = readAt(file, l.pixelOffset + quint64(line) * stride, stride);
        const auto* in = reinterpret_cast<const uchar*>(row.constData());
        uint8_t* out = picture.scanLine(l.height < 0 ? line : height - 1 - line);
        if (l.bits != 16 && l.bits != 32) {
            std::memcpy(out, in, picture.bytesPerRow());
            continue;
        }
        for (int x = 0; x < width; ++x, out += step) {
            const quint32 v = l.bits == 16 ? qFromLittleEndian<quint16>(in + 2 * x) : qFromLittleEndian<quint32>(in + 4 * x);
            out[0] = blue(v);
            out[1] = green(v);
            out[2] = red(v);
            if (step == 4)
                out[3] = l.masks[3] ? alpha(v) : 255;
        }
    }
}

// Run-length rows, bottom row first. Pixels that escapes skip (delta, end of line, end of
// picture) keep index 0; the picture must end with its end-of-picture mark.
void readRunLengthRows(QFile& file, const BmpLayout& l, Bitmap& picture)
{
    if (quint64(file.size()) < l.pixelOffset)
        fail(EndsEarly);
    const QByteArray data = readAt(file, l.pixelOffset, quint64(file.size()) - l.pixelOffset);
    const auto* d = reinterpret_cast<const uchar*>(data.constData());
    const size_t size = size_t(data.size());
    const bool four = l.compression == Rle4;
    const qint64 width = picture.width(), height = picture.height();
    auto put = [&](qint64 x, qint64 y, unsigned index) {
        if (x >= width || y >= height)
            return;
        uint8_t* row = picture.scanLine(int(height - 1 - y));
        if (!four) {
            row[x] = uint8_t(index);
        } else {
            const int shift = (x & 1) ? 0 : 4;
            row[x >> 1] = uint8_t((row[x >> 1] & ~(0x0F << shift)) | ((index & 0x0F) << shift));
        }
    };
    size_t pos = 0;
    qint64 x = 0, y = 0;
    for (;;) {
        if (size - pos < 2)
            fail(EndsEarly);
        const unsigned count = d[pos], code = d[pos + 1];
        pos += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i, ++x)
                put(x, y, four ? ((i & 1) ? code & 0x0F : code >> 4) : code);
        } else if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            return;
        } else if (code == 2) {
            if (size - pos < 2)
                fail(EndsEarly);
            x += d[pos];
            y += d[pos + 1];
            pos += 2;
        } else {
            const size_t bytes = four ? (code + 1) / 2 : code;
            const size_t padded = (bytes + 1) & ~size_t(1);
            if (size - pos < padded)
                fail(EndsEarly);
            for (unsigned i = 0; i < code; ++i, ++x)
                put(x, y, four ? ((i & 1) ? d[pos + i / 2] & 0x0F : d[pos + i / 2] >> 4) : d[pos + i]);
            pos += padded;
        }
    }
}

void readOwn(QFile& file, const BmpLayout& l, Bitmap& target)
{
    if (l.width <= 0 || l.height == 0 || l.height == std::numeric_limits<qint32>::min())
        fail("empty picture");
    const bool rle = l.compression == Rle8 || l.compression == Rle4;
    if (rle && l.height < 0)
        fail("run-length rows stored top first");
    const qint64 height = l.height < 0 ? -l.height : l.height;
    Bitmap::checkSize(l.width, height, WithReason(BmpError, "picture too large").c_str());
    PixelFormat layout = PixelFormat::Bits24;
    switch (l.bits) {
    case 1: layout = PixelFormat::Bits1; break;
    case 4: layout = PixelFormat::Bits4; break;
    case 8: layout = PixelFormat::Bits8; break;
    case 32: layout = PixelFormat::Bits32; break;
    default: break;
    }
    Bitmap picture(int(l.width), int(height), layout);
    if (l.bits <= 8)
        readPalette(file, l, picture);
    if (rle)
        readRunLengthRows(file, l, picture);
    else
        readRows(file, l, picture);
    target = std::move(picture);
}

// Bits per pixel as the file stores them (Qt gives 4-bit files as 8-bit indexed pictures).
int storedBitCount(const QByteArray& data)
{
    if (data.size() < 30)
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const quint32 headerSize = qFromLittleEndian<quint32>(p + 14);
    return headerSize == 12 ? qFromLittleEndian<quint16>(p + 24) : qFromLittleEndian<quint16>(p + 28);
}

// Least size of an uncompressed file (BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS): its headers and
// its pixel rows; 0 when the header does not tell (compressed, unknown or too short to say).
quint64 uncompressedFileBytes(const QByteArray& data)
{
    if (data.size() < 26)
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const quint32 headerSize = qFromLittleEndian<quint32>(p + 14);
    if (headerSize > 124)
        return 0;
    qint64 width = 0, height = 0;
    int bits = 0;
    if (headerSize == 12) {
        width = qFromLittleEndian<qint16>(p + 18);
        height = qFromLittleEndian<qint16>(p + 20);
        bits = qFromLittleEndian<quint16>(p + 24);
    } else {
        if (data.size() < 34)
            return 0;
        const quint32 compression = qFromLittleEndian<quint32>(p + 30);
        if (compression != 0 && compression != 3 && compression != 6)
            return 0;
        width = qFromLittleEndian<qint32>(p + 18);
        height = qFromLittleEndian<qint32>(p + 22);
        bits = qFromLittleEndian<quint16>(p + 28);
    }
    if (width <= 0 || height == 0 || bits <= 0 || bits > 32)
        return 0;
    const quint64 rowBytes = (quint64(width) * quint64(bits) + 31) / 32 * 4;
    // Rows start where the file header says, unless that points into the headers (Qt then reads
    // them from after the palette).
    const quint64 rowsStart = std::max<quint64>(qFromLittleEndian<quint32>(p + 10), 14 + quint64(headerSize));
    return rowsStart + rowBytes * quint64(height < 0 ? -height : height);
}

void copyPalette(const QImage& image, Bitmap& target)
{
    // A file may declare more colours than its pixels can address (Qt keeps them all); the
    // bitmap holds at most as many entries as its layout has indices.
    const QList<QRgb> table = image.colorTable();
    const qsizetype entries = std::min<qsizetype>(table.size(), qsizetype(1) << target.bitsPerPixel());
    target.palette().clear();
    for (qsizetype i = 0; i < entries; ++i) {
        const QRgb c = table[i];
        target.palette().push_back({uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))});
    }
}

PixelFormat layoutFor(const QImage& image, int storedBits)
{
    switch (image.format()) {
    case QImage::Format_Mono:
        return PixelFormat::Bits1;
    case QImage::Format_Indexed8:
        return storedBits == 4 && image.colorCount() <= 16 ? PixelFormat::Bits4 : PixelFormat::Bits8;
    case QImage::Format_ARGB32:
        return PixelFormat::Bits32;
    default:
        return storedBits == 32 ? PixelFormat::Bits32 : PixelFormat::Bits24;
    }
}

} // namespace

void BmpReader::load(Bitmap& target, const QString& fileName) const
{
    // Qt reads the file itself: an uncompressed BMP is as large as its pixels, and a copy of it
    // in memory would double what one load holds.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw PictureFormatError(WithReason(BmpError, "cannot read the file"));
    BmpLayout own;
    if (file.peek(2) == "BM" && parseLayout(file.peek(14 + 124 + 16), own)) {
        readOwn(file, own, target);
        return;
    }
    // Qt "decodes" headers no writer makes (sizes such as 37, 0 bits per pixel) into memory it
    // never writes; they are refused before it sees them.
    if (own.headerSize != 0
        && ((own.headerSize != 12 && (own.headerSize < 16 || own.headerSize > 64) && own.headerSize != 108
             && own.headerSize != 124)
            || (own.bits != 1 && own.bits != 4 && own.bits != 8 && own.bits != 16 && own.bits != 24 && own.bits != 32)))
        fail("unknown header or bits per pixel");
    const QByteArray header = file.peek(34);
    const int storedBits = storedBitCount(header);
    QImageReader reader(&file, "bmp");
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (size.isValid())
        Bitmap::checkSize(size.width(), size.height(), WithReason(BmpError, "picture too large").c_str());
    // Qt would give the rows past the end of a file cut short as they happened to be in memory;
    // such a file is refused before any pixel is decoded, however large its header says it is.
    if (quint64(file.size()) < uncompressedFileBytes(header))
        throw PictureFormatError(WithReason(BmpError, "the file ends before its pixels do"));
    // Qt's own cap (256 MB by default) is lower than ours.
    reader.setAllocationLimit(int(Bitmap::MaxPixelBytes >> 20));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        throw PictureFormatError(WithReason(BmpError, reader.errorString().toStdString()));

    const PixelFormat layout = layoutFor(image, storedBits);
    if (layout == PixelFormat::Bits24 || layout == PixelFormat::Bits32) {
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
            image = image.convertToFormat(QImage::Format_RGB32);
    }

    Bitmap picture(image.width(), image.height(), layout);
    const size_t rowBytes = picture.bytesPerRow();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* in = image.constScanLine(y);
        uint8_t* out = picture.scanLine(y);
        switch (layout) {
        case PixelFormat::Bits1:
        case PixelFormat::Bits8:
            std::memcpy(out, in, rowBytes);
            break;
        case PixelFormat::Bits4:
            for (int x = 0; x < image.width(); ++x)
                out[x >> 1] |= uint8_t((in[x] & 0x0F) << ((x & 1) ? 0 : 4));
            break;
        case PixelFormat::Bits24:
        case PixelFormat::Bits32: {
            const auto* rgb = reinterpret_cast<const QRgb*>(in);
            const int step = layout == PixelFormat::Bits24 ? 3 : 4;
            for (int x = 0; x < image.width(); ++x, out += step) {
                out[0] = uint8_t(qBlue(rgb[x]));
                out[1] = uint8_t(qGreen(rgb[x]));
                out[2] = uint8_t(qRed(rgb[x]));
                if (step == 4)
                    out[3] = uint8_t(qAlpha(rgb[x]));
            }
            break;
        }
        }
    }
    if (int(layout) <= 8)
        copyPalette(image, picture);
    target = std::move(picture);
}

} // namespace b2d
