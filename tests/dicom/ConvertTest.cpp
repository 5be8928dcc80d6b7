/*
 * Tests the picture-to-DICOM conversion end to end. Each TEST_F fills ConvertFixture's rows, input
 * and context, then calls convertToDicom. It reads the object back from the directory store and
 * compares its attributes and pixels with what the program's own loader yields. The fixture fixes
 * the clock through context.now and points context.standardTags at its tags vector, so
 * standard-tag and placeholder results repeat from run to run. The UID root is process-wide state,
 * so tests that change it with setUidRoot set builtInUidRoot back before anything can abort them.
 */
#include "DicomTestSupport.h"

#include "common/Bitmap.h"
#include "common/PixelAndTextRoutines.h"
#include "dicom/PictureConversion.h"
#include "pictures/PictureLoader.h"
#include "stores/ImageStore.h"
#include "support/TestSupport.h"

#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QImage>
#include <QTemporaryDir>

using namespace b2d;

namespace {

// A picture whose colours vary with position, written by Qt.
QString writePicture(const QString& path, int width, int height)
{
    // Format_RGB888 holds 3 bytes per pixel in R, G, B order, which the loop's x * 3 offsets rely
    // on. The uchar casts wrap values past 255, so the channels still vary across the picture.
    QImage img(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < width; ++x) {
            line[x * 3] = uchar(x * 7 + y);
            line[x * 3 + 1] = uchar(y * 3);
            line[x * 3 + 2] = uchar(x ^ y);
        }
    }
    // PNG and BMP keep pixels exactly, so the converted object can later be compared byte for byte
    // with the loaded file.
    EXPECT_TRUE(img.save(path));
    return path;
}

// The picture's pixels as LoadPictureFile gives them, in DICOM's RGB order.
std::vector<uint8_t> loadedRgb(const QString& file, int* width = nullptr, int* height = nullptr)
{
    // The bitmap starts empty. LoadPictureFile sizes it from the file, and convertTo24 makes grey
    // or paletted sources comparable as 3 samples per pixel.
    Bitmap loaded(0, 0, PixelFormat::Bits24);
    LoadPictureFile(loaded, file);
    loaded.convertTo24();
    if (width)
        *width = loaded.width();
    if (height)
        *height = loaded.height();
    // ExtractRgbPixels gives the bytes in R, G, B order, matching a DICOM RGB object's pixel data
    // with no padding. This makes this the reference for every pixel comparison.
    return ExtractRgbPixels(loaded);
}

// The object's pixel data; empty when it has none.
std::vector<uint8_t> pixelData(DcmFileFormat& f)
{
    const Uint8* pixels = nullptr;
    unsigned long length = 0;
    // A missing or unreadable Pixel Data element gives an empty vector, so a comparison fails
    // instead of reading a null pointer.
    if (f.getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &length).bad())
        return {};
    return std::vector<uint8_t>(pixels, pixels + length);
}

// Each test gets a fresh fixture. Tests that convert twice reuse the same in and out, so every
// call overwrites out.
struct ConvertFixture : ::testing::Test {
    QTemporaryDir dir;
    DicomDirectoryStore handler;
    std::vector<StandardTag> tags;
    ConversionContext context;
    PictureRows rows;
    ConvertInput in;
    ConvertOutput out;

    void SetUp() override
    {
        // The store writes into the temporary directory. Objects land in store/<patient ID>/<SOP
        // Instance UID>.dcm, as written() rebuilds the path.
        handler.dicomdirkatalog = dir.filePath("store") + "/";
        handler.uniktnr = 2;
        handler.PatientIdType = pidMedBindestreck;
        context.standardTags = &tags;
        context.store = &handler;
        // A fixed now makes %CURRENTDATE% and %CURRENTTIME% give 2026-12-11 and 13:14:15 in every
        // run. It also makes the text form of the patient's age 65 (1961-08-24 to 2026-12-11).
        context.now = [] { return QDateTime(QDate(2026, 12, 11), QTime(13, 14, 15)); };
        rows.PATIENTNR = 17;
        rows.LOPNR = 301;
        rows.DATUM = QDateTime(QDate(2019, 4, 2), QTime(10, 30));
        rows.KATNR = 4;
        rows.EFTERNAMN = "Åström";
        rows.F_RNAMN = "Eva";
        rows.PERSONNR = "19610824-1234";
        rows.FODELSEDAG = QDateTime(QDate(1961, 8, 24), QTime(0, 0));
        rows.KON = "K";
        rows.ADRESS = "Storgatan 1";
        rows.ORT = "Umeå";
        // 40 x 30 RGB pixels, so the default object is 3600 bytes of pixel data.
        in.file = writePicture(dir.filePath("pic.png"), 40, 30);
        in.modality = "IO";
        in.sopClassUid = test::SecondaryCaptureUid;
        // The study date equals the picture's date here. IdentityVariants moves firstDate away to
        // show where each is used.
        in.firstDate = rows.DATUM;
    }

