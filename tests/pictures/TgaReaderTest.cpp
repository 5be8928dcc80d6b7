/*
 * Tests the TGA reader on files built byte by byte and on sample files. tgaHeader, tgaPixel,
 * colourMap and tgaBody write an 18-byte header, an optional colour map and a 5 x 3 body in any
 * row order, column order, depth and packet form. expectedPicture is the same picture as a 24-bit
 * bitmap. loadTga reads bytes through a QBuffer, and tgaError turns a PictureFormatError into its
 * text. The tests cover decoding, colour map handling, packets that cross rows, early ends and
 * refused layouts.
 */
#include "common/PictureFormatError.h"
#include "pictures/ReaderAdapters.h"
#include "pictures/ReaderTestSupport.h"
#include "pictures/TgaReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <vector>

using namespace b2d;
using namespace b2d::test;

namespace {

// Header fields in aggregate order, so {10, 24, 3, 2, 0x20} means type, bits, width, height,
// descriptor. The defaults are a 1 x 1, 24-bit uncompressed picture with no colour map.
struct TgaLayout {
    int type = 2;
    int bits = 24;
    int width = 1;
    int height = 1;
    int descriptor = 0;
    int colorMapType = 0;
    int colorMapStart = 0;
    int colorMapLength = 0;
    int colorMapBits = 0;
};

// Writes the 18 header bytes: ident length, map type, image type, map start and length, map entry
// bits, a zero origin, width, height, bits and descriptor. The ident bytes follow.
QByteArray tgaHeader(const TgaLayout& s, const QByteArray& ident = {})
{
    QByteArray h;
    h.append(char(ident.size())).append(char(s.colorMapType)).append(char(s.type));
    putLE16(h, unsigned(s.colorMapStart));
    putLE16(h, unsigned(s.colorMapLength));
    h.append(char(s.colorMapBits));
    putLE16(h, 0);
    putLE16(h, 0);
    putLE16(h, unsigned(s.width));
    putLE16(h, unsigned(s.height));
    h.append(char(s.bits)).append(char(s.descriptor));
    return h + ident;
}

// One stored pixel value: an index (8 bits) or the colour in the file's layout.
QByteArray tgaPixel(const PaletteEntry& c, int index, int bits)
{
    QByteArray out;
    switch (bits) {
    case 8: out.append(char(index)); break;
    // Five bits per channel with red highest; the low three bits of each channel are lost.
    case 16: putLE16(out, unsigned((c.red >> 3) << 10 | (c.green >> 3) << 5 | (c.blue >> 3))); break;
    case 24: out.append(char(c.blue)).append(char(c.green)).append(char(c.red)); break;
    // The alpha byte 0x55 is arbitrary; the expected pictures hold no alpha.
    case 32: out.append(char(c.blue)).append(char(c.green)).append(char(c.red)).append(char(0x55)); break;
    }
    return out;
}

// A 5 x 3 picture whose colours survive 16-bit storage; index i of an 8-bit picture is the
// pixel's number x + 5y, and the colour map below gives it the same colour.
constexpr int W = 5, H = 3;
PaletteEntry colourAt(int x, int y)
{
    // Every channel is a multiple of 8, so it survives 5-bit storage; the largest, red at (4, 2),
    // is 8 * 16 = 128.
    return {uint8_t(8 * (x + 1)), uint8_t(8 * (y + 10)), uint8_t(8 * (x + 5 * y + 2))};
}

QByteArray colourMap(int bits)
{
    QByteArray out;
    for (int i = 0; i < W * H; ++i)
        out += tgaPixel(colourAt(i % W, i / W), 0, bits);
    return out;
}

// The picture stored as the descriptor says, run-length encoded as one run packet of the
// first pixel followed by one raw packet of the rest of the row.
QByteArray tgaBody(const TgaLayout& s, bool rle)
{
    QByteArray body;
    for (int line = 0; line < H; ++line) {
        // Descriptor bit 0x20 stores rows top first, otherwise bottom first.
        const int y = (s.descriptor & 0x20) ? line : H - 1 - line;
        for (int i = 0; i < W; ++i) {
            // Descriptor bit 0x10 stores each row right to left.
            const int x = (s.descriptor & 0x10) ? W - 1 - i : i;
            if (rle && i == 0)
                body.append(char(0x80));
            if (rle && i == 1)
                body.append(char(W - 2));
            body += tgaPixel(colourAt(x, y), x + W * y, s.bits);
        }
    }
    return body;
}

Bitmap loadTga(const QByteArray& data)
{
    TgaFile tga;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    // Errors from the reader propagate to the caller.
    tga.LoadFromStream(buffer);
    return tga.bitmap();
}

std::string tgaError(const QByteArray& data)
{
    try {
        loadTga(data);
    } catch (const PictureFormatError& e) {
        return e.what();
    }
    // Returned when loading succeeded, so tests can tell success apart from any error text.
    return "no error";
}

Bitmap expectedPicture()
{
    Bitmap b(W, H, PixelFormat::Bits24);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const PaletteEntry c = colourAt(x, y);
            uint8_t* px = b.scanLine(y) + x * 3;
            px[0] = c.blue;
            px[1] = c.green;
            px[2] = c.red;
        }
    return b;
}

} // namespace

