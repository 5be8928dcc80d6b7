// Mapping a picture folder's Windows paths whose letter case differs from the files on disk:
// every picture of one folder looked up through one PathMapping (as a run or check --files
// does), against each picture listing the folder anew. With N pictures in the folder the first
// grows with N, the second with N squared.
//
//   bench_case_lookup [--pictures N]     (default 20 000)

#include "common/PathMapping.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace b2d;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int pictures = 20000;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf("--pictures"); at > 0 && at + 1 < args.size())
        pictures = args[at + 1].toInt();

    QTemporaryDir dir;
    const QString folder = dir.filePath("Foto");
    QDir().mkpath(folder);
    for (int i = 0; i < pictures; ++i) {
        QFile f(QStringLiteral("%1/Bild%2.jpg").arg(folder).arg(i, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(f.fileName()));
            return 2;
        }
    }
    PathMapping mapping;
    mapping.add("K:\\Bilder=" + dir.path());
    auto databasePath = [](int i) { return QStringLiteral("K:\\BILDER\\FOTO\\BILD%1.JPG").arg(i, 6, 10, QLatin1Char('0')); };

    QElapsedTimer timer;
    timer.start();
    int found = 0;
    for (int i = 0; i < pictures; ++i)
        found += QFile::exists(mapping.map(databasePath(i)).path);
    const double shared = timer.elapsed() / 1000.0;

    // Each lookup on its own lists the folder anew; timed on a tenth of the pictures.
    const int sample = std::max(1, pictures / 10);
    timer.restart();
    for (int i = 0; i < sample; ++i)
        found += QFile::exists(findIgnoringCase(dir.path(), QStringLiteral("FOTO/BILD%1.JPG").arg(i, 6, 10, QLatin1Char('0'))));
    const double alone = timer.elapsed() / 1000.0 * pictures / sample;

    std::printf("%d pictures in one folder, named in other letter case\n", pictures);
    std::printf("  one mapping, folders listed once: %8.3f s\n", shared);
    std::printf("  each lookup listing the folder:   %8.3f s (from %d lookups)\n", alone, sample);
    if (found != pictures + sample) {
        std::printf("only %d of %d found\n", found, pictures + sample);
        return 1;
    }
    return 0;
}
