/*
 * Feeds damaged copies of every supported picture format to the loaders and checks that each one
 * either raises that format's own error or gives a defined picture. The first suite hands each
 * sample file in data/ to CheckCutAndDamaged, and for JPEG and PNG demands that every shortened
 * copy fails. The metafile test runs the same check on bytes made in memory. The second suite cuts
 * each file at the lengths EarlyEndLengths gives and expects a "prefix: reason" error each time.
 * It then checks that the whole file with junk appended loads exactly as the whole file does.
 */
#include "pictures/DamageTest.h"
#include "pictures/Metafile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

namespace b2d {
namespace {

// One row of the first suite: a file under data/, the text its format's errors begin with, and how
// strict the cut check is.
struct DamageCase {
    const char* file;
    const char* errorPrefix;
    // Cut copies shorter than the file minus this many bytes must raise; -1: no requirement.
    int mustFailUpToEnd;
};

// gtest calls this to print the case in failure messages, so they show only the file name.
void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.file;
}

class CutAndDamaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(CutAndDamaged, RaisesTheFormatsErrorOrGivesADefinedPicture)
{
    // Each instance runs once per DamageCase listed in the Readers suite below.
    const DamageCase& c = GetParam();
    const QString path = test::dataPath(B2D_TEST_DATA, QString("data/") + c.file);
    test::DamageOptions options;
    options.errorPrefix = c.errorPrefix;
    // With 0 the bound is the file's own size, so every cut copy must raise; -1 leaves the option
    // as DamageOptions sets it. Example: a 5000-byte JPEG gives cutsMustFailBelow = 5000.
    if (c.mustFailUpToEnd >= 0)
        options.cutsMustFailBelow = QFileInfo(path).size() - c.mustFailUpToEnd;
    const test::DamageSummary summary = test::CheckCutAndDamaged(path, options);
    // At least one damaged copy must have raised the format's error.
    EXPECT_GT(summary.raised, 0);
}

// A JPEG or PNG cut anywhere, even just before its end, is refused. GIF, TIFF and BMP files
// can legitimately carry data after the first picture, so a cut there may still load.
INSTANTIATE_TEST_SUITE_P(Readers, CutAndDamaged, ::testing::Values(
    DamageCase{"jpeg_colour.jpg", "JPEG loading error", 0},
    DamageCase{"jpeg_grey.jpg", "JPEG loading error", 0},
    DamageCase{"jpeg_progressive.jpg", "JPEG loading error", 0},
    DamageCase{"jpeg_cmyk.jpg", "JPEG loading error", 0},
    DamageCase{"png_rgb.png", "PNG loading error", 0},
    DamageCase{"png_alpha.png", "PNG loading error", 0},
    DamageCase{"png_palette_trns.png", "PNG loading error", 0},
    DamageCase{"png_16bit.png", "PNG loading error", 0},
    DamageCase{"png_grey_interlaced.png", "PNG loading error", 0},
    DamageCase{"gif_frames.gif", "GIF loading error", -1},
    DamageCase{"gif_interlaced.gif", "GIF loading error", -1},
    DamageCase{"tiff_pages_lzw.tif", "TIFF loading error", -1},
    DamageCase{"tiff_grey.tif", "TIFF loading error", -1},
    DamageCase{"tiff_16bit.tif", "TIFF loading error", -1},
    DamageCase{"tiff_bottom_up.tif", "TIFF loading error", -1},
    DamageCase{"tiff_strips.tif", "TIFF loading error", -1},
    DamageCase{"tiff_tiled.tif", "TIFF loading error", -1},
    DamageCase{"tiff_alpha.tif", "TIFF loading error", -1},
    DamageCase{"bmp_1bit.bmp", "BMP loading error", -1},
    DamageCase{"bmp_4bit.bmp", "BMP loading error", -1},
    DamageCase{"bmp_8bit.bmp", "BMP loading error", -1},
    DamageCase{"bmp_8bit_rle.bmp", "BMP loading error", -1},
    DamageCase{"bmp_16bit.bmp", "BMP loading error", -1},
    DamageCase{"bmp_24bit.bmp", "BMP loading error", -1},
    DamageCase{"bmp_32bit.bmp", "BMP loading error", -1}),
    [](const ::testing::TestParamInfo<DamageCase>& info) {
        // gtest names may hold only letters, digits and underscores, so "jpeg_colour.jpg" becomes
        // "jpeg_colour_jpg".
        return QString(info.param.file).replace('.', '_').toStdString();
    });

TEST(CutAndDamagedMetafile, RaisesTheFormatsErrorOrGivesADefinedPicture)
{
    test::DamageOptions options;
    options.errorPrefix = "WMF loading error";
    // The metafile has no sample file, so its bytes and extension go to the data form of the
    // check.
    EXPECT_GT(test::CheckCutAndDamagedData(test::SmallMetafile(), ".wmf", options).raised, 0);
}

// A file that ends before its pixel data fails in every format with the format's own text and
// a reason; the same file with bytes after its end loads the same pixels as the whole file.
struct EarlyEndCase {
    // The two made-up names are picked out by earlyEndPicture; the others are read from data/.
    const char* file; // under data/, or "drawing.wmf" / "photo.pcd", which the test makes
    const char* errorPrefix;
};

void PrintTo(const EarlyEndCase& c, std::ostream* os)
{
    *os << c.file;
}

// Returns the complete picture bytes for a case. dir is used only for the file convert writes, so
// it needs to exist only while this runs.
QByteArray earlyEndPicture(const EarlyEndCase& c, QTemporaryDir& dir)
{
    const QString name = c.file;
    if (name == "drawing.wmf")
        return test::SmallMetafile();
    if (name == "photo.pcd") {
        // ImageMagick writes image packs of at least the 768 x 512 step the reader uses, and
        // pads them with a sector of zeros; the picture ends where that step does.
        const QString path = dir.filePath("made.pcd");
        const QString source = test::dataPath(B2D_TEST_DATA, "data/readers/source.ppm");
        // The "!" tells ImageMagick to use exactly 768 x 512 and ignore the aspect ratio. A failed
        // run is recorded here, and the empty bytes that follow trip the size check in the test.
        EXPECT_EQ(test::runProcess("convert", {source, "-resize", "768x512!", path}).exitCode, 0);
        // Keeps 0x30000 + 768 * 512 * 3 / 2 = 0x30000 + 589824 bytes and drops the padding after
        // them.
        return test::readAll(path).left(0x30000 + 768 * 512 * 3 / 2);
    }
    return test::readAll(test::dataPath(B2D_TEST_DATA, "data/" + name));
}

class EndsBeforeItsPixels : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(EndsBeforeItsPixels, FailsWithAReasonWhileTrailingBytesChangeNothing)
{
    const EarlyEndCase& c = GetParam();
    // Only the made PCD depends on ImageMagick; every other case runs on Windows too.
    if (QString(c.file) == "photo.pcd")
        B2D_SKIP_ON_WINDOWS("ImageMagick, the reference here, is a tool of the Linux build machine");
    QTemporaryDir dir;
    const QByteArray whole = earlyEndPicture(c, dir);
    // Guards against an empty or near-empty input, for example a failed convert, before any cut is
    // tried.
    ASSERT_GT(whole.size(), 10);
    // The cut copies keep the case's suffix, so "readers/tga8.tga" is written as picture.tga.
    const QString extension = "." + QFileInfo(c.file).suffix();
    const QString path = dir.filePath("picture" + extension);
    // For example "JPEG loading error: ", colon and space included.
    const std::string prefix = std::string(c.errorPrefix) + ": ";