    std::unique_ptr<DcmFileFormat> written() const
    {
        // Uses PERSONNR as the folder, which holds while PatientIdType keeps the hyphen.
        // IdentityVariants builds its own path when it does not.
        const QString path = handler.dicomdirkatalog + rows.PERSONNR + "/" + out.sopInstanceUid + ".dcm";
        EXPECT_TRUE(QFile::exists(path)) << path;
        return test::loadDicom(path);
    }
    static QString value(DcmFileFormat& f, uint16_t g, uint16_t e)
    {
        OFString v, charset;
        // findAndGetOFStringArray joins multi-valued elements with backslashes, which is why
        // expected values such as pixel spacing are written as 'a\\b'. '<absent>' separates a
        // missing element from an empty one.
        if (f.getDataset()->findAndGetOFStringArray(DcmTagKey(g, e), v).bad())
            return QStringLiteral("<absent>");
        f.getDataset()->findAndGetOFString(DCM_SpecificCharacterSet, charset);
        // Values are decoded by the object's Specific Character Set: Latin-1 for ISO_IR 100, UTF-8
        // otherwise. This lets names with å and ö compare as QString.
        return charset == "ISO_IR 100" ? QString::fromLatin1(v.c_str()) : QString::fromUtf8(v.c_str());
    }
};

} // namespace

TEST_F(ConvertFixture, WritesIdentityStudyAndPixelsOfTheLoadedPicture)
{
    // Standard tags show the precedence rules. (0010,0010) keeps the patient's name and
    // (0008,1030) takes the input's empty study description. (0008,0033) keeps the time the
    // converter derives. The placeholder values expand, and %PATIENTALDER% becomes an Age String.
    tags = {{0x0008, 0x1030, "ska ersättas"}, {0x0010, 0x0010, "hoppas över"}, {0x0008, 0x0080, "%KLINIK%"},
            {0x0010, 0x1040, "%PATIENTADRESS%"}, {0x0010, 0x1010, "%PATIENTALDER%"}, {0x0008, 0x1010, "%currentdate%"},
            {0x0008, 0x0033, "123456"}};
    // Answers only the clinic name. Other fields get nullopt, so (0008,0090) falls back to the
    // fixed text expected below.
    context.clinic = [](const QDateTime&, int, const QString& field) -> std::optional<QString> {
        if (field == "KLINIKNAMN")
            return QStringLiteral("Kliniken i Umeå");
        return std::nullopt;
    };
    // 25.4 mm over 300 dots is 0.0846666..., which is cut to 16 characters in (0028,0030).
    in.pixelSpacing = 25.4 / 300.0; // as the resolution lookup computes it
    in.zoom = 1.5;
    in.imageComments = "Intraoral\r";
    // Appears as Instance Number "3" in (0020,0013).
    in.instanceCounter = 3;
    ASSERT_TRUE(convertToDicom(in, rows, context, out)) << out.errorText;
    EXPECT_EQ(out.errorText, "");
    // 40 * 30 * 3 = 3600 bytes, under any limit, so the picture is not resized.
    EXPECT_EQ(out.size, 40u * 30u * 3u);
    EXPECT_FALSE(out.resized);
    // The SOP Instance UID is root + PATIENTNR.KATNR.LOPNR = root + 17.4.301.
    EXPECT_EQ(out.sopInstanceUid, UidRoot() + "17.4.301");

    auto f = written();
    // The study UID is root + PATIENTNR.date.sum.1 where "IO" sums to 73 + 79 = 152, and the
    // series UID ends in .2 instead. The study ID is the date plus 152 * 31 = 4712. Sex "K"
    // becomes "F" and the birth date drops its time.
    const std::pair<std::pair<uint16_t, uint16_t>, QString> expected[] = {
        {{0x0008, 0x0018}, UidRoot() + "17.4.301"},
        {{0x0008, 0x0016}, test::SecondaryCaptureUid},
        {{0x0010, 0x0010}, "Åström^Eva"},
        {{0x0010, 0x0020}, "19610824-1234"},
        {{0x0010, 0x0030}, "19610824"},
        {{0x0010, 0x0040}, "F"},
        {{0x0010, 0x1040}, "Storgatan 1"},
        {{0x0010, 0x1010}, "057Y"}, // on the picture's day, in the Age String form
        {{0x0008, 0x1010}, "2026-12-11"},
        {{0x0008, 0x0080}, "Kliniken i Umeå"},
        {{0x0008, 0x0090}, "Ingen klinik vald"},
        {{0x0008, 0x1030}, ""},
        {{0x0008, 0x0060}, "IO"},
        {{0x0008, 0x0023}, "20190402"},
        {{0x0008, 0x0033}, "000000"},
        {{0x0008, 0x002A}, "20190402000000"},
        {{0x0008, 0x0020}, "20190402"},
        {{0x0020, 0x000D}, UidRoot() + "17.20190402.152.1"}, // "IO" sums to 73 + 79
        {{0x0020, 0x000E}, UidRoot() + "17.20190402.152.2"},
        {{0x0020, 0x0013}, "3"},
        {{0x0028, 0x0002}, "3"},
        {{0x0028, 0x0004}, "RGB"},
        {{0x0028, 0x0011}, "40"},
        {{0x0028, 0x0010}, "30"},
        {{0x0028, 0x0030}, "0.08466666666667\\0.08466666666667"}, // 16 characters at most
        {{0x0028, 0x0031}, "1.5"},
        // What the class's modules need: the study's time and ID ("IO" sums to 152, x 31), the
        // series number, empty type 2 attributes, the conversion type and the pixels' history.
        {{0x0008, 0x0030}, "000000"},
        {{0x0020, 0x0010}, "20190402-4712"},
        {{0x0020, 0x0011}, "1"},
        {{0x0008, 0x0050}, ""},
        {{0x0008, 0x0070}, ""},
        {{0x0020, 0x0020}, ""},
        {{0x0008, 0x0064}, "WSD"},
        {{0x0008, 0x0008}, "ORIGINAL\\SECONDARY\\IMPORT"},
        {{0x0028, 0x2110}, "00"},
        {{0x0008, 0x2111}, "<absent>"},
        {{0x0002, 0x0013}, "<absent>"}, // group 2 lives in the meta header
    };
    // Prints the failing tag in hex, since the values alone do not say which element differs.
    for (const auto& [tag, v] : expected)
        EXPECT_EQ(value(*f, tag.first, tag.second), v) << std::hex << tag.first << "," << tag.second;
    // The names fit Latin-1, so the object declares ISO_IR 100 and value() decodes accordingly.
    EXPECT_EQ(value(*f, 0x0008, 0x0005), "ISO_IR 100");

    EXPECT_EQ(pixelData(*f), loadedRgb(in.file));
}

