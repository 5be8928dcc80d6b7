/*
 * Turns 24-bit pictures upright in place from an EXIF or TIFF orientation value. Values 5 to 8
 * first transpose into a new bitmap, then any value may mirror pixels within rows and swap rows.
 */
#include "pictures/Orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace b2d {

namespace {

void mirrorRows(Bitmap& picture)
{
    for (int y = 0; y < picture.height(); ++y) {
        uint8_t* row = picture.scanLine(y);
        // Swaps three-byte pixels from both ends toward the middle; an odd width leaves the centre
        // pixel where it is.
        for (int a = 0, b = picture.width() - 1; a < b; ++a, --b)
            std::swap_ranges(row + a * 3, row + a * 3 + 3, row + b * 3);
    }
}

void flipRows(Bitmap& picture)
{
    const size_t bytes = size_t(picture.width()) * 3;
    for (int a = 0, b = picture.height() - 1; a < b; ++a, --b)
        std::swap_ranges(picture.scanLine(a), picture.scanLine(a) + bytes, picture.scanLine(b));
}

} // namespace

void ApplyOrientation(Bitmap& picture, int orientation)
{
    if (orientation < 2 || orientation > 8 || picture.format() != PixelFormat::Bits24)
        return;
    // 5 to 8 are a transposition followed by what 1 to 4 do: 6 is transposed and mirrored,
    // 7 transposed and turned 180 degrees, 8 transposed and flipped.
    if (orientation >= 5) {
        const int width = picture.width();
        const int height = picture.height();
        Bitmap turned(height, width, PixelFormat::Bits24);
        // Row y of the result is column y of the source, so a 4 by 2 picture becomes 2 by 4.
        for (int y = 0; y < width; ++y) {
            uint8_t* out = turned.scanLine(y);
            for (int x = 0; x < height; ++x, out += 3)
                std::memcpy(out, picture.scanLine(x) + size_t(y) * 3, 3);
        }
        picture = std::move(turned);
    }
    // E.g. 7 gives kind 3, both mirrored and flipped, which after the transposition is the
    // transverse.
    const int kind = orientation >= 5 ? orientation - 4 : orientation;
    const bool mirror = kind == 2 || kind == 3;
    const bool flip = kind == 3 || kind == 4;
    if (mirror)
        mirrorRows(picture);
    if (flip)
        flipRows(picture);
}

} // namespace b2d