TEST(TgaReader, EveryDepthOrderAndCompression)
{
    const Bitmap expected = expectedPicture();
    // Mapped types 1 and 9 are paired only with 8 bits, and types 2 and 10 only with 16, 24 and
    // 32. This gives 40 files, each with a two-byte ident to skip.
    for (int type : {1, 2, 9, 10})
        for (int bits : {8, 16, 24, 32})
            for (int descriptor : {0x00, 0x20, 0x10, 0x30}) {
                const bool mapped = type == 1 || type == 9;
                if (mapped != (bits == 8))
                    continue;
                for (int mapBits : mapped ? std::vector<int>{16, 24} : std::vector<int>{0}) {
                    TgaLayout s{type, bits, W, H, descriptor};
                    QByteArray map;
                    if (mapped) {
                        s.colorMapType = 1;
                        s.colorMapLength = W * H;
                        s.colorMapBits = mapBits;
                        map = colourMap(mapBits);
                    }
                    // Types 9 and 10 get the run-length body.
                    const QByteArray file = tgaHeader(s, "id") + map + tgaBody(s, type >= 9);
                    const Bitmap b = loadTga(file);
                    EXPECT_EQ(b.format(), bits == 8 ? PixelFormat::Bits8 : PixelFormat::Bits24);
                    EXPECT_EQ(pixelDifference(b, expected), "")
                        << "type " << type << " bits " << bits << " descriptor " << descriptor
                        << " map bits " << mapBits;
                }
            }
}

TEST(TgaReader, ImageMagickFilesDecodeToTheSourcePicture)
{
    B2D_SKIP_ON_WINDOWS("ImageMagick, the reference here, is a tool of the Linux build machine");
    const Bitmap source = bitmapFromPpm(readerFixture("source.ppm"));
    for (const char* file : {"tga24.tga", "tga24rle.tga", "tga8.tga", "tga8rle.tga", "tga32.tga",
                             "tga32rle.tga", "tgagrey.tga", "tgagreyrle.tga"}) {
        QTemporaryDir dir;
        Bitmap target;
        ASSERT_EQ(loadThrough(tgaReader(), dir, "x.tga", readerFixture(file), target), "") << file;
        const bool grey = QByteArray(file).startsWith("tgagrey");
        // The grey files are compared with ImageMagick's own decoding and the others with the
        // source picture.
        const Bitmap expected = grey ? decodeWithImageMagick(readerFixturePath(file)) : source;
        EXPECT_EQ(pixelDifference(target, expected), "") << file;
    }
}

TEST(TgaReader, SixteenBitWhiteIs248AndBit15IsIgnored)
{
    // 0x7FFF and 0xFFFF differ only in bit 15; all channels are 31, and 31 << 3 = 248.
    const Bitmap b = loadTga(tgaHeader({2, 16, 2, 1, 0}) + bytes({0xFF, 0x7F, 0xFF, 0xFF}));
    EXPECT_EQ(b.pixel(0, 0), (PaletteEntry{248, 248, 248}));
    EXPECT_EQ(b.pixel(1, 0), (PaletteEntry{248, 248, 248}));
}