// 3000 x 2000 x 3 = 18,000,000 bytes against a limit of 10,000,000.
TEST_F(ConvertFixture, SizeLimitShrinksOrRefuses)
{
    in.file = writePicture(dir.filePath("big.bmp"), 3000, 2000);
    in.maximumBytes = 10'000'000;
    in.shrink = false;
    EXPECT_FALSE(convertToDicom(in, rows, context, out));
    EXPECT_EQ(out.errorText, "Bilden är för stor");
    // Even a refused picture reports its full size, so callers can tell by how much it was over.
    EXPECT_EQ(out.size, 18'000'000u);

    in.shrink = true;
    ASSERT_TRUE(convertToDicom(in, rows, context, out)) << out.errorText;
    EXPECT_TRUE(out.resized);
    // Shrunk to 2236 x 1490, which gives 2236 * 1490 * 3 = 9,994,920 bytes, just under the limit.
    // Both sides scale by about 0.745.
    EXPECT_EQ(out.size, 9'994'920u);
    auto f = written();
    EXPECT_EQ(value(*f, 0x0028, 0x0011), "2236");
    EXPECT_EQ(value(*f, 0x0028, 0x0010), "1490");
}

TEST_F(ConvertFixture, GreyObjectsAreCheckedAgainstTheGreySize)
{
    // 2000 x 2000 pixels are 12,000,000 bytes as RGB but 4,000,000 as grey.
    in.file = writePicture(dir.filePath("grey.png"), 2000, 2000);
    in.maximumBytes = 5'000'000;
    in.grey = true;
    ASSERT_TRUE(convertToDicom(in, rows, context, out)) << out.errorText;
    EXPECT_FALSE(out.resized);
    // The grey size, 4,000,000, fits 5,000,000, so no shrinking happens although the RGB size
    // would not fit.
    EXPECT_EQ(out.size, 4'000'000u);
    auto f = written();
    EXPECT_EQ(value(*f, 0x0028, 0x0004), "MONOCHROME2");
    EXPECT_EQ(value(*f, 0x0028, 0x0002), "1");
    EXPECT_EQ(value(*f, 0x0028, 0x0011), "2000");
    EXPECT_EQ(pixelData(*f).size(), 4'000'000u);

    in.maximumBytes = 1'000'000;
    in.shrink = false;
    EXPECT_FALSE(convertToDicom(in, rows, context, out));
    EXPECT_EQ(out.errorText, "Bilden är för stor");
    // Against 1,000,000 the reported size is still the grey 4,000,000, showing the check uses one
    // sample per pixel.
    EXPECT_EQ(out.size, 4'000'000u);
}

