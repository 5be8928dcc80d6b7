#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace b2d {

// Leaves the elements a vector grows by unset unless a value is given: a picture's buffer is
// filled by its reader, and clearing tens of megabytes first would cost a pass over them.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Pixel layouts a bitmap can hold. The working layout of the program is Bits24 (blue, green, red).
enum class PixelFormat { Bits1 = 1, Bits4 = 4, Bits8 = 8, Bits24 = 24, Bits32 = 32 };

// One palette entry; alpha is not kept.
struct PaletteEntry {
    uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// An in-memory raster, rows from the top (row 0). Rows are packed to whole bytes with no
// further padding. 24-bit pixels are blue, green, red; 32-bit pixels are blue, green, red, alpha.
// 1- and 4-bit rows keep the leftmost pixel in the most significant bits.
class Bitmap {
public:
    // Largest pixel buffer a bitmap may allocate: width x height x 4 must not exceed it.
    static constexpr uint64_t MaxPixelBytes = uint64_t(2) << 30;

    Bitmap() = default;
    Bitmap(int width, int height, PixelFormat format);

    // Resizes and re-lays the bitmap; pixels are set to zero (black). Throws PictureFormatError
    // for negative sizes or a picture over MaxPixelBytes, before allocating.
    void setSize(int width, int height, PixelFormat format);
    // The same, leaving the pixels unset: for a reader that writes every row (or fails).
    void setSizeUnset(int width, int height, PixelFormat format);

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isEmpty() const { return m_width == 0 || m_height == 0; }
    PixelFormat format() const { return m_format; }
    int bitsPerPixel() const { return static_cast<int>(m_format); }
    size_t bytesPerRow() const { return m_stride; }
    size_t byteCount() const { return m_data.size(); }

    uint8_t* scanLine(int y) { return m_data.data() + size_t(y) * m_stride; }
    const uint8_t* scanLine(int y) const { return m_data.data() + size_t(y) * m_stride; }
    uint8_t* bits() { return m_data.data(); }
    const uint8_t* bits() const { return m_data.data(); }

    // Palette of 1-, 4- and 8-bit bitmaps (at most 2, 16 or 256 entries).
    // The lossy compression the pixels went through on their way here, as DICOM names the
    // method ("ISO_10918_1" for JPEG, "ISO_15444_1" for irreversible JPEG 2000); empty when
    // none did. Readers set it; copies keep it.
    QString lossyCompression;

    std::vector<PaletteEntry>& palette() { return m_palette; }
    const std::vector<PaletteEntry>& palette() const { return m_palette; }

    // The colour of one pixel, whatever the layout (a palette index past the palette is black).
    PaletteEntry pixel(int x, int y) const;

    // Converts in place to 24 bits per pixel, keeping each pixel's colour and dropping alpha.
    void convertTo24();

    // Throws PictureFormatError(message) unless width x height x 4 bytes fits MaxPixelBytes.
    static void checkSize(int64_t width, int64_t height, const char* message);

    friend bool operator==(const Bitmap&, const Bitmap&) = default;

private:
    void adviseLargePages();
    // Lays the bitmap out and makes room for its pixels; returns their bytes.
    size_t layOut(int width, int height, PixelFormat format);

    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format = PixelFormat::Bits24;
    size_t m_stride = 0;
    std::vector<uint8_t, UnsetAllocator<uint8_t>> m_data;
    std::vector<PaletteEntry> m_palette;
};

} // namespace b2d
