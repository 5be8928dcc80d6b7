/*
 * Loads a JPEG file into a bitmap. The whole file is read into memory and decoded by DecodeJpeg,
 * then turned upright from the EXIF orientation tag in the same bytes. Any failure shrinks the
 * target to one pixel and raises PictureFormatError with the fixed message and a reason.
 */
#include "pictures/JpegReader.h"

#include "common/PictureFormatError.h"
#include "pictures/JpegDecoder.h"
#include "pictures/Orientation.h"
#include "pictures/PictureFile.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <memory>
#include <string>

namespace b2d {

namespace {

constexpr const char* JpegError = "JPEG loading error";

struct ExifFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// The EXIF orientation of the first picture (IFD 0; the thumbnail's own is not ours), or 1.
int exifOrientation(const unsigned char* data, size_t size)
{
    // Held in a unique_ptr so exif_data_unref runs on every return.
    std::unique_ptr<ExifData, ExifFree> exif(exif_data_new());
    if (!exif)
        return 1;
    // Read the tags as the file has them: libexif's repairs would add a default orientation.
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif.get(), data, unsigned(std::min<size_t>(size, 0xFFFFFFFFu)));
    ExifEntry* entry = exif->ifd[EXIF_IFD_0]
                           ? exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)
                           : nullptr;
    if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1
        || entry->data == nullptr || entry->size < 2)
        return 1;
    // Returned unchecked; ApplyOrientation ignores any value outside 2 to 8.
    return exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
}

} // namespace

void JpegReader::load(Bitmap& target, const QString& fileName) const
{
    // Starts as Failed, so an exception thrown before DecodeJpeg returns still ends on the error
    // path.
    JpegOutcome outcome = JpegOutcome::Failed;
    std::string reason;
    try {
        const QByteArray data = ReadWholeFile(fileName, JpegError);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
        outcome = DecodeJpeg(bytes, size_t(data.size()), target, &reason);
        if (outcome == JpegOutcome::Decoded)
            ApplyOrientation(target, exifOrientation(bytes, size_t(data.size())));
    } catch (const PictureFormatError&) {
        outcome = JpegOutcome::Failed;
        reason = "cannot read the file";
    } catch (const std::exception& e) {
        outcome = JpegOutcome::Failed;
        reason = e.what();
    }
    if (outcome == JpegOutcome::Decoded) {
        target.lossyCompression = QStringLiteral("ISO_10918_1");
        return;
    }
    // Leaves a defined 1 by 1 picture, because a failed decode leaves the contents undefined. The
    // message then reads, e.g., "JPEG loading error: Premature end of JPEG file".
    target.setSize(1, 1, PixelFormat::Bits24);
    throw PictureFormatError(WithReason(JpegError, reason));
}

} // namespace b2d