TEST(TgaReader, GreyPicturesWithoutColourMapAreGrey)
{
    const Bitmap b = loadTga(tgaHeader({3, 8, 2, 1, 0x20}) + bytes({0x10, 0xF0}));
    EXPECT_EQ(b.pixel(0, 0), (PaletteEntry{0x10, 0x10, 0x10}));
    EXPECT_EQ(b.pixel(1, 0), (PaletteEntry{0xF0, 0xF0, 0xF0}));
}

TEST(TgaReader, ColourMapsThatThePictureDoesNotNeedOrThatOverflow)
{
    // A 24-bit picture with a three-entry colour map: the map is skipped.
    TgaLayout withMap{2, 24, 1, 1, 0, 1, 0, 3, 24};
    // The nine 0x11 bytes are the map; the pixel bytes 1, 2, 3 are blue, green, red.
    const Bitmap b = loadTga(tgaHeader(withMap) + QByteArray(9, char(0x11)) + bytes({1, 2, 3}));
    EXPECT_EQ(b.pixel(0, 0), (PaletteEntry{3, 2, 1}));

    // Entries 250 to 259: those past 255 are read and dropped; the pixels stay in place.
    TgaLayout past{1, 8, 2, 1, 0x20, 1, 250, 10, 24};
    QByteArray map;
    for (int i = 0; i < 10; ++i)
        map += bytes({i, 2 * i, 3 * i});
    const Bitmap p = loadTga(tgaHeader(past) + map + bytes({255, 250}));
    // Index 255 is entry 5 of the map, stored as 5, 10, 15 in blue, green, red order.
    EXPECT_EQ(p.pixel(0, 0), (PaletteEntry{15, 10, 5}));
    // Index 250 is entry 0, all zeros.
    EXPECT_EQ(p.pixel(1, 0), (PaletteEntry{0, 0, 0}));
    EXPECT_EQ(p.palette().size(), 256u);

    // 32-bit entries are read as blue, green, red, alpha.
    TgaLayout wide{1, 8, 1, 1, 0, 1, 0, 1, 32};
    EXPECT_EQ(loadTga(tgaHeader(wide) + bytes({1, 2, 3, 4, 0})).pixel(0, 0), (PaletteEntry{3, 2, 1}));
}