TEST_F(ConvertFixture, IdentityVariants)
{
    struct Case {
        int idKind;
        QString kon;
        bool oneTab;
        QString studyDescription;
        QString patientId, sex, studyUid, studyDate;
    };
    const QString root = UidRoot() + "17";
    // idKind 1 drops the hyphen from the patient ID. With oneTab the study date is firstDate
    // (20180101) and the study UID is just root + 17.1. A study description adds its letter sum (A
    // + B = 65 + 66 = 131) to the UID. Sexes other than M or K give "O".
    const Case cases[] = {
        {1, "M", false, "", "196108241234", "M", root + ".20190402.152.1", "20190402"},
        {0, "", true, "", "19610824-1234", "O", root + ".1", "20180101"},
        {0, "X", false, "AB", "19610824-1234", "O", root + ".20190402.152.131.1", "20190402"},
    };
    for (const Case& c : cases) {
        in.patientIdKind = c.idKind;
        // The store's PatientIdType is set along with the input's kind, since the store decides
        // the folder name.
        handler.PatientIdType = uint8_t(c.idKind);
        rows.KON = c.kon;
        in.oneTab = c.oneTab;
        // firstDate differs from the picture's 2019-04-02, so each case shows which of the two
        // dates ends up in (0008,0020).
        in.firstDate = QDateTime(QDate(2018, 1, 1), QTime(0, 0));
        in.studyDescription = c.studyDescription;
        ASSERT_TRUE(convertToDicom(in, rows, context, out)) << out.errorText;
        // The folder follows the case's patient ID, which for idKind 1 has no hyphen.
        const QString path = handler.dicomdirkatalog + c.patientId + "/" + out.sopInstanceUid + ".dcm";
        auto f = test::loadDicom(path);
        EXPECT_EQ(value(*f, 0x0010, 0x0020), c.patientId);
        EXPECT_EQ(value(*f, 0x0010, 0x0040), c.sex);
        EXPECT_EQ(value(*f, 0x0020, 0x000D), c.studyUid);
        EXPECT_EQ(value(*f, 0x0008, 0x0020), c.studyDate);
        EXPECT_EQ(value(*f, 0x0008, 0x1030), c.studyDescription);
    }
}

TEST_F(ConvertFixture, FailuresCarryTheirStageText)
{
    in.file = dir.filePath("missing.jpg");
    EXPECT_FALSE(convertToDicom(in, rows, context, out));
    EXPECT_EQ(out.errorText, "Bilden \"" + in.file
                                 + "\" är tom eller kan inte laddas! Kontrollera behörigheter för att komma åt filen.");

    in.file = dir.filePath("broken.jpg");
    // 22 bytes that begin like a JPEG, so the decoder fails with its own reason instead of the
    // file counting as missing.
    test::writeAll(in.file, QByteArray("\xFF\xD8\xFF\xE0 not really a jpeg", 22));
    EXPECT_FALSE(convertToDicom(in, rows, context, out));
    // The format's text, then the decoder's reason.
    const QString head = "Det gick inte att ladda filen " + in.file + ": JPEG loading error: ";
    EXPECT_TRUE(out.errorText.startsWith(head) && out.errorText.size() > head.size()) << out.errorText;

    // A UID that servers would reject fails the picture before anything is stored.
    in.file = writePicture(dir.filePath("ok.png"), 8, 8);
    // A negative LOPNR puts a '-' into the SOP Instance UID, which uidProblem rejects before
    // storing. The message ends with the UID and a carriage return.
    rows.LOPNR = -5;
    EXPECT_FALSE(convertToDicom(in, rows, context, out));
    EXPECT_TRUE(out.errorText.startsWith("Det gick inte att skapa DICOM-objektet: Ogiltig UID")) << out.errorText;
    EXPECT_TRUE(out.errorText.endsWith(", SOPInstanceUID: " + UidRoot() + "17.4.-5\r")) << out.errorText;

    // A picture without a category row counts as category 0.
    rows.LOPNR = 9;
    // A null KATNR counts as 0 in the SOP Instance UID.
    rows.KATNR = QVariant();
    ASSERT_TRUE(convertToDicom(in, rows, context, out)) << out.errorText;
    EXPECT_EQ(out.sopInstanceUid, UidRoot() + "17.0.9");

    // A patient ID that would leave the store's root is refused at storing.
    rows.PERSONNR = "../../etc";
    // The path-like PERSONNR is set together with PatientIdType 3. The conversion must fail at the
    // storing stage, and no etc folder may appear beside the store.
    handler.PatientIdType = 3;
    EXPECT_FALSE(convertToDicom(in, rows, context, out));
    EXPECT_TRUE(out.errorText.startsWith("Det gick inte att spara DICOM-objektet: Error in Store!, SOPInstanceUID: "))
        << out.errorText;
    EXPECT_FALSE(QDir(dir.filePath("etc")).exists());
}

