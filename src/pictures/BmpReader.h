#pragma once

#include "pictures/PictureReader.h"

namespace b2d {

// BMP through our own decoder: uncompressed and run-length files, bit-field files (16 and 32
// bits, read by their masks whatever they are), Windows and OS/2 headers; pixels are read from
// the offset the file header gives. Other compressions go to Qt's image reader. The target keeps the file's layout:
// 1, 4 and 8 bits with their palette, 24 bits, 32 bits; 16-bit files become 24 bits. Raises
// "BMP loading error: " and the reason.
class BmpReader : public PictureReader {
public:
    void load(Bitmap& target, const QString& fileName) const override;
};

} // namespace b2d
