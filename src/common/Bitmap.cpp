/*
 * Keeps a picture's pixels in one byte vector laid out by layOut, which setSize and setSizeUnset
 * both go through. layOut checks the size, sets width, height, format and row stride, and
 * allocates afresh only when the new pixels need more than the buffer already holds, so a bitmap
 * reused for picture after picture keeps its buffer. pixel reads one colour from any layout,
 * through the palette or the bytes. convertTo24 fills a new 24-bit bitmap from it and moves that
 * over this one.
 */
#include "common/Bitmap.h"

#include "common/PictureFormatError.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace b2d {

Bitmap::Bitmap(int width, int height, PixelFormat format)
{
    setSize(width, height, format);
}

void Bitmap::checkSize(int64_t width, int64_t height, const char* message)
{
    if (width < 0 || height < 0)
        throw PictureFormatError(message);
    // Four bytes a pixel are counted whatever the format, so a 1-bit picture is refused at the
    // same pixel count as a 32-bit one: 32768 x 16384 x 4 equals MaxPixelBytes and passes, one row
    // more is refused.
    if (uint64_t(width) * uint64_t(height) * 4 > MaxPixelBytes)
        throw PictureFormatError(message);
}

size_t Bitmap::layOut(int width, int height, PixelFormat format)
{
    checkSize(width, height, "Picture too large");
    m_width = width;
    m_height = height;
    m_format = format;
    // Bits are rounded up to whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes at Bits1 and
    // 30 bytes at Bits24.
    m_stride = (size_t(width) * size_t(bitsPerPixel()) + 7) / 8;
    const size_t bytes = m_stride * size_t(height);
    if (bytes > m_data.capacity()) {
        // Swapping with an empty vector frees the old buffer before the reserve, so old and new
        // buffers are never held together and no old pixels are copied; the large-page advice then
        // comes before any pixel is touched.
        decltype(m_data)().swap(m_data);
        m_data.reserve(bytes);
        adviseLargePages();
    }
    return bytes;
}

void Bitmap::setSize(int width, int height, PixelFormat format)
{
    m_data.assign(layOut(width, height, format), 0);
}

void Bitmap::setSizeUnset(int width, int height, PixelFormat format)
{
    // With UnsetAllocator the bytes the vector grows by stay unset, and bytes kept from the
    // previous picture keep their old values.
    m_data.resize(layOut(width, height, format));
}

// A picture of many megabytes is touched page by page while it is filled; with 4 KiB pages
// those page faults cost a decoder a third of its time. Asking for large pages before the
// first touch makes them a handful.
void Bitmap::adviseLargePages()
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole 2 MiB pages inside the buffer are advised: a buffer starting at 0x1001000 with 6
    // MiB capacity gives first 0x1200000 and last 0x1600000, so 4 MiB. Below 4 MiB capacity the
    // buffer may hold no whole aligned page, and nothing is advised.
    constexpr uintptr_t LargePage = uintptr_t(2) << 20;
    if (m_data.capacity() < 2 * LargePage)
        return;
    const auto begin = reinterpret_cast<uintptr_t>(m_data.data());
    const uintptr_t first = (begin + LargePage - 1) & ~(LargePage - 1);
    const uintptr_t last = (begin + m_data.capacity()) & ~(LargePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

PaletteEntry Bitmap::pixel(int x, int y) const
{
    const uint8_t* row = scanLine(y);
    auto fromPalette = [this](unsigned index) {
        return index < m_palette.size() ? m_palette[index] : PaletteEntry{};
    };
    switch (m_format) {
    case PixelFormat::Bits1:
        // The leftmost pixel is bit 7: x = 10 reads byte 1, shifted right by 7 - 2 = 5.
        return fromPalette((row[x >> 3] >> (7 - (x & 7))) & 1u);
    case PixelFormat::Bits4:
        // Even x takes the high nibble, odd x the low one.
        return fromPalette((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
    case PixelFormat::Bits8:
        return fromPalette(row[x]);
    case PixelFormat::Bits24:
        // The bytes are stored blue, green, red, while the entry's fields are red, green, blue; at
        // Bits32 the fourth (alpha) byte is never read.
        return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
    case PixelFormat::Bits32:
        return {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]};
    }
    return {};
}

void Bitmap::convertTo24()
{
    if (m_format == PixelFormat::Bits24)
        return;
    // The target is zero-filled; every pixel of it is then written.
    Bitmap target(m_width, m_height, PixelFormat::Bits24);
    if (m_format == PixelFormat::Bits8) {
        // Scans are mostly 8-bit: one table lookup a pixel instead of a call.
        uint8_t table[256][3] = {};
        // Entries past the palette stay zero, so such indices give black, as pixel() gives.
        for (unsigned i = 0; i < 256 && i < m_palette.size(); ++i) {
            table[i][0] = m_palette[i].blue;
            table[i][1] = m_palette[i].green;
            table[i][2] = m_palette[i].red;
        }
        for (int y = 0; y < m_height; ++y) {
            const uint8_t* in = scanLine(y);
            uint8_t* out = target.scanLine(y);
            for (int x = 0; x < m_width; ++x, out += 3) {
                const uint8_t* c = table[in[x]];
                out[0] = c[0];
                out[1] = c[1];
                out[2] = c[2];
            }
        }
        *this = std::move(target);
        return;
    }
    // Other layouts go through pixel() for each pixel, which also drops Bits32 alpha.
    for (int y = 0; y < m_height; ++y) {
        uint8_t* out = target.scanLine(y);
        for (int x = 0; x < m_width; ++x) {
            const PaletteEntry c = pixel(x, y);
            out[x * 3] = c.blue;
            out[x * 3 + 1] = c.green;
            out[x * 3 + 2] = c.red;
        }
    }
    *this = std::move(target);
}

} // namespace b2d