TEST(UidRules, ValidAndInvalidUids)
{
    // A well-formed UID gives an empty problem text. Leading zeros, empty or trailing components,
    // letters and lengths over 64 each give a text.
    EXPECT_EQ(uidProblem("1.2.840.10008.5.1.4.1.1.7"), "");
    EXPECT_NE(uidProblem("1.2.03"), "");
    EXPECT_NE(uidProblem("1..2"), "");
    EXPECT_NE(uidProblem("1.2."), "");
    EXPECT_NE(uidProblem("1.2.a"), "");
    // "1." plus 63 ones is 65 characters, one past the UID limit.
    EXPECT_NE(uidProblem(QString("1.") + QString(63, '1')), "");
    // A component that is zero alone is allowed, unlike a zero that leads other digits.
    EXPECT_EQ(uidProblem("1.0.2"), "");
    EXPECT_EQ(uidProblem(UidRoot() + "1"), "");
}

TEST(UidRules, RootsAreRefusedWithTheirReason)
{
    // "1." plus MaxUidRootLength - 3 twos plus "." is exactly MaxUidRootLength characters, the
    // longest root accepted.
    const QString longest = "1." + QString(MaxUidRootLength - 3, '2') + ".";
    // Each root must end in a dot and contain only digits and dots, with nonempty components and
    // no leading zeros. The last case is one character too long.
    const std::pair<QString, QString> cases[] = {
        {builtInUidRoot(), ""},
        {"1.2.752.99999.", ""},
        {"2.25.0.", ""},
        {longest, ""},
        {"", "tom"},
        {"1.2.752.99999", "slutar inte med punkt"},
        {"1.2.752.99999.\n", "slutar inte med punkt"},
        {".", "tom komponent"},
        {"1.2..3.", "tom komponent"},
        {".1.2.", "tom komponent"},
        {"1.2.0752.", "komponent med inledande nolla"},
        {"1.2.x.", "otillåtet tecken 'x'"},
        {" 1.2.", "otillåtet tecken ' '"},
        {"1,2.", "otillåtet tecken ','"},
        {"1." + QString(MaxUidRootLength - 2, '2') + ".", "längre än 32 tecken"},
    };
    for (const auto& [root, problem] : cases)
        EXPECT_EQ(uidRootProblem(root), problem) << root;
    EXPECT_EQ(longest.size(), MaxUidRootLength);
}

TEST(UidRules, TheRootInUseChangesOnlyToAUsableRoot)
{
    setUidRoot(QStringLiteral("1.2.752.99999.7."));
    EXPECT_EQ(UidRoot(), "1.2.752.99999.7.");
    // setUidRoot throws Error for a root that uidRootProblem rejects. The text quotes the root and
    // the reason.
    try {
        setUidRoot(QStringLiteral("1.2.752.99999.8"));
        ADD_FAILURE() << "a root without its closing dot was taken";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), "Ogiltig UID-rot \"1.2.752.99999.8\": slutar inte med punkt");
    }
    // The failed call left the earlier root in place.
    EXPECT_EQ(UidRoot(), "1.2.752.99999.7.");
    setUidRoot(builtInUidRoot());
    EXPECT_EQ(UidRoot(), builtInUidRoot());
}

// The longest root accepted still gives valid UIDs for the largest numbers: an instance of a
// patient, category and picture of 10 digits each, and a day's study with a 16-letter modality
// and a description of 64 Latin-1 characters.
TEST_F(ConvertFixture, TheLongestRootLeavesRoomForTheLargestNumbers)
{
    // "1." plus MaxUidRootLength - 3 nines plus "." makes a root of MaxUidRootLength characters.
    const QString root = "1." + QString(MaxUidRootLength - 3, '9') + ".";
    ASSERT_EQ(uidRootProblem(root), "");
    setUidRoot(root);
    rows.PATIENTNR = 2147483647;
    rows.KATNR = 2147483647;
    rows.LOPNR = 2147483647;
    // 16 Z's sum to 16 * 90 = 1440. 64 characters of 0xFF sum to 64 * 255 = 16320, both appearing
    // in the study UID.
    in.modality = QString(16, 'Z');
    in.studyDescription = QString(64, QChar(0xFF));
    const bool converted = convertToDicom(in, rows, context, out);
    // The root is restored before the assertion, so a failed conversion does not leave the long
    // root for later tests.
    setUidRoot(builtInUidRoot());
    ASSERT_TRUE(converted) << out.errorText;
    EXPECT_EQ(out.sopInstanceUid, root + "2147483647.2147483647.2147483647");
    // The root has MaxUidRootLength characters and the three 10-digit numbers with their dots add
    // 32, making 64, which is the UID limit.
    EXPECT_EQ(out.sopInstanceUid.size(), 64);
    auto f = written();
    const QString study = value(*f, 0x0020, 0x000D);
    // 2147483647.20190402.1440.16320.1 is 32 characters, so the study UID also reaches exactly 64.
    EXPECT_EQ(study, root + "2147483647.20190402.1440.16320.1");
    EXPECT_EQ(study.size(), 64);
    EXPECT_EQ(value(*f, 0x0020, 0x000E), root + "2147483647.20190402.1440.16320.2");
    // The meta header's Media Storage SOP Instance UID must hold the same bytes as the data set's
    // SOP Instance UID.
    EXPECT_EQ(test::rawValue(*f, 0x0002, 0x0003), out.sopInstanceUid.toLatin1());
}