TEST(TgaReader, PacketsGoOnIntoTheNextLine)
{
    // 3 x 2 pixels: a run of four fills row 0 and the first pixel of row 1, a raw packet of
    // three gives the rest of row 1 and one pixel more, which the picture has no room for.
    const QByteArray body = bytes({0x83, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // 0x83 is a run of four and 0x02 a raw packet of three.
    const Bitmap b = loadTga(tgaHeader({10, 24, 3, 2, 0x20}) + body);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(b.pixel(x, 0), (PaletteEntry{3, 2, 1})) << x;
    EXPECT_EQ(b.pixel(0, 1), (PaletteEntry{3, 2, 1}));
    EXPECT_EQ(b.pixel(1, 1), (PaletteEntry{6, 5, 4}));
    EXPECT_EQ(b.pixel(2, 1), (PaletteEntry{9, 8, 7}));

    // The same across the rows of a bottom-up 8-bit picture: one run packet for all of it.
    const Bitmap g = loadTga(tgaHeader({11, 8, 3, 2, 0}) + bytes({0x85, 0x40}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(g.pixel(x, y), (PaletteEntry{0x40, 0x40, 0x40})) << x << "," << y;
}

TEST(TgaReader, GreyWithAlphaIsReadAsGreyWithoutAlpha)
{
    // Made by Pillow (grey and alpha, bottom row first), against Pillow's own grey decoding.
    const Bitmap expected = bitmapFromPpm(readerFixture("tgagrey16.ppm"));
    for (const char* file : {"tgagrey16.tga", "tgagrey16rle.tga"}) {
        QTemporaryDir dir;
        Bitmap target;
        ASSERT_EQ(loadThrough(tgaReader(), dir, "x.tga", readerFixture(file), target), "") << file;
        EXPECT_EQ(target.format(), PixelFormat::Bits8) << file;
        EXPECT_EQ(pixelDifference(target, expected), "") << file;
    }
    // Grey first, alpha second, in a run packet and in raw pixels, right to left.
    const Bitmap b = loadTga(tgaHeader({11, 16, 3, 1, 0x30}) + bytes({0x81, 0x20, 0xFF, 0x00, 0x90, 0x01}));
    EXPECT_EQ(b.pixel(0, 0), (PaletteEntry{0x90, 0x90, 0x90}));
    EXPECT_EQ(b.pixel(1, 0), (PaletteEntry{0x20, 0x20, 0x20}));
    EXPECT_EQ(b.pixel(2, 0), (PaletteEntry{0x20, 0x20, 0x20}));
}

TEST(TgaReader, OneBitPicturesAreBlackAndWhite)
{
    // Type 3, one bit, 10 wide, right to left; bits are read from the high end of each byte.
    const Bitmap b = loadTga(tgaHeader({3, 1, 10, 1, 0x30}) + bytes({0xC0, 0x40}));
    ASSERT_EQ(b.format(), PixelFormat::Bits1);
    // Stored right to left: stored pixels 0, 1 and 9 are set, so bitmap pixels 9, 8 and 0.
    for (int x = 0; x < 10; ++x) {
        const uint8_t v = (x == 0 || x == 8 || x == 9) ? 255 : 0;
        EXPECT_EQ(b.pixel(x, 0), (PaletteEntry{v, v, v})) << x;
    }
}

TEST(TgaReader, FileEndingBeforeItsPixelsFails)
{
    const TgaLayout plain{2, 24, W, H, 0x20};
    const TgaLayout rle{10, 24, W, H, 0x20};
    TgaLayout mapped{1, 8, W, H, 0x20, 1, 0, W * H, 24};
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"header only (once a black 128 x 128 picture)", tgaHeader({2, 24, 128, 128, 0})},
        {"identification field cut", tgaHeader(plain, "identification").left(18 + 5)},
        {"colour map cut", (tgaHeader(mapped) + colourMap(24)).left(18 + 10)},
        {"cut in row 1, pixel 2", (tgaHeader(plain) + tgaBody(plain, false)).left(18 + W * 3 + 2 * 3 + 1)},
        {"one byte short", (tgaHeader(plain) + tgaBody(plain, false)).chopped(1)},
        {"run-length, cut after a packet byte", (tgaHeader(rle) + tgaBody(rle, true)).left(18 + 1)},
        {"run-length, one byte short", (tgaHeader(rle) + tgaBody(rle, true)).chopped(1)},
        {"run-length, packets end a row early", tgaHeader({10, 24, 4, 2, 0}) + bytes({0x82, 1, 2, 3})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tgaError(c.file), "Not supported or invalid TGA-File: the file ends before its pixel data")
            << c.what;
    // 17 bytes cannot hold the 18-byte header, which gets its own reason.
    EXPECT_EQ(tgaError(tgaHeader({2, 24, 1, 1, 0}).left(17)),
              "Not supported or invalid TGA-File: the file ends inside its header");
}

TEST(TgaReader, UnsupportedFilesRaiseTheFormatsError)
{
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"image type 4", tgaHeader({4, 24, 1, 1, 0}) + bytes({1, 2, 3})},
        {"image type 0", tgaHeader({0, 24, 1, 1, 0}) + bytes({1, 2, 3})},
        {"2 bits per pixel", tgaHeader({3, 2, 4, 1, 0}) + bytes({1})},
        {"4 bits per pixel", tgaHeader({1, 4, 2, 1, 0}) + bytes({1})},
        {"zero width", tgaHeader({2, 24, 0, 5, 0})},
        {"zero height", tgaHeader({2, 24, 5, 0, 0})},
        {"line wider than the line buffer", tgaHeader({2, 24, 21846, 1, 0}) + bytes({1, 2, 3})},
        {"8-bit line wider than the line buffer", tgaHeader({3, 8, 30000, 1, 0}) + bytes({1})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tgaError(c.file), "Not supported or invalid TGA-File") << c.what;
    // 21845 * 3 = 65535 bytes per line loads, while 21846 * 3 = 65538 above is refused.
    EXPECT_EQ(tgaError(tgaHeader({2, 24, 21845, 1, 0}) + QByteArray(21845 * 3, char(1))), "no error");
}
