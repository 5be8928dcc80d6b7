/*
 * Tests the kernels, ResampleBitmap and the greyscale routines. Kernel values are checked against
 * exact numbers and against each kernel's reach. Small grey pictures are resampled with
 * hand-worked results. literalResample restates the resampling rules step by step, and random
 * pictures must come out byte for byte the same from it as from ResampleBitmap. The greyscale
 * tests compare MakeGreyscale with the one-pass ExtractLightness across 1-, 4-, 8-, 24- and 32-bit
 * layouts.
 */
#include "pictures/Resampler.h"

#include "common/PixelAndTextRoutines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace b2d {
namespace {

// All seven kinds, so the loops below cover each kernel.
constexpr FilterKind AllKinds[] = {
    FilterKind::SplineFilter,  FilterKind::BellFilter,     FilterKind::TriangleFilter,
    FilterKind::BoxFilter,     FilterKind::HermiteFilter,  FilterKind::Lanczos3Filter,
    FilterKind::MitchellFilter,
};

// Builds a 24-bit picture whose rows are rows, writing each value to all three samples so every
// pixel is grey; rows must not be empty and must all have the same length.
Bitmap greyRows(const std::vector<std::vector<int>>& rows)
{
    Bitmap b(int(rows[0].size()), int(rows.size()), PixelFormat::Bits24);
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x)
            b.scanLine(y)[x * 3] = b.scanLine(y)[x * 3 + 1] = b.scanLine(y)[x * 3 + 2] =
                uint8_t(rows[size_t(y)][size_t(x)]);
    }
    return b;
}

// The bytes come from a seeded mt19937, so a seed always gives the same picture; the whole
// bytesPerRow of each row is filled.
Bitmap randomPicture(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    Bitmap b(width, height, PixelFormat::Bits24);
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < b.bytesPerRow(); ++i)
            b.scanLine(y)[i] = uint8_t(random() & 0xFF);
    }
    return b;
}

// Box is 1 at +0.5 but 0 at -0.5, so the ends of its interval are handled differently. Mitchell at
// 0 is 16/18, and Triangle at -0.25 is 1 - 0.25.
TEST(FilterKernels, GoldenValues)
{
    const struct {
        FilterKind kind;
        float x;
        float expected;
    } cases[] = {
        {FilterKind::BoxFilter, 0.5f, 1.0f},
        {FilterKind::BoxFilter, -0.5f, 0.0f},
        {FilterKind::BoxFilter, 0.0f, 1.0f},
        {FilterKind::Lanczos3Filter, 0.0f, 1.0f},
        {FilterKind::Lanczos3Filter, 3.0f, 0.0f},
        {FilterKind::Lanczos3Filter, -1.0f, 0.0f},
        {FilterKind::MitchellFilter, 0.0f, 16.0f / 18.0f},
        {FilterKind::MitchellFilter, 1.0f, 1.0f / 18.0f},
        {FilterKind::MitchellFilter, -1.0f, 1.0f / 18.0f},
        {FilterKind::SplineFilter, 0.0f, 2.0f / 3.0f},
        {FilterKind::SplineFilter, 1.0f, 1.0f / 6.0f},
        {FilterKind::BellFilter, 0.0f, 0.75f},
        {FilterKind::BellFilter, 1.0f, 0.125f},
        {FilterKind::TriangleFilter, -0.25f, 0.75f},
        {FilterKind::HermiteFilter, 0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " at " << c.x);
        EXPECT_NEAR(FilterValue(c.kind, c.x), c.expected, 1e-6f);
    }
}

// A kernel must be nonzero well inside its reach and exactly zero just past it on both sides,
// since literalResample drops zero weights.
TEST(FilterKernels, ZeroFromTheirReachOn)
{
    for (FilterKind kind : AllKinds) {
        SCOPED_TRACE(int(kind));
        const float reach = FilterReach(kind);
        EXPECT_NE(FilterValue(kind, reach * 0.9f), 0.0f);
        EXPECT_EQ(FilterValue(kind, reach + 0.001f), 0.0f);
        EXPECT_EQ(FilterValue(kind, -reach - 0.001f), 0.0f);
        EXPECT_EQ(FilterValue(kind, 100.0f), 0.0f);
    }
}

