#include "common/PictureFormatError.h"
#include "pictures/ReaderAdapters.h"
#include "pictures/ReaderTestSupport.h"
#include "support/TestSupport.h"
#include "pictures/PhotoCdReader.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <cmath>
#include <optional>

using namespace b2d;
using namespace b2d::test;

namespace {

constexpr int C = 768, R = 512;
constexpr int Base = 0x30000;

// The image pack's own header as other tools write it: its mark and the turn in byte 0xE02.
struct PackHeader {
    const char* mark;
    int orientation;
};

// An image pack of mid grey (Y 100, neutral chroma) in one resolution step.
QByteArray pcdPack(int orientation, int base = Base, int columns = C, int rows = R,
                   std::optional<PackHeader> header = std::nullopt)
{
    QByteArray file(base + columns * rows * 3 / 2, '\0');
    file[72] = char(orientation);
    if (header) {
        file.replace(0x800, int(qstrlen(header->mark)), header->mark);
        file[0xE02] = char(header->orientation);
    }
    for (int g = 0; g < rows / 2; ++g) {
        char* group = file.data() + base + g * 3 * columns;
        std::fill(group, group + 2 * columns, char(100));
        std::fill(group + 2 * columns, group + 2 * columns + columns / 2, char(156));
        std::fill(group + 2 * columns + columns / 2, group + 3 * columns, char(137));
    }
    return file;
}

char& luma(QByteArray& f, int row, int column)
{
    return f[Base + (row / 2) * 3 * C + (row % 2) * C + column];
}

char& chroma(QByteArray& f, int group, int half, int k)
{
    return f[Base + group * 3 * C + 2 * C + half * (C / 2) + k];
}

// Golden values: Y 0, 100 and 182 with neutral chroma; chroma pair 1 of group 0 is (206, 137).
QByteArray markedPack(int orientation, std::optional<PackHeader> header = std::nullopt)
{
    QByteArray f = pcdPack(orientation, Base, C, R, header);
    luma(f, 0, 0) = 0;
    luma(f, 1, 0) = char(182);
    for (int row : {0, 1})
        for (int column : {2, 3})
            luma(f, row, column) = 60;
    chroma(f, 0, 0, 1) = char(206);
    luma(f, R - 1, C - 1) = 50;
    return f;
}

Bitmap loadPcd(const QByteArray& data)
{
    PhotoCdFile pcd;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    pcd.LoadFromStream(buffer);
    return pcd.bitmap();
}

enum class Placed { Upright, CounterClockwise, Clockwise };

// Stored row r, column e as a bitmap pixel for each placement.
PaletteEntry stored(const Bitmap& b, Placed placed, int r, int e)
{
    switch (placed) {
    case Placed::Upright:
        return b.pixel(e, r);
    case Placed::CounterClockwise:
        return b.pixel(r, C - 1 - e);
    case Placed::Clockwise:
        return b.pixel(R - 1 - r, e);
    }
    return {};
}

} // namespace

TEST(PhotoCdReader, PhotoYccGoldenValues)
{
    struct Case {
        int y, c1, c2;
        PaletteEntry rgb;
    };
    const Case cases[] = {
        {0, 156, 137, {0, 0, 0}},
        {100, 156, 137, {141, 141, 141}},
        {182, 156, 137, {255, 255, 255}},
        {60, 206, 137, {84, 65, 186}},
        {0, 0, 255, {156, 0, 0}},
    };
    for (const Case& c : cases) {
        PaletteEntry out;
        PhotoCdFile::yccToRgb(c.y, c.c1, c.c2, out.red, out.green, out.blue);
        EXPECT_EQ(out, c.rgb) << c.y << " " << c.c1 << " " << c.c2;
    }
}

TEST(PhotoCdReader, OrientationByteOrPackHeaderAndPlacement)
{
    struct Case {
        int byte72;
        std::optional<PackHeader> header;
        Placed placed;
    };
    const Case cases[] = {
        // Byte 72 alone: its landscape mark, or a picture turned counter-clockwise.
        {0x08, std::nullopt, Placed::Upright},
        {0xC8, std::nullopt, Placed::Upright},
        {0x09, std::nullopt, Placed::CounterClockwise},
        {0x00, std::nullopt, Placed::CounterClockwise},
        // The landscape mark wins over the pack header.
        {0x08, PackHeader{"PCD_IPI", 1}, Placed::Upright},
        {0xC8, PackHeader{"PCD_IPI", 3}, Placed::Upright},
        // Without the mark the pack header's low two bits turn the picture.
        {0x00, PackHeader{"PCD_IPI", 0}, Placed::Upright},
        {0x00, PackHeader{"PCD_IPI", 1}, Placed::CounterClockwise},
        {0x00, PackHeader{"PCD_IPI", 2}, Placed::Upright},
        {0x00, PackHeader{"PCD_IPI", 3}, Placed::Clockwise},
        {0x09, PackHeader{"PCD_IPI", 0xFC}, Placed::Upright},
        {0x09, PackHeader{"PCD_IPI", 0x07}, Placed::Clockwise},
        // Another mark is no pack header.
        {0x00, PackHeader{"PCD_OPA", 0}, Placed::CounterClockwise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 72 " << c.byte72 << ", header "
                                        << (c.header ? c.header->mark : "none") << " "
                                        << (c.header ? c.header->orientation : -1));
        const Bitmap b = loadPcd(markedPack(c.byte72, c.header));
        const bool upright = c.placed == Placed::Upright;
        ASSERT_EQ(b.format(), PixelFormat::Bits24);
        EXPECT_EQ(b.width(), upright ? C : R);
        EXPECT_EQ(b.height(), upright ? R : C);
        EXPECT_EQ(stored(b, c.placed, 0, 0), (PaletteEntry{0, 0, 0}));
        EXPECT_EQ(stored(b, c.placed, 0, 1), (PaletteEntry{141, 141, 141}));
        EXPECT_EQ(stored(b, c.placed, 1, 0), (PaletteEntry{255, 255, 255}));
        // Both rows of the group share chroma pair 1 for columns 2 and 3; column 4 does not.
        for (int row : {0, 1})
            for (int column : {2, 3})
                EXPECT_EQ(stored(b, c.placed, row, column), (PaletteEntry{84, 65, 186}));
        EXPECT_EQ(stored(b, c.placed, 0, 4), (PaletteEntry{141, 141, 141}));
        EXPECT_EQ(stored(b, c.placed, R - 1, C - 1), (PaletteEntry{70, 70, 70}));
    }
    // The first stored column of a picture turned counter-clockwise is its bottom row...
    const Bitmap turned = loadPcd(markedPack(0x09));
    EXPECT_EQ(turned.pixel(0, C - 1), (PaletteEntry{0, 0, 0}));
    EXPECT_EQ(turned.pixel(1, C - 1), (PaletteEntry{255, 255, 255}));
    // ...and of one turned clockwise its top row, read from the right.
    const Bitmap clockwise = loadPcd(markedPack(0x00, PackHeader{"PCD_IPI", 3}));
    EXPECT_EQ(clockwise.pixel(R - 1, 0), (PaletteEntry{0, 0, 0}));
    EXPECT_EQ(clockwise.pixel(R - 2, 0), (PaletteEntry{255, 255, 255}));
}

