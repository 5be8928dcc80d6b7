#pragma once

#include "common/Bitmap.h"

namespace b2d {

// Brings a 24-bit picture from the order its rows are stored in to the order its orientation
// value (EXIF and TIFF share the values) says it is meant to be seen in: 1 as stored,
// 2 mirrored, 3 turned 180 degrees, 4 flipped, 5 transposed, 6 turned 90 degrees clockwise,
// 7 transversed, 8 turned 90 degrees anticlockwise. Values 5 to 8 swap width and height.
// Any other value leaves the picture as it is.
void ApplyOrientation(Bitmap& picture, int orientation);

} // namespace b2d