TEST(DicomValues, DatesAndDecimalsDoNotDependOnTheLocale)
{
    // German uses a decimal comma, so any locale-dependent formatting would show here.
    QLocale::setDefault(QLocale(QLocale::German));
    // A decimal string holds at most 16 characters: as many digits as fit, never more.
    EXPECT_EQ(dicomDecimal(25.4 / 300.0), "0.08466666666667");
    EXPECT_EQ(dicomDecimal(1.5), "1.5");
    // 16 characters in all: the sign, seven integer digits, the point and seven decimals, rounded.
    EXPECT_EQ(dicomDecimal(-1234567.891234567), "-1234567.8912346");
    // Very small values switch to an exponent and still fit 16 characters.
    EXPECT_EQ(dicomDecimal(1.0e-20 / 3.0), "3.3333333333e-21");
    EXPECT_EQ(dicomDate(QVariant(QString("2001-02-03 00:00:00"))), "20010203");
    EXPECT_EQ(dicomDate(QVariant(QDate(1999, 12, 31))), "19991231");
    // A null date gives an empty string instead of a default date.
    EXPECT_EQ(dicomDate(QVariant()), "");
    // Restores the C locale so later tests format as before.
    QLocale::setDefault(QLocale::c());
}

TEST_F(ConvertFixture, EveryPictureFormatBecomesAnObjectWithThePicturesPixels)
{
    const QDir pictures(QStringLiteral(B2D_SOURCE_DIR "/src/demo/pictures"));
    // Only demo pictures with these prefixes count. The exact count of 14 makes a missing or extra
    // file fail the test instead of silently changing its coverage.
    const QStringList names = pictures.entryList({"*.*"}, QDir::Files, QDir::Name).filter(QRegularExpression("^(dok|foto|rtg|scan)_"));
    ASSERT_EQ(names.size(), 14);
    int lopnr = 1;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        in.file = pictures.filePath(name);
        // A new LOPNR per picture gives each object its own SOP Instance UID and so its own file.
        rows.LOPNR = lopnr++;
        ASSERT_TRUE(convertToDicom(in, rows, context, out)) << out.errorText;
        int width = 0, height = 0;
        const std::vector<uint8_t> rgb = loadedRgb(in.file, &width, &height);
        auto f = written();
        EXPECT_EQ(value(*f, 0x0028, 0x0011), QString::number(width));
        EXPECT_EQ(value(*f, 0x0028, 0x0010), QString::number(height));
        // Compares against the program's loader, so each format's decoding is trusted as the
        // loader does it and only the conversion is tested.
        EXPECT_TRUE(pixelData(*f) == rgb);
    }
}

TEST_F(ConvertFixture, EveryPlaceholderExpands)
{
    // Checks that the clinic lookup is asked with the picture's date and PATIENTNR, not the
    // current date.
    context.clinic = [](const QDateTime& datum, int patientNr, const QString& field) -> std::optional<QString> {
        EXPECT_EQ(datum.date(), QDate(2019, 4, 2));
        EXPECT_EQ(patientNr, 17);
        return field == "TRKLINIKNAMN" ? std::optional<QString>("Remitterande klinik") : std::nullopt;
    };
    struct Case {
        QString value;
        std::optional<QString> expected; // nothing: the tag is not written
    };
    // Placeholders match without regard to case and only when the value is the placeholder alone.
    // With a leading space the text is written unchanged. Without a VR, age and date take their
    // text forms.
    const Case cases[] = {
        {"%PATIENTNAMN%", "Åström^Eva"},  {"%patientadress%", "Storgatan 1"}, {"%PATIENTORT%", "Umeå"},
        {"%PATIENTALDER%", "65"},          {"%CURRENTDATE%", "2026-12-11"},   {"%CURRENTTIME%", "13:14:15"},
        {"%KLINIK%", "Ingen klinik vald"}, {"%REMKLINIK%", "Remitterande klinik"},
        {"Fast text", "Fast text"},        {" %PATIENTORT%", " %PATIENTORT%"},
    };
    for (const Case& c : cases) {
        QString v = c.value;
        // Returns false when the tag is not to be written, leaving v unspecified. This is why v is
        // only compared when a value is expected.
        const bool written = expandStdValue(v, rows, context);
        EXPECT_EQ(written, c.expected.has_value()) << c.value;
        if (c.expected) {
            EXPECT_EQ(v, *c.expected) << c.value;
        }
    }
    // Without a birth date there is no age, so the tag is not written.
    rows.FODELSEDAG = QVariant();
    QString age = "%PATIENTALDER%";
    EXPECT_FALSE(expandStdValue(age, rows, context));
}

