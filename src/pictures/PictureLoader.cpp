/*
 * Picks a picture reader from a file's extension and hands the file to it. FindPictureReader keeps
 * every reader as a function-local static and searches a table of extension rows, where several
 * rows can share one reader. LoadPictureFile takes the extension from the file name, lowers its
 * case and calls the matching reader's load.
 */
#include "pictures/PictureLoader.h"

#include "pictures/BmpReader.h"
#include "pictures/GifReader.h"
#include "pictures/JpegReader.h"
#include "pictures/PngReader.h"
#include "pictures/ReaderAdapters.h"
#include "pictures/TiffReader.h"
#include "pictures/WmfReader.h"

#include <QFileInfo>

#include <utility>

namespace b2d {

const PictureReader* FindPictureReader(const QString& extension)
{
    static const BmpReader bmp;
    static const JpegReader jpeg;
    static const GifReader gif;
    static const WmfReader wmf;
    static const PngReader png;
    static const TiffReader tiff;

    // The one registry of formats: one row per extension.
    static const std::pair<QString, const PictureReader*> table[] = {
        {".bmp", &bmp},
        {".jpg", &jpeg},
        {".jpeg", &jpeg},
        {".tmb", &jpeg},
        {".jp2", &jpeg2000Reader()},
        {".j2k", &jpeg2000Reader()},
        {".gif", &gif},
        {".pcx", &pcxReader()},
        {".tga", &tgaReader()},
        {".wmf", &wmf},
        {".pcd", &photoCdReader()},
        {".png", &png},
        {".tif", &tiff},
        {".tiff", &tiff},
    };
    // This is a linear, case-sensitive search, so callers must pass the extension already lowered,
    // as LoadPictureFile does.
    for (const auto& [ext, reader] : table) {
        if (ext == extension)
            return reader;
    }
    return nullptr;
}

void LoadPictureFile(Bitmap& bitmap, const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.isFile())
        return;
    // The extension is taken from the file's own name, never from a folder name in the path.
    const QString name = info.fileName();
    // lastIndexOf takes the final dot, so "photo.old.JPG" gives ".JPG", which is lowered to
    // ".jpg". A name without a dot loads nothing.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return;
    if (const PictureReader* reader = FindPictureReader(name.mid(dot).toLower()))
        reader->load(bitmap, fileName);
}

} // namespace b2d