// By literalResample's rules, 5 to 3 gives scale 0.5 and s = 2. Target 0 then takes 0.25 * 20
// (index -1 mirrored to 1) + 0.5 * 10 + 0.25 * 20 = 15.
TEST(ResampleBitmap, ShrinksWithMirroredBordersAndTruncation)
{
    Bitmap source = greyRows({{10, 20, 30, 40, 50}, {10, 20, 30, 40, 50}});
    Bitmap target;
    ResampleBitmap(source, target, 3, 2, FilterKind::TriangleFilter, 3.0f);
    // The last value is 0.25 * 40 + 0.75 * 50 = 47.5, truncated.
    EXPECT_EQ(target, greyRows({{15, 30, 47}, {15, 30, 47}}));
}

TEST(ResampleBitmap, SumsBeyondTheByteRangeAreClamped)
{
    // Lanczos3 rings on both sides of a black-to-white step: below 0 on the dark side, above
    // 255 on the light side. Clamped, the dark side stays dark and the light side light.
    Bitmap source = greyRows({{0, 0, 0, 0, 255, 255, 255, 255}, {0, 0, 0, 0, 255, 255, 255, 255}});
    Bitmap target;
    // 8 columns to 29; column 14 sits at the step and is left unchecked.
    ResampleBitmap(source, target, 29, 2, FilterKind::Lanczos3Filter, 3.0f);
    for (int i = 0; i < 29; ++i) {
        const int value = target.pixel(i, 0).red;
        if (i < 14) {
            EXPECT_LT(value, 128) << "column " << i;
        } else if (i > 14) {
            EXPECT_GT(value, 128) << "column " << i;
        }
    }
    // The outermost columns are pinned exactly, so the overshoot must be clamped and not wrapped
    // as a byte.
    EXPECT_EQ(target.pixel(0, 0).red, 0);
    EXPECT_EQ(target.pixel(28, 0).red, 255);
}

TEST(ResampleBitmap, TriangleAtTheSameSizeReproducesTheSource)
{
    // A separate copy is kept because ResampleBitmap takes its source as non-const and may convert
    // it.
    Bitmap source = randomPicture(13, 7, 1);
    const Bitmap original = source;
    Bitmap target;
    // Same size gives scale 1 and s = 1, so target i sits at source i and the triangle's only
    // nonzero weight is 1 at j = i.
    ResampleBitmap(source, target, 13, 7, FilterKind::TriangleFilter, 3.0f);
    EXPECT_EQ(target, original);
}