TEST(PhotoCdReader, FileEndingBeforeTheStepsPixelsFails)
{
    const QByteArray whole = pcdPack(0x08);
    // Once rows 2 on came out black (cut inside group 1), or a black picture (10 bytes).
    for (const QByteArray& cut : {whole.left(Base + 3 * C + C + 10), whole.chopped(1), whole.left(Base),
                                  QByteArray(10, 'x')}) {
        SCOPED_TRACE(cut.size());
        try {
            loadPcd(cut);
            ADD_FAILURE() << "no error raised";
        } catch (const PictureFormatError& e) {
            EXPECT_STREQ(e.what(), "PCD Error: the file ends before its pixel data");
        }
    }
    // Real packs go on with larger steps after this one.
    const Bitmap longer = loadPcd(whole + QByteArray(4096, char(0x33)));
    EXPECT_EQ(longer, loadPcd(whole));
}

TEST(PhotoCdReader, LoaderReadsStepThreeWhateverTheSharedSetting)
{
    const QByteArray small = pcdPack(0x08, 0x2000, 192, 128);
    PhotoCdFile pcd; // creating a reader sets the shared step to 3
    PhotoCdFile::Resolution = 1;
    QBuffer buffer;
    buffer.setData(small);
    buffer.open(QIODevice::ReadOnly);
    pcd.LoadFromStream(buffer);
    EXPECT_EQ(pcd.bitmap().width(), 192);
    EXPECT_EQ(pcd.bitmap().pixel(191, 127), (PaletteEntry{141, 141, 141}));

    PhotoCdFile::Resolution = 1;
    QTemporaryDir dir;
    Bitmap target;
    ASSERT_EQ(loadThrough(photoCdReader(), dir, "x.pcd", markedPack(0x08), target), "");
    EXPECT_EQ(target.width(), C);
    EXPECT_EQ(target.pixel(1, 0), (PaletteEntry{141, 141, 141}));
    EXPECT_EQ(PhotoCdFile::Resolution, 3);
}

TEST(PhotoCdReader, PacksOtherToolsWriteLoadAsImageMagickReadsThem)
{
    B2D_SKIP_ON_WINDOWS("ImageMagick, the reference here, is a tool of the Linux build machine");
    // ImageMagick leaves byte 72 at zero and writes its turn into the pack header only.
    QTemporaryDir dir;
    const QString made = dir.filePath("im.pcd");
    ASSERT_EQ(runProcess("convert", {readerFixturePath("source.ppm"), "-resize", "768x512!", made}).exitCode, 0);
    const QString demo = dataPath(B2D_SOURCE_DIR, "src/demo/pictures/foto_e.pcd");
    for (const QString& path : {made, demo}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray pack = readAll(path);
        ASSERT_EQ(pack[72], 0);
        Bitmap target;
        ASSERT_EQ(loadThrough(photoCdReader(), dir, "copy.pcd", pack, target), "");
        EXPECT_EQ(target.width(), C);
        EXPECT_EQ(target.height(), R);
        // ImageMagick gives the 768 x 512 step as the pack's fourth scene. Its colours come out of another
        // PhotoYCC scaling, so the grey levels are compared by their correlation: the same picture the same
        // way up follows it closely, turned half round it does not.
        const ProcessResult decoded = runProcess("convert", {path + "[3]", "-depth", "8", "ppm:-"});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
        const Bitmap reference = bitmapFromPpm(decoded.out);
        ASSERT_EQ(reference.width(), C);
        ASSERT_EQ(reference.height(), R);
        const auto correlation = [&](bool halfRound) {
            const auto grey = [](const PaletteEntry& p) { return (p.red + p.green + p.blue) / 3.0; };
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int y = 0; y < R; ++y)
                for (int x = 0; x < C; ++x) {
                    const double a = grey(target.pixel(x, y));
                    const double b = halfRound ? grey(reference.pixel(C - 1 - x, R - 1 - y)) : grey(reference.pixel(x, y));
                    sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
                }
            const double n = double(C) * R;
            return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
        };
        EXPECT_GT(correlation(false), 0.9);
        EXPECT_LT(correlation(true), 0.5);
    }
}