    for (qsizetype length : test::EarlyEndLengths(whole.size())) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " of " + std::to_string(whole.size()) + " bytes");
        // Each cut overwrites the same file, so only one copy exists at a time.
        test::writeAll(path, whole.left(length));
        Bitmap picture;
        try {
            LoadPictureFile(picture, path);
            // Reached only when loading a cut copy did not throw, which is itself the failure.
            ADD_FAILURE() << "loaded as a " << picture.width() << " x " << picture.height() << " picture";
        } catch (const PictureFormatError& e) {
            const std::string message = e.what();
            // rfind with start 0 returns 0 only when the message begins with the prefix.
            EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
            // Some text must follow "prefix: ", or the error names no reason.
            EXPECT_GT(message.size(), prefix.size()) << "no reason given";
        }
    }

    Bitmap expected, withTail;
    test::writeAll(path, whole);
    // Not inside a try: if the whole file throws, gtest fails the test.
    LoadPictureFile(expected, path);
    test::writeAll(path, whole + test::TrailingJunk());
    LoadPictureFile(withTail, path);
    EXPECT_FALSE(expected.isEmpty());
    // Equality needs every pixel the same, so the appended bytes must be ignored completely.
    EXPECT_TRUE(withTail == expected) << "bytes after the picture changed it";
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, EndsBeforeItsPixels, ::testing::Values(
    EarlyEndCase{"bmp_1bit.bmp", "BMP loading error"},
    EarlyEndCase{"bmp_4bit.bmp", "BMP loading error"},
    EarlyEndCase{"bmp_8bit.bmp", "BMP loading error"},
    EarlyEndCase{"bmp_8bit_rle.bmp", "BMP loading error"},
    EarlyEndCase{"bmp_16bit.bmp", "BMP loading error"},
    EarlyEndCase{"bmp_24bit.bmp", "BMP loading error"},
    EarlyEndCase{"bmp_32bit.bmp", "BMP loading error"},
    EarlyEndCase{"jpeg_colour.jpg", "JPEG loading error"},
    EarlyEndCase{"jpeg_grey.jpg", "JPEG loading error"},
    EarlyEndCase{"jpeg_progressive.jpg", "JPEG loading error"},
    EarlyEndCase{"jpeg_cmyk.jpg", "JPEG loading error"},
    EarlyEndCase{"png_rgb.png", "PNG loading error"},
    EarlyEndCase{"png_alpha.png", "PNG loading error"},
    EarlyEndCase{"png_palette.png", "PNG loading error"},
    EarlyEndCase{"png_16bit.png", "PNG loading error"},
    EarlyEndCase{"png_grey_interlaced.png", "PNG loading error"},
    EarlyEndCase{"gif_frames.gif", "GIF loading error"},
    EarlyEndCase{"gif_interlaced.gif", "GIF loading error"},
    EarlyEndCase{"tiff_pages_lzw.tif", "TIFF loading error"},
    EarlyEndCase{"tiff_grey.tif", "TIFF loading error"},
    EarlyEndCase{"tiff_16bit.tif", "TIFF loading error"},
    EarlyEndCase{"tiff_bottom_up.tif", "TIFF loading error"},
    EarlyEndCase{"tiff_strips.tif", "TIFF loading error"},
    EarlyEndCase{"tiff_tiled.tif", "TIFF loading error"},
    EarlyEndCase{"tiff_alpha.tif", "TIFF loading error"},
    EarlyEndCase{"drawing.wmf", "WMF loading error"},
    EarlyEndCase{"readers/pcx24.pcx", "PCX Error"},
    EarlyEndCase{"readers/pcx8.pcx", "PCX Error"},
    EarlyEndCase{"readers/tga8.tga", "Not supported or invalid TGA-File"},
    EarlyEndCase{"readers/tga8rle.tga", "Not supported or invalid TGA-File"},
    EarlyEndCase{"readers/tga24.tga", "Not supported or invalid TGA-File"},
    EarlyEndCase{"readers/tga24rle.tga", "Not supported or invalid TGA-File"},
    EarlyEndCase{"readers/tga32.tga", "Not supported or invalid TGA-File"},
    EarlyEndCase{"readers/tga32rle.tga", "Not supported or invalid TGA-File"},
    EarlyEndCase{"readers/tgagrey.tga", "Not supported or invalid TGA-File"},
    EarlyEndCase{"readers/tgagreyrle.tga", "Not supported or invalid TGA-File"},
    EarlyEndCase{"photo.pcd", "PCD Error"},
    EarlyEndCase{"readers/colour.jp2", "JPEG loading error"},
    EarlyEndCase{"readers/colour.j2k", "JPEG loading error"},
    EarlyEndCase{"readers/grey.jp2", "JPEG loading error"},
    EarlyEndCase{"readers/grey.j2k", "JPEG loading error"}),
    [](const ::testing::TestParamInfo<EarlyEndCase>& info) {
        // Paths with a directory also lose their '/', so "readers/pcx24.pcx" becomes
        // "readers_pcx24_pcx".
        return QString(info.param.file).replace('.', '_').replace('/', '_').toStdString();
    });

} // namespace
} // namespace b2d