// The resampler as its rules read: contributor lists with mirrored indices, a horizontal pass,
// then a vertical pass column by column, 32-bit float sums in list order, clamped and truncated.
Bitmap literalResample(const Bitmap& source, int tw, int th, FilterKind kind, float radius)
{
    // A contributing source index, after mirroring, with its nonzero weight.
    struct Pair {
        int index;
        float weight;
    };
    // For each target index, builds the list of source indices and weights along one axis of the
    // given size.
    auto lists = [&](int target, int size) {
        // Maps the first and last target to the first and last source; a size of 1 cannot use size
        // - 1, which would divide by zero.
        const float scale = size == 1 ? float(target) / float(size)
                                      : float(target - 1) / float(size - 1);
        // When shrinking, both the window and the kernel widen by 1 / scale, and weights are
        // divided by s to compensate.
        const float w = scale < 1.0f ? radius / scale : radius;
        const float s = scale < 1.0f ? 1.0f / scale : 1.0f;
        std::vector<std::vector<Pair>> result(static_cast<size_t>(target));
        for (int i = 0; i < target; ++i) {
            const float c = float(i) / scale;
            // Walks j upward, so weights are added in ascending index order; float sums depend on
            // that order.
            for (int j = int(std::floor(c - w)); j <= int(std::ceil(c + w)); ++j) {
                const float weight = FilterValue(kind, (c - float(j)) / s) / s;
                if (weight != 0.0f)
                    result[size_t(i)].push_back({j < 0 ? -j : j < size ? j : 2 * size - 1 - j, weight});
            }
        }
        return result;
    };
    auto toByte = [](float sum) {
        // Sums of 255 or more give 255, negatives give 0, and the rest are truncated, so 47.9
        // gives 47.
        return uint8_t(sum >= 255.0f ? 255 : sum < 0.0f ? 0 : int(sum));
    };
    // The horizontal pass stores bytes, so each sum is clamped and truncated before the vertical
    // pass reads it.
    Bitmap work(tw, source.height(), PixelFormat::Bits24);
    const auto columns = lists(tw, source.width());
    for (int k = 0; k < source.height(); ++k) {
        for (int i = 0; i < tw; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                float sum = 0.0f;
                for (const Pair& p : columns[size_t(i)])
                    sum += p.weight * float(source.scanLine(k)[p.index * 3 + ch]);
                work.scanLine(k)[i * 3 + ch] = toByte(sum);
            }
        }
    }
    Bitmap target(tw, th, PixelFormat::Bits24);
    const auto rows = lists(th, source.height());
    for (int i = 0; i < tw; ++i) {
        for (int j = 0; j < th; ++j) {
            for (int ch = 0; ch < 3; ++ch) {
                float sum = 0.0f;
                for (const Pair& p : rows[size_t(j)])
                    sum += p.weight * float(work.scanLine(p.index)[i * 3 + ch]);
                target.scanLine(j)[i * 3 + ch] = toByte(sum);
            }
        }
    }
    return target;
}

TEST(ResampleBitmap, MatchesTheRulesForEveryKindAndDirection)
{
    // Random pixels drive the sharper kernels past 0 and 255, so clamping is covered too.
    const struct {
        int sw, sh, tw, th;
    } sizes[] = {{40, 30, 29, 21}, {17, 11, 40, 23}, {31, 9, 12, 20}, {25, 25, 25, 25}};
    // Each kind and size pair gets its own seed, starting at 11, so failures can be reproduced.
    unsigned seed = 10;
    for (FilterKind kind : AllKinds) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << ", " << s.sw << "x" << s.sh
                                            << " to " << s.tw << "x" << s.th);
            Bitmap source = randomPicture(s.sw, s.sh, ++seed);
            Bitmap target;
            ResampleBitmap(source, target, s.tw, s.th, kind, 3.0f);
            // Exact equality, so ResampleBitmap must match the float order and rounding above.
            EXPECT_EQ(target, literalResample(source, s.tw, s.th, kind, 3.0f));
        }
    }
}

TEST(ResampleBitmap, TinySizesGiveDefinedPictures)
{
    // Windows wider than the source would mirror past its far edge; one pixel high or wide
    // would divide by zero. All of them must give a picture of the asked size.
    const struct {
        int sw, sh, tw, th;
    } sizes[] = {{2, 2, 9, 9}, {10, 10, 1, 1}, {10, 10, 2, 2}, {1, 1, 4, 4},
                 {5, 1, 3, 1}, {1, 5, 1, 3}, {3, 40, 1, 2}, {64, 3, 2, 1}};
    for (FilterKind kind : AllKinds) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << ", " << s.sw << "x" << s.sh
                                            << " to " << s.tw << "x" << s.th);
            Bitmap source = randomPicture(s.sw, s.sh, 3);
            Bitmap target;
            ResampleBitmap(source, target, s.tw, s.th, kind, 3.0f);
            EXPECT_EQ(target.width(), s.tw);
            EXPECT_EQ(target.height(), s.th);
            // The expected byte count holds only if target rows carry no padding.
            EXPECT_EQ(target.byteCount(), size_t(s.tw) * 3 * size_t(s.th));
        }
    }
}