// A placeholder takes the form of the tag it goes into: the patient's age on the picture's day
// as an Age String, the current date and time as DA, TM and DT; text tags keep the text forms.
TEST_F(ConvertFixture, PlaceholdersTakeTheFormOfTheirTagsVr)
{
    struct Case {
        QString value;
        QString vr;
        // A null born keeps the fixture's birth date of 1961-08-24.
        QVariant born; // null: the fixture's patient
        std::optional<QString> expected;
    };
    const QVariant none;
    // On 2019-04-02: from 1961-08-24 the age is 57 years. From 2018-12-02 it is 4 months, from
    // 2019-03-12 it is 21 days or 3 weeks, and from 2019-03-30 it is 3 days. A birth after the
    // picture gives nothing.
    const Case cases[] = {
        {"%PATIENTALDER%", "AS", none, "057Y"},
        {"%PATIENTALDER%", "AS", QDate(2018, 12, 2), "004M"}, // the picture is of 2019-04-02
        {"%PATIENTALDER%", "AS", QDate(2019, 3, 12), "003W"},
        {"%PATIENTALDER%", "AS", QDate(2019, 3, 30), "003D"},
        {"%PATIENTALDER%", "AS", QDate(2019, 4, 3), std::nullopt}, // born after the picture
        {"%PATIENTALDER%", "LO", none, "65"},                       // the text form: years now
        {"%CURRENTDATE%", "DA", none, "20261211"},
        {"%CURRENTDATE%", "DT", none, "20261211131415"},
        {"%CURRENTDATE%", "LO", none, "2026-12-11"},
        {"%CURRENTTIME%", "TM", none, "131415"},
        {"%CURRENTTIME%", "ST", none, "13:14:15"},
    };
    for (const Case& c : cases) {
        if (!c.born.isNull())
            rows.FODELSEDAG = c.born;
        QString v = c.value;
        const bool written = expandStdValue(v, rows, context, c.vr);
        EXPECT_EQ(written, c.expected.has_value()) << c.value << " " << c.vr << " " << c.born.toString();
        if (c.expected) {
            EXPECT_EQ(v, *c.expected) << c.value << " " << c.vr;
        }
        // Resets the birth date after every case, so a case with born set cannot leak into the
        // next.
        rows.FODELSEDAG = QDateTime(QDate(1961, 8, 24), QTime(0, 0));
    }
}

// A standard tag whose value cannot be valid for its VR fails the picture, naming tag and value.
TEST_F(ConvertFixture, AStandardTagInTheWrongFormFailsThePicture)
{
    // "lång" can never be a decimal string, so conversion fails and the message names the tag and
    // the value.
    tags = {{0x0010, 0x1020, "lång"}}; // Patient's Size is a decimal string
    EXPECT_FALSE(convertToDicom(in, rows, context, out));
    EXPECT_TRUE(out.errorText.contains("(0010,1020)")) << out.errorText;
    EXPECT_TRUE(out.errorText.contains("is not a valid DS value: \"lång\"")) << out.errorText;
}

// The X-ray classes hold grey pixels only: a picture whose channels are equal stays ORIGINAL, any
// other is made grey and is DERIVED; neither has a planar configuration. The X-ray modules are
// written as an 8-bit MONOCHROME2 radiograph has them.
TEST_F(ConvertFixture, XRayClassesGetGreyPixelsAndTheirModules)
{
    // Equal R, G and B in every pixel, so the converter can take the picture as grey without
    // changing it.
    QImage greyPicture(30, 20, QImage::Format_RGB888);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            greyPicture.setPixelColor(x, y, QColor(x * 8, x * 8, x * 8));
    const QString greyFile = dir.filePath("grey.png");
    ASSERT_TRUE(greyPicture.save(greyFile));
    struct Case {
        QString file;
        QString imageType;
        QString derivation;
    };
    // The fixture's coloured picture has unequal channels, so it must be converted and is marked
    // DERIVED with a derivation text.
    const Case cases[] = {
        {greyFile, "ORIGINAL\\PRIMARY", "<absent>"},
        {in.file, "DERIVED\\PRIMARY", "Converted to grey"},
    };
    in.sopClassUid = "1.2.840.10008.5.1.4.1.1.1.1"; // digital X-ray for presentation
    // Pixel spacing 0.1 becomes Imager Pixel Spacing "0.1\\0.1" in (0018,1164).
    in.pixelSpacing = 0.1;
    in.zoom = 1;
    for (const Case& c : cases) {
        in.file = c.file;
        ASSERT_TRUE(convertToDicom(in, rows, context, out)) << out.errorText;
        auto f = written();
        EXPECT_EQ(value(*f, 0x0028, 0x0004), "MONOCHROME2");
        EXPECT_EQ(value(*f, 0x0028, 0x0002), "1");
        EXPECT_EQ(value(*f, 0x0028, 0x0006), "<absent>");
        EXPECT_EQ(value(*f, 0x0008, 0x0008), c.imageType);
        EXPECT_EQ(value(*f, 0x0008, 0x2111), c.derivation);
        EXPECT_EQ(value(*f, 0x0008, 0x0068), "FOR PRESENTATION");
        EXPECT_EQ(value(*f, 0x0028, 0x1040), "LOG");
        EXPECT_EQ(value(*f, 0x0028, 0x1041), "-1");
        EXPECT_EQ(value(*f, 0x2050, 0x0020), "IDENTITY");
        EXPECT_EQ(value(*f, 0x0018, 0x1164), "0.1\\0.1");
        EXPECT_EQ(value(*f, 0x0020, 0x0062), "U");
        EXPECT_EQ(value(*f, 0x0028, 0x2110), "00");
    }
}

