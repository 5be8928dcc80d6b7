#pragma once

#include "common/Bitmap.h"

#include <utility>

#include <QByteArray>

#include <cstdint>
#include <vector>

class QIODevice;
class QString;

namespace b2d {

// The 18-byte header at the start of a TGA file (little-endian on disk).
struct TgaHeader {
    uint8_t tgaIdentSize = 0;
    uint8_t tgaColorMapType = 0;
    uint8_t tgaImageType = 0;
    uint16_t tgaColorMapStart = 0;
    uint16_t tgaColorMapLength = 0;
    uint8_t tgaColorMapBits = 0;
    uint16_t tgaXStart = 0;
    uint16_t tgaYStart = 0;
    uint16_t tgaWidth = 0;
    uint16_t tgaHeight = 0;
    uint8_t tgaBits = 0;
    uint8_t tgaDescriptor = 0;
};

// Reads Truevision TGA pictures, uncompressed or run-length encoded. A file that ends before
// its pixels do fails.
class TgaFile {
public:
    static constexpr size_t ScanLineSize = 65536;

    TgaFile();

    // A file that cannot be read, or is over the size cap of ReadWholeFile, raises
    // PictureFormatError "Not supported or invalid TGA-File".
    void LoadFromFile(const QString& filename);
    // Decodes the picture starting at the stream's first byte; raises PictureFormatError
    // "Not supported or invalid TGA-File", followed by the reason when the file ends early.
    void LoadFromStream(QIODevice& stream);
    void LoadFromBytes(const QByteArray& data);

    const Bitmap& bitmap() const { return FBitmap; }
    // Hands the picture over without a copy; the reader is left empty.
    Bitmap takeBitmap() { return std::move(FBitmap); }
    const TgaHeader& header() const { return FTGAHeader; }

private:
    struct Stream;

    void ReadHeader(Stream& stream);
    void ReadColorMap(Stream& stream);
    void ReadLine(Stream& stream);
    void MirrorLine();
    void ReadBody(Stream& stream);
    // Grey with an 8-bit alpha channel (16 bits, image type 3 or 11): read as 8-bit grey.
    bool isGreyWithAlpha() const;

    TgaHeader FTGAHeader;
    Bitmap FBitmap;
    std::vector<uint8_t> scan_line;
    // The run-length packet being decoded, which may span lines.
    size_t m_packetLeft = 0;
    bool m_packetIsRun = false;
    uint8_t m_runValue[3] = {};
};

} // namespace b2d