TEST(ResampleBitmap, OneTargetPixelSitsAtTheSourcesCentre)
{
    // Centre 1 of 0, 100, 200 with a triangle three pixels wide: weights 1/9 (mirrored 1),
    // 2/9, 1/3, 2/9 and 1/9 (mirrored 2) give 111.1.
    Bitmap source = greyRows({{0, 100, 200}});
    Bitmap target;
    ResampleBitmap(source, target, 1, 1, FilterKind::TriangleFilter, 3.0f);
    EXPECT_EQ(target, greyRows({{111}}));
}

TEST(ResampleBitmap, ConvertsThePaletteSourceAndSizesTheTargetOfAnEmptySource)
{
    Bitmap palette(4, 4, PixelFormat::Bits8);
    palette.palette() = {{200, 100, 50}};
    Bitmap target;
    ResampleBitmap(palette, target, 2, 2, FilterKind::BoxFilter, 3.0f);
    // The 8-bit source has been converted in place to 24 bits.
    EXPECT_EQ(palette.format(), PixelFormat::Bits24);
    // The source pixels are expected to read palette entry 0, so every box average is that colour.
    EXPECT_EQ(target.pixel(1, 1), (PaletteEntry{200, 100, 50}));

    Bitmap empty;
    // An empty source still gives a target of the asked size.
    ResampleBitmap(empty, target, 5, 3, FilterKind::MitchellFilter, 3.0f);
    EXPECT_EQ(target.width(), 5);
    EXPECT_EQ(target.height(), 3);
}

TEST(MakeGreyscale, TakesTheLightnessOfEveryPixel)
{
    Bitmap source(3, 2, PixelFormat::Bits24);
    const PaletteEntry colours[] = {{200, 100, 50}, {255, 255, 255}, {0, 0, 0},
                                    {1, 2, 4},      {255, 0, 0},     {10, 10, 11}};
    // The values match the truncated mean of the largest and smallest sample: (200 + 50) / 2 = 125
    // and (255 + 0) / 2 = 127.
    const uint8_t expected[] = {125, 255, 0, 2, 127, 10};
    for (int i = 0; i < 6; ++i) {
        uint8_t* p = source.scanLine(i / 3) + (i % 3) * 3;
        // 24-bit rows store blue, green, red.
        p[0] = colours[i].blue;
        p[1] = colours[i].green;
        p[2] = colours[i].red;
    }
    Bitmap target;
    MakeGreyscale(source, target);
    ASSERT_EQ(target.width(), 3);
    ASSERT_EQ(target.height(), 2);
    for (int i = 0; i < 6; ++i) {
        const uint8_t l = expected[i];
        EXPECT_EQ(target.pixel(i % 3, i / 3), (PaletteEntry{l, l, l})) << i;
    }
}

TEST(MakeGreyscale, ReadsPaletteSources)
{
    Bitmap source(2, 1, PixelFormat::Bits8);
    source.palette() = {{200, 100, 50}, {0, 0, 0}};
    // Pixel 1 uses black entry 1; the test expects pixel 0 to read entry 0.
    source.scanLine(0)[1] = 1;
    Bitmap target;
    MakeGreyscale(source, target);
    EXPECT_EQ(target.format(), PixelFormat::Bits24);
    EXPECT_EQ(target.pixel(0, 0), (PaletteEntry{125, 125, 125}));
    EXPECT_EQ(target.pixel(1, 0), (PaletteEntry{0, 0, 0}));
}

// Whether every pixel's three samples are equal, whatever the layout.
bool everyPixelGrey(const Bitmap& b)
{
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const PaletteEntry c = b.pixel(x, y);
            if (c.red != c.green || c.green != c.blue)
                return false;
        }
    return true;
}

