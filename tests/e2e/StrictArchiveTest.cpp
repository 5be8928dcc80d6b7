#include "E2eSupport.h"
#include "dicom/DicomTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QRegularExpression>

#include <map>

using namespace b2d;
using namespace b2d::test;

namespace {

// What only the picture's anatomy could give, which the program never invents: an X-ray
// object may lack these until the installation's standard tags give them.
const QRegularExpression anatomyOnly(QStringLiteral(
    "Element=<(PatientOrientation|AnatomicRegionSequence|ImageLaterality|PositionerType|"
    "PrimaryAnatomicStructureSequence|ImagerPixelSpacing)>"));

QString sopClassOf(const QString& path)
{
    auto file = loadDicom(path);
    OFString uid;
    file->getDataset()->findAndGetOFString(DCM_SOPClassUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// pydicom's strict reading of every element of each file; the files it refuses, with why.
QStringList pydicomRefusals(const QStringList& files)
{
    const QString script = QStringLiteral(
        "import sys, pydicom\n"
        "from pydicom import config\n"
        "config.settings.reading_validation_mode = config.RAISE\n"
        "for f in sys.argv[1:]:\n"
        "    try:\n"
        "        ds = pydicom.dcmread(f)\n"
        "        for e in ds.iterall():\n"
        "            e.value\n"
        "    except Exception as x:\n"
        "        print(f, x)\n");
    const ProcessResult r = runProcess(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + files);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

struct Variant {
    const char* name;
    QStringList flags;
};

void PrintTo(const Variant& v, std::ostream* os)
{
    *os << v.name;
}

class StrictArchive : public testing::TestWithParam<Variant> {};

} // namespace

// Every object of a demo run passes the validator for its SOP class (X-ray objects but for
// their anatomy), pydicom reads it strictly, and every X-ray object is grey.
TEST_P(StrictArchive, EveryObjectIsCompleteForItsClass)
{
    B2D_SKIP_ON_WINDOWS("pydicom and dicom3tools are checkers of the Linux build machine");
    DemoFixture demo;
    const ProcessResult r = demo.run(QStringList{"run", "--udl", demo.info.dataLinkFile, "--series", "Dicomkatalog"}
                                     + GetParam().flags);
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err.toStdString();
    const QStringList files = dicomFiles(demo.info.dicomDirFolder);
    ASSERT_GT(files.size(), 100);
    std::map<QString, int> perClass;
    for (const QString& file : files) {
        const QString sopClass = sopClassOf(file);
        const bool xray = sopClass.startsWith(QLatin1String("1.2.840.10008.5.1.4.1.1.1."));
        ++perClass[sopClass];
        for (const QString& line : dciodvfyReport(file))
            if (line.startsWith(QLatin1String("Error")) && !(xray && anatomyOnly.match(line).hasMatch()))
                ADD_FAILURE() << file.toStdString() << ": " << line.toStdString();
        if (xray) {
            auto object = loadDicom(file);
            OFString photometric;
            Uint16 samples = 0;
            object->getDataset()->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
            object->getDataset()->findAndGetUint16(DCM_SamplesPerPixel, samples);
            EXPECT_EQ(photometric, "MONOCHROME2") << file.toStdString();
            EXPECT_EQ(samples, 1) << file.toStdString();
        }
        if (HasFailure())
            break;
    }
    // The demo names all four classes.
    EXPECT_EQ(perClass.size(), 4u);
    EXPECT_EQ(pydicomRefusals(files), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Runs, StrictArchive,
                         testing::Values(Variant{"plain", {}}, Variant{"zlib", {"--zlib"}},
                                         Variant{"shrunk", {"--shrink", "MitchellFilter", "--max-mb", "1"}}),
                         [](const auto& info) { return std::string(info.param.name); });
