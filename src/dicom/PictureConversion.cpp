#include "dicom/PictureConversion.h"

#include "common/Bitmap.h"
#include "common/Error.h"
#include "common/PixelAndTextRoutines.h"
#include "dicom/StoreObject.h"
#include "pictures/PictureLoader.h"
#include "stores/ImageStore.h"

#include <QLocale>

#include <cmath>
#include <set>

namespace b2d {

namespace {

// Attributes the conversion sets itself; standard tags for them are not written.
const std::set<uint32_t> ownAttributes = {
    0x00080016, 0x00080018, 0x00080020, 0x00080021, 0x00080022, 0x00080023, 0x0008002A, 0x00080032,
    0x00080060, 0x00080070, 0x00081090, 0x00100010, 0x00100020, 0x00100030, 0x00100040, 0x00180060,
    0x00181020, 0x00181150, 0x00189330, 0x0020000D, 0x0020000E, 0x00200011, 0x00200013, 0x00280002,
    0x00280004, 0x00280006, 0x00280010, 0x00280011, 0x00280100, 0x00280101, 0x00280102, 0x00280103,
    0x00321032, 0x7FE00010,
};

const QString noClinic = QStringLiteral("Ingen klinik vald");

// A failure whose text is already the whole error text of the picture.
class FinalError : public Error {
public:
    using Error::Error;
};

uint32_t charSum(const QString& text)
{
    uint32_t sum = 0;
    for (QChar c : text)
        sum += c.unicode();
    return sum;
}

// Shrinks picture so that its raw size lands at or just under maximumBytes.
void shrinkToLimit(Bitmap& picture, uint32_t& size, uint32_t bytesPerPixel, uint32_t maximumBytes, FilterKind filter)
{
    const double f = std::sqrt(double(maximumBytes) / double(size));
    const int width = int(std::trunc(f * picture.width()));
    const int height = int(std::trunc(f * picture.height()));
    size = uint32_t(width) * uint32_t(height) * bytesPerPixel;
    Bitmap target(0, 0, PixelFormat::Bits24);
    ResampleBitmap(picture, target, width, height, filter, 3.0f);
    picture = std::move(target);
}

void writePixelModule(IDicomDataSet& ds, const char* photometric, const char* samples)
{
    ds.AddString2(0x0028, 0x0002, samples, true);
    ds.AddString2(0x0028, 0x0004, photometric, true);
    ds.AddString2(0x0028, 0x0006, "0", true);
    ds.AddString2(0x0028, 0x0100, "8", true);
    ds.AddString2(0x0028, 0x0101, "8", true);
    ds.AddString2(0x0028, 0x0102, "7", true);
    ds.AddString2(0x0028, 0x0103, "0", true);
}

const QString SecondaryCaptureUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");
const QString VlPhotographicUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4");
const QString XRayClassesRoot = QStringLiteral("1.2.840.10008.5.1.4.1.1.1.");

// Digital X-ray, mammography and intra-oral X-ray, for presentation and for processing: the
// classes with the X-ray image modules.
bool isRadiographClass(const QString& uid)
{
    static const QStringList classes = {"1", "1.1", "2", "2.1", "3", "3.1"};
    return uid.startsWith(XRayClassesRoot) && classes.contains(uid.mid(XRayClassesRoot.size()));
}

bool isIntraOralClass(const QString& uid)
{
    return uid == XRayClassesRoot + "3" || uid == XRayClassesRoot + "3.1";
}

bool isForProcessing(const QString& uid)
{
    return uid == XRayClassesRoot + "1.1" || uid == XRayClassesRoot + "2.1" || uid == XRayClassesRoot + "3.1";
}

// The classes whose objects hold grey pixels only (one sample, MONOCHROME1/2): the X-ray
// classes above and computed radiography.
bool greyOnlyClass(const QString& uid)
{
    return isRadiographClass(uid) || uid == QStringLiteral("1.2.840.10008.5.1.4.1.1.1");
}

void requireValidUid(const QString& uid)
{
    const QString problem = uidProblem(uid);
    if (!problem.isEmpty())
        throw std::runtime_error(QStringLiteral("Ogiltig UID %1: %2").arg(uid, problem).toStdString());
}

} // namespace

QString uidProblem(const QString& uid)
{
    if (uid.size() > 64)
        return QStringLiteral("längre än 64 tecken");
    const QStringList parts = uid.split('.');
    for (const QString& part : parts) {
        if (part.isEmpty())
            return QStringLiteral("tom komponent");
        for (QChar c : part)
            if (c < '0' || c > '9')
                return QStringLiteral("otillåtet tecken '%1'").arg(c);
        if (part.size() > 1 && part[0] == '0')
            return QStringLiteral("komponent med inledande nolla");
    }
    return {};
}

QString dicomDate(const QDate& date)
{
    return date.isValid() ? date.toString(QStringLiteral("yyyyMMdd")) : QString();
}

QString dicomDate(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return dicomDate(value.toDateTime().date());
    if (value.typeId() == QMetaType::QDate)
        return dicomDate(value.toDate());
    const QString text = value.toString().trimmed();
    return dicomDate(QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd")));
}

QString dicomDecimal(double value)
{
    // The most significant digits a decimal string (at most 16 characters) holds.
    for (int digits = 16; digits > 1; --digits) {
        const QString text = QString::number(value, 'g', digits);
        if (text.size() <= 16)
            return text;
    }
    return QString::number(value, 'g', 1);
}

QString clinicFieldOf(const QString& value)
{
    const QString key = value.toUpper();
    if (key == "%KLINIK%")
        return QStringLiteral("KLINIKNAMN");
    if (key == "%REMKLINIK%")
        return QStringLiteral("TRKLINIKNAMN");
    return {};
}

// An age in the Age String form ("032Y", "011M", "003W", "006D") from born to at.
QString ageString(const QDate& born, const QDate& at)
{
    int years = at.year() - born.year();
    if (at.month() < born.month() || (at.month() == born.month() && at.day() < born.day()))
        --years;
    if (years >= 1)
        return QStringLiteral("%1Y").arg(std::min(years, 999), 3, 10, QLatin1Char('0'));
    int months = (at.year() - born.year()) * 12 + at.month() - born.month();
    if (at.day() < born.day())
        --months;
    if (months >= 1)
        return QStringLiteral("%1M").arg(months, 3, 10, QLatin1Char('0'));
    const qint64 days = std::max<qint64>(0, born.daysTo(at));
    if (days >= 7)
        return QStringLiteral("%1W").arg(days / 7, 3, 10, QLatin1Char('0'));
    return QStringLiteral("%1D").arg(days, 3, 10, QLatin1Char('0'));
}

bool expandStdValue(QString& value, const PictureRows& rows, const ConversionContext& context, const QString& vr)
{
    const QString key = value.toUpper();
    if (key == "%PATIENTNAMN%") {
        value = rows.EFTERNAMN + "^" + rows.F_RNAMN;
    } else if (key == "%PATIENTADRESS%") {
        value = rows.ADRESS;
    } else if (key == "%PATIENTORT%") {
        value = rows.ORT;
    } else if (key == "%PATIENTALDER%") {
        const QString birth = dicomDate(rows.FODELSEDAG);
        if (birth.isEmpty())
            return false;
        const QDateTime born(QDate::fromString(birth, QStringLiteral("yyyyMMdd")), QTime(0, 0));
        if (vr == "AS") {
            // The age the attribute means: the patient's on the picture's day.
            const QDate at = rows.DATUM.date();
            if (!at.isValid() || at < born.date())
                return false;
            value = ageString(born.date(), at);
        } else {
            const qint64 ms = std::llabs(born.msecsTo(context.now()));
            value = QString::number(ms / 31'557'600'000LL);
        }
    } else if (key == "%CURRENTDATE%") {
        const QDateTime now = context.now();
        value = vr == "DA"   ? now.date().toString(QStringLiteral("yyyyMMdd"))
                : vr == "DT" ? now.toString(QStringLiteral("yyyyMMddHHmmss"))
                             : now.date().toString(QStringLiteral("yyyy-MM-dd"));
    } else if (key == "%CURRENTTIME%") {
        const QDateTime now = context.now();
        value = vr == "TM"   ? now.time().toString(QStringLiteral("HHmmss"))
                : vr == "DT" ? now.toString(QStringLiteral("yyyyMMddHHmmss"))
                             : now.time().toString(QStringLiteral("HH:mm:ss"));
    } else if (const QString field = clinicFieldOf(key); !field.isEmpty()) {
        std::optional<QString> name;
        if (context.clinic)
            name = context.clinic(rows.DATUM, rows.PATIENTNR, field);
        value = name ? *name : noClinic;
    }
    return true;
}

namespace {

bool validTagAddress(const StandardTag& tag)
{
    // Group 0000 (commands), the odd groups below 0008 and group lengths are no data elements:
    // written into the object they would make it unreadable.
    return !(tag.group < 0x0002 || tag.group > 0xFFFF || (tag.group < 0x0008 && tag.group % 2 == 1)
             || tag.element <= 0 || tag.element > 0xFFFF);
}

QString invalidAddressText(const StandardTag& tag)
{
    return "Ogiltig standardtagg i DICOMTAGS: grupp " + QString::number(tag.group) + ", element "
           + QString::number(tag.element);
}

} // namespace

QString standardTagProblem(const StandardTag& tag)
{
    if (!validTagAddress(tag))
        return invalidAddressText(tag);
    const uint32_t key = uint32_t(tag.group) * 65536u + uint32_t(tag.element);
    // Attributes the conversion sets itself are not written; placeholders take their tag's form.
    if (ownAttributes.count(key) || (tag.value.size() > 1 && tag.value.startsWith('%') && tag.value.endsWith('%')))
        return {};
    try {
        CreateDicomDataSet()->AddString2(uint16_t(tag.group), uint16_t(tag.element), tag.value, true);
    } catch (const std::exception& e) {
        return "Standardtagg i DICOMTAGS: " + errorText(e);
    }
    return {};
}

bool addStdTags(IDicomDataSet& dataSet, const PictureRows& rows, const ConversionContext& context, QString& errorText)
{
    bool institutionGiven = false;
    bool physicianGiven = false;
    if (context.standardTags) {
        for (const StandardTag& tag : *context.standardTags) {
            if (!validTagAddress(tag)) {
                errorText = invalidAddressText(tag) + ", uDicom (function addStdTags)";
                return false;
            }
            const uint32_t key = uint32_t(tag.group) * 65536u + uint32_t(tag.element);
            if (ownAttributes.count(key))
                continue;
            if (key == 0x00080080)
                institutionGiven = true;
            if (key == 0x00080090)
                physicianGiven = true;
            QString value = tag.value;
            if (!expandStdValue(value, rows, context, valueRepresentation(key)))
                continue;
            try {
                dataSet.AddString2(uint16_t(tag.group), uint16_t(tag.element), value, true);
            } catch (const std::exception& e) {
                errorText = b2d::errorText(e) + ", uDicom (function addStdTags): \"ds_Result.AddString2("
                            + QString::number(tag.group) + "," + QString::number(tag.element) + "," + value + ")\"";
                return false;
            }
        }
    }
    if (!institutionGiven)
        dataSet.AddString2(0x0008, 0x0080, noClinic, true);
    if (!physicianGiven)
        dataSet.AddString2(0x0008, 0x0090, noClinic, true);
    return true;
}

namespace {

// The picture in the layout its reader gave; a picture without pixels is refused.
Bitmap loadPicture(const QString& file)
{
    Bitmap picture(0, 0, PixelFormat::Bits24);
    LoadPictureFile(picture, file);
    if (picture.width() == 0 || picture.height() == 0)
        throw FinalError("Bilden \"" + file
                         + "\" är tom eller kan inte laddas! Kontrollera behörigheter för att komma åt filen.");
    return picture;
}

// What happened to the pixels on their way into the object.
struct PixelHistory {
    int width = 0; // as loaded
    int height = 0;
    QString lossyCompression; // the lossy method they went through, or empty
    QStringList changes;      // what was done to them, for the Derivation Description
};

// A picture whose raw size (out.size) is over the limit is shrunk to it, when the options allow.
void shrinkOrRefuse(Bitmap& picture, uint32_t bytesPerPixel, const ConvertInput& in, ConvertOutput& out,
                    PixelHistory& history)
{
    if (!in.shrink)
        throw FinalError(QStringLiteral("Bilden är för stor"));
    const QString before = QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height());
    shrinkToLimit(picture, out.size, bytesPerPixel, in.maximumBytes, in.filter);
    out.resized = true;
    history.changes << QStringLiteral("Resampled from %1 to %2x%3 with %4")
                           .arg(before)
                           .arg(picture.width())
                           .arg(picture.height())
                           .arg(filterNames().value(int(in.filter)));
}

void writePictureSize(IDicomDataSet& ds, const Bitmap& picture)
{
    ds.AddString2(0x0028, 0x0011, QString::number(picture.width()), true);
    ds.AddString2(0x0028, 0x0010, QString::number(picture.height()), true);
}

// The pixel spacing (rows, then columns), written only when both the spacing and the zoom are
// known; a shrunk picture's pixels are larger by the shrink factor. A radiograph's detector
// spacing (Imager Pixel Spacing) is the same.
void writePixelSpacing(IDicomDataSet& ds, const ConvertInput& in, const PixelHistory& history, int width, int height,
                       bool radiograph)
{
    if (in.pixelSpacing <= 0.0001 || in.zoom <= 0.0001 || width == 0 || height == 0)
        return;
    const double rowSpacing = in.pixelSpacing * double(history.height) / double(height);
    const double columnSpacing = in.pixelSpacing * double(history.width) / double(width);
    const QString spacing = dicomDecimal(rowSpacing) + "\\" + dicomDecimal(columnSpacing);
    ds.AddString2(0x0028, 0x0030, spacing, true);
    ds.AddString2(0x0028, 0x0031, dicomDecimal(in.zoom), true);
    if (radiograph)
        ds.AddString2(0x0018, 0x1164, spacing, false);
}

// Whether every pixel of a 24-bit picture has three equal samples: it is grey already.
bool isGrey(const Bitmap& picture)
{
    for (int y = 0; y < picture.height(); ++y) {
        const uint8_t* p = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x, p += 3)
            if (p[0] != p[1] || p[1] != p[2])
                return false;
    }
    return true;
}

// Replaces the colour pixel module with the grey picture's, which has a size limit of its own.
// A picture whose samples are equal already loses nothing.
// Returns the grey picture's size.
std::pair<int, int> writeGreyPixels(IDicomDataSet& ds, Bitmap& picture, const ConvertInput& in, ConvertOutput& out,
                                    PixelHistory& history)
{
    out.size = uint32_t(picture.width()) * uint32_t(picture.height());
    writePixelModule(ds, "MONOCHROME2", "1");
    ds.DeleteTag(combinedTag(0x0028, 0x0006)); // grey pixels have no planar configuration
    if (out.size <= in.maximumBytes) {
        // The grey pixels and whether the picture was grey already, in one pass over it.
        const std::pair<int, int> size{picture.width(), picture.height()};
        bool wasGrey = true;
        ds.AddByteArrayFilled(combinedTag(0x7FE0, 0x0010), int64_t(out.size), true,
                              [&](std::span<uint8_t> pixels) { wasGrey = ExtractLightness(picture, pixels); });
        if (!wasGrey)
            history.changes << QStringLiteral("Converted to grey");
        picture = Bitmap(); // the object holds the pixels now
        return size;
    }
    picture.convertTo24();
    if (!isGrey(picture))
        history.changes << QStringLiteral("Converted to grey");
    Bitmap grey;
    MakeGreyscale(picture, grey);
    picture = Bitmap(); // the colour picture is no longer needed
    shrinkOrRefuse(grey, 1, in, out, history);
    writePictureSize(ds, grey);
    ds.AddByteArrayFilled(combinedTag(0x7FE0, 0x0010), int64_t(out.size), true,
                          [&](std::span<uint8_t> pixels) { ExtractGreyPixels(grey, pixels); });
    return {grey.width(), grey.height()};
}

// Image Type, the derivation and the lossy compression the pixels went through.
void writePixelHistory(IDicomDataSet& ds, const ConvertInput& in, const PixelHistory& history)
{
    const bool derived = !history.changes.isEmpty();
    const QString primary = in.sopClassUid == SecondaryCaptureUid ? QStringLiteral("SECONDARY") : QStringLiteral("PRIMARY");
    // IMPORT stays as value 3 where the class leaves that value free.
    const bool freeThirdValue = in.sopClassUid != VlPhotographicUid && !isRadiographClass(in.sopClassUid);
    ds.AddString2(0x0008, 0x0008,
                  (derived ? QStringLiteral("DERIVED\\") : QStringLiteral("ORIGINAL\\")) + primary
                      + (freeThirdValue ? QStringLiteral("\\IMPORT") : QString()),
                  true);
    if (derived)
        ds.AddString2(0x0008, 0x2111, history.changes.join(QStringLiteral("; ")), true);
    const bool lossy = !history.lossyCompression.isEmpty();
    ds.AddString2(0x0028, 0x2110, lossy ? QStringLiteral("01") : QStringLiteral("00"), true);
    if (lossy)
        ds.AddString2(0x0028, 0x2114, history.lossyCompression, true);
}

// A new data set with the standard tags, the picture and its pixel module. FinalError carries
// the whole error text of the picture; any other failure is one of loading it.
DicomDataSetPtr pictureDataSet(const ConvertInput& in, const PictureRows& rows, const ConversionContext& context,
                               ConvertOutput& out)
{
    DicomDataSetPtr ds = CreateDicomDataSet();
    QString tagError;
    if (!addStdTags(*ds, rows, context, tagError))
        throw FinalError(tagError);

    Bitmap picture = loadPicture(in.file);
    PixelHistory history{picture.width(), picture.height(), picture.lossyCompression, {}};
    // A class whose objects hold grey pixels only gets grey pixels, whatever the category says.
    const bool radiograph = isRadiographClass(in.sopClassUid);
    const bool grey = in.grey || greyOnlyClass(in.sopClassUid);
    if (!grey)
        picture.convertTo24();
    out.size = uint32_t(picture.width()) * uint32_t(picture.height()) * 3u;
    if (!grey && out.size > in.maximumBytes)
        shrinkOrRefuse(picture, 3, in, out, history);

    writePixelModule(*ds, "RGB", "3");
    writePictureSize(*ds, picture);
    // A picture made grey gets only its grey pixels: the colour ones would be replaced at once.
    if (grey) {
        const auto [width, height] = writeGreyPixels(*ds, picture, in, out, history);
        writePixelSpacing(*ds, in, history, width, height, radiograph);
    } else {
        writePixelSpacing(*ds, in, history, picture.width(), picture.height(), radiograph);
        ds->AddByteArrayFilled(combinedTag(0x7FE0, 0x0010), int64_t(out.size), true,
                               [&](std::span<uint8_t> pixels) { ExtractRgbPixels(picture, pixels); });
        picture = Bitmap(); // the object holds the pixels now
    }
    writePixelHistory(*ds, in, history);
    // The icon is made from the final pixel data when the object is made ready for its store.
    return ds;
}

// The instance UID: the patient, the category and the picture's number under the UID root.
void writeInstance(IDicomDataSet& ds, const PictureRows& rows, ConvertOutput& out)
{
    // A picture without a category row counts as category 0, as the category lookup does.
    const int katnr = rows.KATNR.isNull() ? 0 : rows.KATNR.toInt();
    out.sopInstanceUid = UidRoot() + QString::number(rows.PATIENTNR) + "." + QString::number(katnr) + "."
                         + QString::number(rows.LOPNR);
    requireValidUid(out.sopInstanceUid);
    ds.AddString(combinedTag(0x0008, 0x0018), out.sopInstanceUid, true);
}

void writePatient(IDicomDataSet& ds, const ConvertInput& in, const PictureRows& rows)
{
    QString patientId = rows.PERSONNR;
    if (in.patientIdKind == 1)
        patientId.remove('-');
    ds.AddString(combinedTag(0x0010, 0x0010), rows.EFTERNAMN + "^" + rows.F_RNAMN, true);
    ds.AddString(combinedTag(0x0010, 0x0020), patientId, true);
    ds.AddString2(0x0010, 0x0030, dicomDate(rows.FODELSEDAG), true); // empty when unknown
    ds.AddString2(0x0010, 0x0040, rows.KON == "M" ? "M" : rows.KON == "K" ? "F" : "O", true);
}

// The picture's content and acquisition date (its day, at midnight).
void writePictureDate(IDicomDataSet& ds, const QString& date)
{
    const QString t = QStringLiteral("000000");
    ds.AddString2(0x0008, 0x0023, date, true);
    ds.AddString2(0x0008, 0x0033, t, true);
    ds.AddString2(0x0008, 0x0022, date, true);
    ds.AddString2(0x0008, 0x0032, t, true);
    ds.AddString2(0x0008, 0x002A, date.isEmpty() ? QString() : date + t, true);
}

// What the SOP class's own modules require that the program knows or must leave empty: the
// Secondary Capture equipment's conversion type, the acquisition context of visible-light and
// X-ray pictures, and the X-ray image modules of an 8-bit MONOCHROME2 radiograph as it is
// shown. The standard tags may give any attribute written without overwrite.
void writeClassModules(IDicomDataSet& ds, const ConvertInput& in)
{
    const QString& uid = in.sopClassUid;
    if (uid == SecondaryCaptureUid)
        ds.AddString2(0x0008, 0x0064, QStringLiteral("WSD"), false);
    if (uid == VlPhotographicUid || isRadiographClass(uid))
        ds.AddEmptySequence(combinedTag(0x0040, 0x0555), false);
    if (!isRadiographClass(uid))
        return;
    ds.AddString2(0x0008, 0x0068, isForProcessing(uid) ? QStringLiteral("FOR PROCESSING") : QStringLiteral("FOR PRESENTATION"), true);
    ds.AddString2(0x0028, 0x1040, QStringLiteral("LOG"), true);
    ds.AddString2(0x0028, 0x1041, QStringLiteral("-1"), true);
    ds.AddString2(0x0028, 0x1052, QStringLiteral("0"), true);
    ds.AddString2(0x0028, 0x1053, QStringLiteral("1"), true);
    ds.AddString2(0x0028, 0x1054, QStringLiteral("US"), true);
    ds.AddString2(0x2050, 0x0020, QStringLiteral("IDENTITY"), true);
    ds.AddString2(0x0028, 0x1050, QStringLiteral("127.5"), false);
    ds.AddString2(0x0028, 0x1051, QStringLiteral("256"), false);
    ds.AddString2(0x0028, 0x0301, QStringLiteral("NO"), false);
    ds.AddString2(0x0018, 0x7004, QString(), false);
    // An intra-oral picture's region and laterality are its anatomy's; other radiographs have
    // an empty region and "U" (unknown) laterality.
    if (!isIntraOralClass(uid)) {
        ds.AddEmptySequence(combinedTag(0x0008, 0x2218), false);
        ds.AddString2(0x0020, 0x0062, QStringLiteral("U"), false);
    }
}

// The study and series UIDs' common start: the patient's own with every picture under one tab,
// otherwise the day's, further told apart by the modality and the study description.
QString studyUidBase(const ConvertInput& in, const PictureRows& rows, const QString& date)
{
    QString base = UidRoot() + QString::number(rows.PATIENTNR);
    if (in.oneTab)
        return base;
    // The study is the day's: without a date there is no study to put the picture in.
    if (date.isEmpty())
        throw std::runtime_error("Bilden saknar giltigt datum (PATBILDER.DATUM)");
    base += "." + date;
    if (const uint32_t m = charSum(in.modality))
        base += "." + QString::number(m);
    if (const uint32_t s = charSum(in.studyDescription))
        base += "." + QString::number(s);
    return base;
}

// A short Study ID (at most 16 characters) from the study's key: "1" for the patient's one
// study, else its day, followed by a number made of the modality and the description.
QString studyId(const ConvertInput& in, const QString& date)
{
    if (in.oneTab)
        return QStringLiteral("1");
    const uint32_t m = charSum(in.modality), s = charSum(in.studyDescription);
    if (m == 0 && s == 0)
        return date;
    return date + "-" + QString::number((uint64_t(m) * 31u + s) % 10'000'000u);
}

void writeStudy(IDicomDataSet& ds, const ConvertInput& in, const QString& base, const QString& studyDate)
{
    ds.AddString2(0x0008, 0x0020, studyDate, true);
    ds.AddString2(0x0008, 0x0021, studyDate, true);
    // The study's time is the time of day the picture's own times carry; type 2 attributes
    // nobody knows are written empty. The standard tags may give any of these.
    ds.AddString2(0x0008, 0x0030, QStringLiteral("000000"), false);
    ds.AddString2(0x0020, 0x0010, studyId(in, studyDate), false);
    ds.AddString2(0x0008, 0x0050, QString(), false);
    ds.AddString2(0x0008, 0x0070, QString(), false);
    ds.AddString2(0x0020, 0x0011, QStringLiteral("1"), true);
    // A radiograph's orientation is its anatomy's: only the standard tags can give it. Its
    // series' laterality stays out where the image's own is written.
    if (!isRadiographClass(in.sopClassUid))
        ds.AddString2(0x0020, 0x0020, QString(), false);
    if (!isRadiographClass(in.sopClassUid) || isIntraOralClass(in.sopClassUid))
        ds.AddString2(0x0020, 0x0060, QString(), false);
    requireValidUid(base + ".1");
    ds.AddString2(0x0020, 0x000D, base + ".1", true);
    ds.AddString2(0x0020, 0x000E, base + ".2", true);
    ds.AddString2(0x0020, 0x0013, QString::number(in.instanceCounter), true);
    ds.AddString2(0x0008, 0x1030, in.studyDescription, true);
    ds.AddString2(0x0008, 0x0060, in.modality, true);
    ds.AddString2(0x0008, 0x0016, in.sopClassUid, true);
    ds.AddString2(0x0020, 0x4000, in.imageComments, true);
}

// Who and what the picture is: instance, patient, date and study.
void writeIdentityAndStudy(IDicomDataSet& ds, const ConvertInput& in, const PictureRows& rows, ConvertOutput& out)
{
    writeInstance(ds, rows, out);
    writePatient(ds, in, rows);
    const QString date = dicomDate(rows.DATUM.date());
    writePictureDate(ds, date);
    const QString base = studyUidBase(in, rows, date);
    writeStudy(ds, in, base, in.oneTab ? dicomDate(in.firstDate.date()) : date);
    writeClassModules(ds, in);
}

// What the store does to the object before writing or sending it, done here too.
void prepareForStore(PreparedDicom& prepared, DicomDataSetPtr ds, const ConvertInput& in, ImageStore* store)
{
    if (dynamic_cast<DicomDirectoryStore*>(store))
        ds->SetTransferSyntax(in.zlibCode);
    prepared.image = std::make_unique<StoreObject>(store, ds, QString());
    ds.reset(); // the image data object holds the data set now
    prepared.image->setFilename(prepared.out.sopInstanceUid + ".dcm");
    try {
        prepared.image->Prepare();
    } catch (const std::exception&) {
        // Store does the same work again and reports what fails
    }
}

} // namespace

void prepareDicom(const ConvertInput& in, const PictureRows& rows, const ConversionContext& context,
                  PreparedDicom& prepared)
{
    ConvertOutput& out = prepared.out;
    prepared.ok = false;
    prepared.image.reset();
    out.errorText = QStringLiteral("Konverteringen misslyckades");
    out.resized = false;
    DicomDataSetPtr ds;
    try {
        ds = pictureDataSet(in, rows, context, out);
    } catch (const FinalError& e) {
        out.errorText = e.text();
        return;
    } catch (const std::exception& e) {
        out.errorText = "Det gick inte att ladda filen " + in.file + ": " + errorText(e);
        return;
    }
    try {
        writeIdentityAndStudy(*ds, in, rows, out);
    } catch (const std::exception& e) {
        out.errorText = "Det gick inte att skapa DICOM-objektet: " + errorText(e) + ", SOPInstanceUID: "
                        + out.sopInstanceUid + "\r";
        return;
    }
    if (context.store)
        prepareForStore(prepared, std::move(ds), in, context.store);
    out.errorText.clear();
    prepared.ok = true;
}

bool storeDicom(PreparedDicom& prepared)
{
    ConvertOutput& out = prepared.out;
    if (!prepared.ok)
        return false;

    QString detail;
    try {
        if (!prepared.image)
            throw Error("Ingen bildlagring vald");
        if (!prepared.image->Store(detail, &out.storeFault))
            throw Error("Error in Store!");
        out.errorText.clear();
    } catch (const std::exception& e) {
        out.errorText = "Det gick inte att spara DICOM-objektet: " + errorText(e) + ", SOPInstanceUID: "
                        + out.sopInstanceUid + "\r" + detail;
    }
    prepared.image.reset(); // stored or not, the object's memory is free for the next pictures
    return out.errorText.isEmpty();
}

bool convertToDicom(const ConvertInput& in, const PictureRows& rows, const ConversionContext& context,
                    ConvertOutput& out)
{
    PreparedDicom prepared;
    prepareDicom(in, rows, context, prepared);
    const bool stored = storeDicom(prepared);
    out = prepared.out;
    return stored;
}

} // namespace b2d