// The conversion takes a grey object's pixels in one pass over the picture as loaded: they are
// what MakeGreyscale and then ExtractGreyPixels give, and it tells a picture that was grey
// already, for every layout a reader gives.
TEST(MakeGreyscale, OnePassLightnessIsTheGreyPictureAndTellsGreyOnes)
{
    // Samples of pixel i (blue, green, red, alpha) and palette indices made from i.
    auto make = [](int width, int height, PixelFormat format, std::vector<PaletteEntry> palette, auto byteOf) {
        Bitmap b(width, height, format);
        b.palette() = std::move(palette);
        for (int y = 0; y < height; ++y)
            for (size_t i = 0; i < b.bytesPerRow(); ++i)
                b.scanLine(y)[i] = byteOf(y * int(b.bytesPerRow()) + int(i));
        return b;
    };
    // All three bytes of a pixel share i / 3 and so are equal.
    auto grey24 = [](int i) { return uint8_t(i / 3 * 37); };
    // The i * 53 term makes the samples within one pixel differ.
    auto colour24 = [](int i) { return uint8_t(i * 53 + i / 3 * 7); };
    // Three grey entries and one colour entry at index 3.
    const std::vector<PaletteEntry> greys = {{0, 0, 0}, {90, 90, 90}, {255, 255, 255}, {200, 10, 10}};
    struct Case {
        const char* name;
        Bitmap picture;
        bool grey;
    };
    Bitmap lastPixelOff = make(5, 3, PixelFormat::Bits24, {}, grey24);
    // Byte 14 of row 2 is the red sample of the last pixel; flipping its low bit makes that one
    // pixel non-grey.
    lastPixelOff.scanLine(2)[14] ^= 1;
    const Case cases[] = {
        {"24-bit colour, odd width", make(5, 3, PixelFormat::Bits24, {}, colour24), false},
        {"24-bit grey, odd width", make(5, 3, PixelFormat::Bits24, {}, grey24), true},
        {"24-bit grey but the last pixel", lastPixelOff, false},
        {"one grey pixel", make(1, 1, PixelFormat::Bits24, {}, [](int) { return uint8_t(7); }), true},
        {"one colour pixel", make(1, 1, PixelFormat::Bits24, {}, [](int i) { return uint8_t(10 + i / 2); }), false},
        {"palette, the colour entry unused", make(7, 2, PixelFormat::Bits8, greys, [](int i) { return uint8_t(i % 3); }), true},
        {"palette, the colour entry used", make(7, 2, PixelFormat::Bits8, greys, [](int i) { return uint8_t(i % 4); }), false},
        {"indices past the palette, black", make(3, 2, PixelFormat::Bits8, greys, [](int i) { return uint8_t(i % 2 ? 200 : 1); }), true},
        {"1-bit", make(9, 2, PixelFormat::Bits1, {{0, 0, 0}, {255, 255, 255}}, [](int i) { return uint8_t(0xA5 + i); }), true},
        {"4-bit colour", make(3, 3, PixelFormat::Bits4, greys, [](int i) { return uint8_t(i * 0x13); }), false},
        {"32-bit grey, alpha aside", make(4, 2, PixelFormat::Bits32, {}, [](int i) { return uint8_t(i % 4 == 3 ? i : i / 4 * 30); }), true},
        {"32-bit colour", make(4, 2, PixelFormat::Bits32, {}, colour24), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks that each case's grey flag is right before the routines are judged by it.
        ASSERT_EQ(everyPixelGrey(c.picture), c.grey);
        // A copy, so c.picture stays as made for ExtractLightness.
        Bitmap source = c.picture;
        Bitmap made;
        MakeGreyscale(source, made);
        std::vector<uint8_t> pixels(size_t(c.picture.width()) * size_t(c.picture.height()));
        // ExtractLightness both fills the buffer and reports whether the picture was grey already.
        EXPECT_EQ(ExtractLightness(c.picture, pixels), c.grey);
        EXPECT_EQ(pixels, ExtractGreyPixels(made));
    }
    std::vector<uint8_t> short_(14);
    // 5 x 3 needs 15 bytes, so a buffer of 14 must be refused.
    EXPECT_THROW(ExtractLightness(make(5, 3, PixelFormat::Bits24, {}, grey24), short_), std::invalid_argument);
}

} // namespace
} // namespace b2d