// A shrunk picture's pixels are larger: its spacing grows by the shrink factor, and it is DERIVED
// with what was done.
TEST_F(ConvertFixture, ShrinkingScalesTheSpacingAndMarksThePictureDerived)
{
    // The same 3000 x 2000 picture and limit as SizeLimitShrinksOrRefuses, so it is shrunk to 2236
    // x 1490.
    in.file = writePicture(dir.filePath("big.bmp"), 3000, 2000);
    in.maximumBytes = 10'000'000;
    in.shrink = true;
    in.pixelSpacing = 0.1;
    in.zoom = 1;
    ASSERT_TRUE(convertToDicom(in, rows, context, out)) << out.errorText;
    auto f = written();
    // 2236 x 1490 pixels of 3000 x 2000: rows 0.1 x 2000/1490, columns 0.1 x 3000/2236.
    EXPECT_EQ(value(*f, 0x0028, 0x0030), dicomDecimal(0.1 * 2000 / 1490) + "\\" + dicomDecimal(0.1 * 3000 / 2236));
    EXPECT_EQ(value(*f, 0x0008, 0x0008), "DERIVED\\SECONDARY\\IMPORT");
    // The derivation text records both sizes and the filter used for resampling.
    EXPECT_EQ(value(*f, 0x0008, 0x2111), "Resampled from 3000x2000 to 2236x1490 with MitchellFilter");
}

TEST_F(ConvertFixture, OrthancReceivesTheConvertedPicture)
{
    // The peer DICOM server runs only on the Linux build machine.
    B2D_SKIP_ON_WINDOWS("Orthanc is a peer of the Linux build machine");
    test::PeerProcess peer;
    peer.startOrthanc(QStringLiteral("ORTHANC"));
    DicomServerStore server;
    server.localAe = QStringLiteral("B2DTEST");
    server.remoteAe = QStringLiteral("ORTHANC");
    server.peer = QStringLiteral("127.0.0.1");
    server.port = peer.port();
    // Swapping the store sends the object over the network instead of writing it to the directory.
    context.store = &server;
    ASSERT_TRUE(convertToDicom(in, rows, context, out)) << out.errorText;

    // The server's REST interface lists stored instances. Exactly one means a single object
    // arrived.
    const QJsonArray instances = QJsonDocument::fromJson(peer.httpGet(QStringLiteral("/instances"))).array();
    ASSERT_EQ(instances.size(), 1);
    const QString id = instances.first().toString();
    const QJsonObject tags =
        QJsonDocument::fromJson(peer.httpGet(QStringLiteral("/instances/%1/simplified-tags").arg(id))).object();
    EXPECT_EQ(tags.value("PatientName").toString(), "Åström^Eva");
    EXPECT_EQ(tags.value("PatientID").toString(), "19610824-1234");
    EXPECT_EQ(tags.value("SOPInstanceUID").toString(), out.sopInstanceUid);
    // The same study UID as in the directory case: root + 17.20190402.152.1.
    EXPECT_EQ(tags.value("StudyInstanceUID").toString(), UidRoot() + "17.20190402.152.1");

    const QString path = dir.filePath("orthanc.dcm");
    // The stored file is downloaded and compared pixel by pixel, showing the transfer kept the
    // picture's pixels.
    test::writeAll(path, peer.httpGet(QStringLiteral("/instances/%1/file").arg(id)));
    auto f = test::loadDicom(path);
    EXPECT_TRUE(pixelData(*f) == loadedRgb(in.file));
}
