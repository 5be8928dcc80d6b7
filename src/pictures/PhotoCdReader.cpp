/*
 * Decodes one resolution step of a PhotoCD image pack, held whole in memory, into a 24-bit bitmap.
 * LoadFromBytes picks the step from the shared Resolution value and checks that the file holds
 * that step's pixel data. It then asks turnOf which way the picture lies and sizes the bitmap to
 * match. Each PhotoYCC sample is converted through yccToRgb and written straight to its turned
 * place.
 */
#include "pictures/PhotoCdReader.h"

#include "common/PictureFormatError.h"
#include "pictures/PictureFile.h"
#include "pictures/ReaderAdapters.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>

namespace b2d {

namespace {

// Where a step's pixel data starts in the file, and its stored size before any turn.
struct Step {
    size_t offset;
    int columns;
    int rows;
};

constexpr Step Steps[] = {
    {0x2000, 192, 128},
    {0xB800, 384, 256},
    {0x30000, 768, 512},
};

constexpr const char* PcdError = "PCD Error";
constexpr size_t OrientationOffset = 72;
constexpr int Upright = 8;

// The image pack's own header, written by every tool that makes packs, carries the turn in the low two bits of
// one byte: 1 a quarter turn counter-clockwise, 3 clockwise, anything else upright.
constexpr size_t PackHeaderOffset = 0x800;
constexpr char PackHeaderMark[] = "PCD_IPI";
constexpr size_t PackOrientationOffset = 0xE02;

enum class Turn { None, CounterClockwise, Clockwise };

Turn turnOf(const uint8_t* data, size_t size)
{
    if ((data[OrientationOffset] & 0x3F) == Upright)
        return Turn::None;
    // Without the pack header's mark, a picture not marked upright is taken as turned
    // counter-clockwise.
    const size_t markLength = sizeof(PackHeaderMark) - 1;
    if (size > PackOrientationOffset
        && std::equal(PackHeaderMark, PackHeaderMark + markLength, data + PackHeaderOffset)) {
        switch (data[PackOrientationOffset] & 0x03) {
        case 1:
            return Turn::CounterClockwise;
        case 3:
            return Turn::Clockwise;
        default:
            return Turn::None;
        }
    }
    return Turn::CounterClockwise;
}

uint8_t clampRound(double v)
{
    // nearbyint rounds halves to even in the default rounding mode.
    return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

} // namespace

std::atomic<int> PhotoCdFile::Resolution{3};

PhotoCdFile::PhotoCdFile()
{
    Resolution = 3;
}

void PhotoCdFile::yccToRgb(int y, int c1, int c2, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    // E.g. y 100 with c1 156 and c2 137 gives 140.7488 for each channel, a grey of 141.
    const double c1s = c1 - 156;
    const double c2s = c2 - 137;
    red = clampRound(1.407488 * y + 1.3230336 * c2s);
    green = clampRound(1.407488 * y - 0.3954176 * c1s - 0.67392 * c2s);
    blue = clampRound(1.407488 * y + 2.0360448 * c1s);
}

void PhotoCdFile::LoadFromFile(const QString& filename)
{
    LoadFromBytes(ReadWholeFile(filename, PcdError));
}

void PhotoCdFile::LoadFromStream(QIODevice& stream)
{
    LoadFromBytes(readWholeDevice(stream));
}

void PhotoCdFile::LoadFromBytes(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t size = size_t(bytes.size());
    // Values outside 1 to 3 are clamped, so 0 reads the smallest step and 5 the largest.
    const Step& step = Steps[std::clamp(Resolution.load(), 1, 3) - 1];
    const size_t columns = size_t(step.columns);
    const int rows = step.rows;

    const size_t groupBytes = columns * 3;
    // Each group of two rows holds two luma rows, then one half-width row of each chroma plane: 3
    // × columns bytes. Step 3 thus needs 0x30000 + 256 × 2304 = 786432 bytes.
    if (size < step.offset + size_t(rows / 2) * groupBytes)
        throw PictureFormatError(WithReason(PcdError, "the file ends before its pixel data"));

    const Turn turn = turnOf(data, size);
    const bool upright = turn == Turn::None;
    if (upright)
        FBitmap.setSize(step.columns, rows, PixelFormat::Bits24);
    else
        FBitmap.setSize(rows, step.columns, PixelFormat::Bits24);

    for (int g = 0; g < rows / 2; ++g) {
        const size_t group = step.offset + size_t(g) * groupBytes;
        const size_t chroma1 = group + 2 * columns;
        const size_t chroma2 = chroma1 + columns / 2;
        for (int half = 0; half < 2; ++half) {
            const int r = 2 * g + half;
            const size_t luma = group + size_t(half) * columns;
            for (size_t e = 0; e < columns; ++e) {
                uint8_t red, green, blue;
                // Halving e makes each chroma sample serve a 2 by 2 block of pixels.
                yccToRgb(data[luma + e], data[chroma1 + e / 2], data[chroma2 + e / 2], red, green, blue);
                // Counter-clockwise, source row r and column e go to row columns-1-e, column r, so
                // the top-left pixel lands at the bottom-left. Clockwise, they go to row e, column
                // rows-1-r, the top-right.
                uint8_t* px = turn == Turn::None ? FBitmap.scanLine(r) + e * 3
                    : turn == Turn::CounterClockwise ? FBitmap.scanLine(int(columns - 1 - e)) + size_t(r) * 3
                                                     : FBitmap.scanLine(int(e)) + size_t(rows - 1 - r) * 3;
                // The bitmap stores each pixel as blue, green, red.
                px[0] = blue;
                px[1] = green;
                px[2] = red;
            }
        }
    }
}

} // namespace b2d
