/*
 * Feeds every truncation and single-byte change of each reader fixture through LoadDamagedCopy and
 * tallies the results. cutAndDamageEveryByte writes each copy to one temporary path, works out
 * from that copy's bytes which message it may raise, and passes this as the options' error prefix.
 * Each test then requires both outcomes, at least one raise and at least one load, so a reader
 * that rejects everything or nothing fails.
 */
#include "pictures/DamageTest.h"
#include "pictures/ReaderTestSupport.h"
#include "support/TestSupport.h"

#include <functional>

using namespace b2d;
using namespace b2d::test;

namespace {

// The message a copy must raise if it raises at all, chosen from the copy's own bytes.
using ExpectedMessage = std::function<std::string(const QByteArray& copy)>;

// Our fixtures are small, so every cut and every byte (set to 0x00, to 0xFF, and inverted) is
// tried, not a sample. Every copy must load or raise exactly the expected message.
DamageSummary cutAndDamageEveryByte(const QByteArray& file, const QString& extension,
                                    const ExpectedMessage& expected, qsizetype stride = 1)
{
    DamageSummary summary;
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged" + extension);
    // The same path is rewritten for every copy, and SCOPED_TRACE tags any failure inside
    // LoadDamagedCopy with the cut or change that caused it.
    auto check = [&](const QByteArray& copy, const std::string& what) {
        SCOPED_TRACE(what);
        writeAll(path, copy);
        DamageOptions options;
        // The message is computed after the damage because it can depend on it: a PCX copy whose
        // byte 1 was changed must raise the version error.
        options.errorPrefix = expected(copy);
        // LoadDamagedCopy's result is summed into raised, while loads counts every attempt.
        summary.raised += LoadDamagedCopy(path, options);
        ++summary.loads;
    };
    // Lengths run from 0 to one byte short of the file, so the intact file is never loaded here; a
    // 10-byte file gives 10 cuts.
    for (qsizetype length = 0; length < file.size(); length += stride)
        check(file.left(length), "cut to " + std::to_string(length) + " bytes");
    for (qsizetype i = 0; i < file.size(); i += stride)
        for (int change : {0x00, 0xFF, -1}) {
            QByteArray copy = file;
            copy[i] = change < 0 ? char(~copy[i]) : char(change);
            check(copy, "byte " + std::to_string(i) + " set by " + std::to_string(change));
        }
    return summary;
}

bool startsWith(const QByteArray& data, const QByteArray& prefix)
{
    return data.startsWith(prefix);
}

} // namespace

TEST(OwnReaderDamage, PcxEndsInItsErrorOrAPicture)
{
    for (const char* file : {"pcx24.pcx", "pcx8.pcx"}) {
        const DamageSummary s = cutAndDamageEveryByte(readerFixture(file), ".pcx", [](const QByteArray& copy) {
            // Byte 1 holds the version, so a copy shorter than 2 bytes or with another version
            // must raise the version error, and every other copy the general PCX prefix.
            return copy.size() < 2 || copy[1] != 5 ? "Invalid PCX Version (Ver.5 needed)" : "PCX Error";
        });
        // GT proves some copy raised; LT proves some copy loaded.
        EXPECT_GT(s.raised, 0) << file;
        EXPECT_LT(s.raised, s.loads) << file;
    }
}

TEST(OwnReaderDamage, TgaEndsInItsErrorOrAPicture)
{
    for (const char* file : {"tga24.tga", "tga24rle.tga", "tga8rle.tga", "tga32rle.tga", "tgagreyrle.tga"}) {
        const DamageSummary s = cutAndDamageEveryByte(readerFixture(file), ".tga", [](const QByteArray&) {
            return "Not supported or invalid TGA-File";
        });
        EXPECT_GT(s.raised, 0) << file;
        EXPECT_LT(s.raised, s.loads) << file;
    }
}

TEST(OwnReaderDamage, Jpeg2000EndsInItsErrorOrAPicture)
{
    // Lengths are passed explicitly so the leading zero bytes stay in the signatures.
    const QByteArray jp2Signature("\0\0\0\x0CjP  ", 8);
    const QByteArray j2kSignature("\xFF\x4F\xFF\x51", 4);
    for (const char* file : {"colour.jp2", "colour.j2k", "grey.jp2"}) {
        // The extension is everything after the first dot, e.g. ".jp2".
        const QString extension = QString(".") + QString(file).section('.', 1);
        const DamageSummary s = cutAndDamageEveryByte(readerFixture(file), extension, [&](const QByteArray& copy) {
            // A copy under 8 bytes counts as unknown even when it begins with the 4-byte
            // codestream signature.
            const bool known = copy.size() >= 8 && (startsWith(copy, jp2Signature) || startsWith(copy, j2kSignature));
            return std::string("JPEG loading error: ")
                   + (known ? "JPEG 2000 image decoding failed" : "Unknown JPEG 2000 file type");
        });
        EXPECT_GT(s.raised, 0) << file;
        EXPECT_LT(s.raised, s.loads) << file;
    }
}

TEST(OwnReaderDamage, PhotoCdEndsInItsErrorOrAPicture)
{
    B2D_SKIP_ON_WINDOWS("ImageMagick, the reference here, is a tool of the Linux build machine");
    QTemporaryDir dir;
    const QString path = dir.filePath("im.pcd");
    ASSERT_EQ(runProcess("convert", {readerFixturePath("source.ppm"), "-resize", "768x512!", path}).exitCode, 0);
    // Step 3 ends at 0x30000 + 256 groups of 3 x 768 bytes; a copy cut before that fails.
    const qsizetype stepEnd = 0x30000 + 256 * 3 * 768;
    // A large file: every 65 537th cut and byte.
    const DamageSummary s = cutAndDamageEveryByte(readAll(path), ".pcd", [stepEnd](const QByteArray& copy) {
        // stepEnd is 196 608 + 589 824 = 786 432; shorter copies must raise the end-of-file error,
        // and longer ones are given a message the reader is not expected to raise.
        return copy.size() < stepEnd ? "PCD Error: the file ends before its pixel data" : "no error expected";
    }, 65537);
    EXPECT_GT(s.raised, 0);
    EXPECT_LT(s.raised, s.loads);
}
