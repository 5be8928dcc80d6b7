#include "pictures/GifReader.h"

#include "common/PictureFormatError.h"
#include "pictures/PictureFile.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace b2d {

namespace {

constexpr const char* GifError = "GIF loading error";

constexpr const char* EndsEarly = "the file ends before its pixel data";

struct MemoryInput {
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool ranOut = false;
};

int readFromMemory(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const size_t wanted = size_t(std::max(length, 0));
    const size_t n = std::min(wanted, in->size - in->pos);
    in->ranOut = in->ranOut || n < wanted;
    std::memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

[[noreturn]] void fail(const char* reason)
{
    throw PictureFormatError(WithReason(GifError, reason));
}

// giflib's own text for its last error, unless the data simply ran out.
void check(GifFileType* gif, int result)
{
    if (result == GIF_OK)
        return;
    const auto* in = static_cast<const MemoryInput*>(gif->UserData);
    const char* text = GifErrorString(gif->Error);
    fail(in->ranOut ? EndsEarly : text ? text : "");
}

// Every extension block is read and dropped: transparency is off, and the first frame is all
// we keep.
void skipExtension(GifFileType* gif)
{
    int code = 0;
    GifByteType* block = nullptr;
    check(gif, DGifGetExtension(gif, &code, &block));
    while (block != nullptr)
        check(gif, DGifGetExtensionNext(gif, &block));
}

// Frames after the first are skipped undecoded, but their data must be there.
void skipFrame(GifFileType* gif)
{
    check(gif, DGifGetImageDesc(gif));
    int codeSize = 0;
    GifByteType* block = nullptr;
    check(gif, DGifGetCode(gif, &codeSize, &block));
    while (block != nullptr)
        check(gif, DGifGetCodeNext(gif, &block));
}

void readFirstFrame(GifFileType* gif, Bitmap& target)
{
    check(gif, DGifGetImageDesc(gif));
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (desc.Width <= 0 || desc.Height <= 0)
        fail("empty picture");
    if (map == nullptr || map->Colors == nullptr)
        fail("no colour map");
    Bitmap::checkSize(desc.Width, desc.Height, GifError);

    // Indices past the colour map are black; the table covers every possible byte.
    uint8_t bgr[256][3] = {};
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
        bgr[i][0] = map->Colors[i].Blue;
        bgr[i][1] = map->Colors[i].Green;
        bgr[i][2] = map->Colors[i].Red;
    }

    const int width = desc.Width;
    const int height = desc.Height;
    target.setSize(width, height, PixelFormat::Bits24);
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    auto putLine = [&](int y) {
        check(gif, DGifGetLine(gif, line.data(), width));
        uint8_t* out = target.scanLine(y);
        for (int x = 0; x < width; ++x, out += 3)
            std::memcpy(out, bgr[line[size_t(x)]], 3);
    };
    if (desc.Interlace) {
        static constexpr int start[] = {0, 4, 2, 1};
        static constexpr int step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = start[pass]; y < height; y += step[pass])
                putLine(y);
        }
    } else {
        for (int y = 0; y < height; ++y)
            putLine(y);
    }
}

} // namespace

void GifReader::load(Bitmap& target, const QString& fileName) const
{
    const QByteArray data = ReadWholeFile(fileName, GifError);
    MemoryInput input{reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), 0};
    int error = 0;
    GifHandle gif(DGifOpen(&input, readFromMemory, &error));
    if (!gif) {
        const char* text = GifErrorString(error);
        fail(input.ranOut ? EndsEarly : text ? text : "");
    }

    // Decode into a bitmap of our own, so a failure leaves the caller's target untouched. The
    // file is read on to its trailer: one cut short in a later frame or in the last data block
    // of the first is damaged, even when the first frame's rows came out whole.
    Bitmap picture;
    bool haveFrame = false;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        check(gif.get(), DGifGetRecordType(gif.get(), &record));
        if (record == TERMINATE_RECORD_TYPE)
            break;
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (haveFrame)
                skipFrame(gif.get());
            else
                readFirstFrame(gif.get(), picture);
            haveFrame = true;
        } else if (record == EXTENSION_RECORD_TYPE) {
            skipExtension(gif.get());
        } else {
            fail("unknown record type");
        }
    }
    if (!haveFrame)
        fail("no picture in the file");
    target = std::move(picture);
}

} // namespace b2d
