#include "common/PixelAndTextRoutines.h"

#include <algorithm>
#include <stdexcept>

namespace b2d {

namespace {
void requireBits24(const Bitmap& bitmap)
{
    if (bitmap.format() != PixelFormat::Bits24)
        throw std::invalid_argument("pixel extraction needs a 24-bit bitmap");
}

// Blue, green, red to red, green, blue. The byte shuffle this needs is vectorised only with
// SSSE3 or later, which plain x86-64 code may not assume: variants are chosen when loaded.
// The choice is made by an ifunc resolver, which only ELF has: Windows gets the plain loop.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
__attribute__((target_clones("avx2", "ssse3", "default")))
#endif
void swapRedAndBlue(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t pixels)
{
    for (size_t p = 0; p < pixels; ++p) {
        dst[3 * p] = src[3 * p + 2];
        dst[3 * p + 1] = src[3 * p + 1];
        dst[3 * p + 2] = src[3 * p];
    }
}

} // namespace

void ExtractRgbPixels(const Bitmap& bitmap, std::span<uint8_t> out)
{
    requireBits24(bitmap);
    const size_t rowBytes = size_t(bitmap.width()) * 3;
    if (out.size() < rowBytes * size_t(bitmap.height()))
        throw std::invalid_argument("pixel extraction needs room for every pixel");
    uint8_t* dst = out.data();
    for (int y = 0; y < bitmap.height(); ++y) {
        swapRedAndBlue(bitmap.scanLine(y), dst, size_t(bitmap.width()));
        dst += rowBytes;
    }
}

std::vector<uint8_t> ExtractRgbPixels(const Bitmap& bitmap)
{
    requireBits24(bitmap);
    std::vector<uint8_t> out(size_t(bitmap.width()) * 3 * size_t(bitmap.height()));
    ExtractRgbPixels(bitmap, out);
    return out;
}

void ExtractGreyPixels(const Bitmap& bitmap, std::span<uint8_t> out)
{
    requireBits24(bitmap);
    const size_t w = size_t(bitmap.width());
    if (out.size() < w * size_t(bitmap.height()))
        throw std::invalid_argument("pixel extraction needs room for every pixel");
    uint8_t* dst = out.data();
    for (int y = 0; y < bitmap.height(); ++y) {
        const uint8_t* src = bitmap.scanLine(y);
        for (size_t x = 0; x < w; ++x)
            dst[x] = src[x * 3 + 1];
        dst += w;
    }
}

std::vector<uint8_t> ExtractGreyPixels(const Bitmap& bitmap)
{
    requireBits24(bitmap);
    std::vector<uint8_t> out(size_t(bitmap.width()) * size_t(bitmap.height()));
    ExtractGreyPixels(bitmap, out);
    return out;
}

namespace {

// One row of 24-bit pixels; whether every pixel in it is grey.
bool lightnessOfRow(const uint8_t* __restrict in, uint8_t* __restrict out, size_t width)
{
    unsigned differ = 0;
    for (size_t x = 0; x < width; ++x, in += 3) {
        const uint8_t hi = std::max(std::max(in[0], in[1]), in[2]);
        const uint8_t lo = std::min(std::min(in[0], in[1]), in[2]);
        out[x] = uint8_t((unsigned(hi) + unsigned(lo)) / 2);
        differ |= unsigned(hi ^ lo);
    }
    return differ == 0;
}

// One row of palette indices through the lightness of each entry; whether every pixel's
// entry is grey. An index past the palette is black, as Bitmap::pixel has it.
bool lightnessOfIndices(const uint8_t* __restrict in, uint8_t* __restrict out, size_t width,
                        const uint8_t (&lightness)[256], const uint8_t (&colour)[256])
{
    unsigned differ = 0;
    for (size_t x = 0; x < width; ++x) {
        out[x] = lightness[in[x]];
        differ |= colour[in[x]];
    }
    return differ == 0;
}

} // namespace

bool ExtractLightness(const Bitmap& bitmap, std::span<uint8_t> out)
{
    const size_t w = size_t(bitmap.width());
    if (out.size() < w * size_t(bitmap.height()))
        throw std::invalid_argument("pixel extraction needs room for every pixel");
    bool grey = true;
    uint8_t* dst = out.data();
    if (bitmap.format() == PixelFormat::Bits24) {
        for (int y = 0; y < bitmap.height(); ++y, dst += w)
            grey &= lightnessOfRow(bitmap.scanLine(y), dst, w);
    } else if (bitmap.format() == PixelFormat::Bits8) {
        uint8_t lightness[256] = {};
        uint8_t colour[256] = {};
        const std::vector<PaletteEntry>& palette = bitmap.palette();
        for (size_t i = 0; i < 256 && i < palette.size(); ++i) {
            const PaletteEntry& c = palette[i];
            const uint8_t pixel[3] = {c.blue, c.green, c.red};
            lightnessOfRow(pixel, &lightness[i], 1);
            colour[i] = c.red != c.green || c.green != c.blue;
        }
        for (int y = 0; y < bitmap.height(); ++y, dst += w)
            grey &= lightnessOfIndices(bitmap.scanLine(y), dst, w, lightness, colour);
    } else {
        Bitmap converted = bitmap;
        converted.convertTo24();
        return ExtractLightness(converted, out);
    }
    return grey;
}

QString StripSpecialCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case 9: case 10: case 13: case '!': case '&': case '-': case '/': case '\\':
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

} // namespace b2d
