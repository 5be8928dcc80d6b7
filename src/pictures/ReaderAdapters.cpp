/*
 * Wraps the PcxFile, TgaFile, PhotoCdFile and Jpeg2000Picture decoders as PictureReader objects,
 * each a function-local static returned by reference for the loader's table. The first three
 * decode from the file name and move the decoded bitmap into the target. The JPEG 2000 reader
 * reads the file into a memory buffer and decodes it there. It then redraws the result as 24-bit
 * pixels and turns any std::exception into a PictureFormatError.
 */
#include "pictures/ReaderAdapters.h"

#include "common/PictureFormatError.h"
#include "pictures/Jpeg2000Reader.h"
#include "pictures/PhotoCdReader.h"
#include "pictures/PcxReader.h"
#include "pictures/PictureFile.h"
#include "pictures/TgaReader.h"

#include <QBuffer>

#include <stdexcept>

namespace b2d {

QByteArray readWholeDevice(QIODevice& stream)
{
    // Seeking back to 0 makes the result independent of earlier reads. A device that refuses the
    // seek raises std::runtime_error carrying the device's error text.
    if (!stream.seek(0))
        throw std::runtime_error(stream.errorString().toStdString());
    return stream.readAll();
}

namespace {

class PcxReader final : public PictureReader {
public:
    void load(Bitmap& target, const QString& fileName) const override
    {
        PcxFile pcx;
        pcx.LoadFromFile(fileName);
        // A copy would hold the picture twice at its largest.
        target = pcx.takeBitmap();
    }
};

class TgaReader final : public PictureReader {
public:
    void load(Bitmap& target, const QString& fileName) const override
    {
        TgaFile tga;
        tga.LoadFromFile(fileName);
        target = tga.takeBitmap();
    }
};

class PhotoCdReader final : public PictureReader {
public:
    void load(Bitmap& target, const QString& fileName) const override
    {
        PhotoCdFile pcd;
        // Resolution is set through the class, so the value is shared by every PhotoCdFile, not
        // only pcd. It is set before LoadFromFile runs.
        PhotoCdFile::Resolution = 3;
        pcd.LoadFromFile(fileName);
        target = pcd.takeBitmap();
    }
};

// Draws the decoded picture onto a black 24-bit target: grey palettes give grey pixels and
// straight alpha blends over the target's black.
void drawOnto(Bitmap& target, const Bitmap& picture)
{
    target.setSize(picture.width(), picture.height(), PixelFormat::Bits24);
    target.palette().clear();
    for (int y = 0; y < picture.height(); ++y) {
        const uint8_t* in = picture.scanLine(y);
        uint8_t* out = target.scanLine(y);
        for (int x = 0; x < picture.width(); ++x, out += 3) {
            // The format is tested for each pixel. For 32-bit input, each channel is c*alpha +
            // out*(255-alpha), rounded: with out at 0, c = 200 and alpha = 128 give (25600 + 127)
            // / 255 = 100.
            if (picture.format() == PixelFormat::Bits32) {
                const unsigned alpha = in[x * 4 + 3];
                for (int k = 0; k < 3; ++k)
                    out[k] = uint8_t((in[x * 4 + k] * alpha + out[k] * (255 - alpha) + 127) / 255);
            } else {
                const PaletteEntry c = picture.pixel(x, y);
                out[0] = c.blue;
                out[1] = c.green;
                out[2] = c.red;
            }
        }
    }
}

class Jpeg2000Reader final : public PictureReader {
public:
    void load(Bitmap& target, const QString& fileName) const override
    {
        try {
            // Read within the size cap like every picture file; one that is refused gives the
            // JPEG reader's "JPEG loading error: cannot read the file".
            QBuffer contents;
            contents.setData(ReadWholeFile(fileName, "cannot read the file"));
            contents.open(QIODevice::ReadOnly);
            Jpeg2000Picture picture;
            picture.LoadFromStream(contents);
            drawOnto(target, picture);
            // drawOnto copies only pixels, so the lossy flag is carried over separately.
            target.lossyCompression = picture.lossyCompression;
        } catch (const std::exception& e) {
            // On any failure the target is reset to a 1x1 24-bit picture without a palette before
            // the error is raised, rather than left partly drawn.
            target.setSize(1, 1, PixelFormat::Bits24);
            target.palette().clear();
            throw PictureFormatError(std::string("JPEG loading error: ") + e.what());
        }
    }
};

} // namespace

const PictureReader& pcxReader()
{
    // The object is built on the first call and lives until exit, so the address the loader stores
    // stays valid.
    static const PcxReader reader;
    return reader;
}

const PictureReader& tgaReader()
{
    static const TgaReader reader;
    return reader;
}

const PictureReader& photoCdReader()
{
    static const PhotoCdReader reader;
    return reader;
}

const PictureReader& jpeg2000Reader()
{
    static const Jpeg2000Reader reader;
    return reader;
}

} // namespace b2d
