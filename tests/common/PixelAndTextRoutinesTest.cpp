/*
 * Tests for turning 24-bit bitmaps into RGB and grey byte arrays, for stripping special characters
 * from text, and for the version VersionInfo reports.
 */
#include "common/VersionInfo.h"
#include "common/PixelAndTextRoutines.h"

#include <gtest/gtest.h>

using namespace b2d;

TEST(PixelAndTextRoutines, ExtractPixelsTurnsBgrIntoRgbRowByRow)
{
    Bitmap b(2, 2, PixelFormat::Bits24);
    const uint8_t top[] = {255, 0, 0, 0, 0, 255};     // blue, red
    const uint8_t bottom[] = {10, 20, 30, 40, 50, 60};
    std::copy(std::begin(top), std::end(top), b.scanLine(0));
    std::copy(std::begin(bottom), std::end(bottom), b.scanLine(1));
    // Rows are stored as BGR, so the first pixel 255,0,0 comes out as 0,0,255.
    EXPECT_EQ(ExtractRgbPixels(b), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 30, 20, 10, 60, 50, 40}));
    // There is one grey byte per pixel, here equal to each pixel's middle byte: 20 from 10,20,30.
    EXPECT_EQ(ExtractGreyPixels(b), (std::vector<uint8_t>{0, 0, 20, 50}));
    Bitmap odd(3, 1, PixelFormat::Bits8);
    // A bitmap that is not 24-bit is refused with invalid_argument.
    EXPECT_THROW(ExtractRgbPixels(odd), std::invalid_argument);
}

TEST(PixelAndTextRoutines, StripSpecialCharacters)
{
    const std::pair<QString, QString> cases[] = {
        {"12-34/56", "123456"}, {"a--b", "ab"}, {"----", ""},
        {"a\tb\nc\rd!e&f\\g h", "abcdefg h"}, {"Åström 19", "Åström 19"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StripSpecialCharacters(in), out) << in.toStdString();
}

TEST(PixelAndTextRoutines, FileVersionIsTheBuildVersion)
{
    VersionInfo info;
    EXPECT_EQ(info.FileVersion(), QStringLiteral(B2D_VERSION));
    EXPECT_FALSE(info.FileVersion().isEmpty());
}
