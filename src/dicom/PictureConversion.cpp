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

QString dicomDecimal(float value)
{
    return QString::number(double(value), 'g', 15);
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

bool expandStdValue(QString& value, const PictureRows& rows, const ConversionContext& context)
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
        const qint64 ms = std::llabs(born.msecsTo(context.now()));
        value = QString::number(ms / 31'557'600'000LL);
    } else if (key == "%CURRENTDATE%") {
        value = context.now().date().toString(QStringLiteral("yyyy-MM-dd"));
    } else if (key == "%CURRENTTIME%") {
        value = context.now().time().toString(QStringLiteral("HH:mm:ss"));
    } else if (const QString field = clinicFieldOf(key); !field.isEmpty()) {
        std::optional<QString> name;
        if (context.clinic)
            name = context.clinic(rows.DATUM, rows.PATIENTNR, field);
        value = name ? *name : noClinic;
    }
    return true;
}

bool addStdTags(IDicomDataSet& dataSet, const PictureRows& rows, const ConversionContext& context, QString& errorText)
{
    bool institutionGiven = false;
    bool physicianGiven = false;
    if (context.standardTags) {
        for (const StandardTag& tag : *context.standardTags) {
            // Group 0000 (commands), the odd groups below 0008 and group lengths are no data
            // elements: written into the object they would make it unreadable.
            if (tag.group < 0x0002 || tag.group > 0xFFFF || (tag.group < 0x0008 && tag.group % 2 == 1)
                || tag.element <= 0 || tag.element > 0xFFFF) {
                errorText = "Ogiltig standardtagg i DICOMTAGS: grupp " + QString::number(tag.group) + ", element "
                            + QString::number(tag.element) + ", uDicom (function addStdTags)";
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
            if (!expandStdValue(value, rows, context))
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

// The picture as 24-bit pixels; a picture without pixels is refused.
Bitmap loadPicture(const QString& file)
{
    Bitmap picture(0, 0, PixelFormat::Bits24);
    LoadPictureFile(picture, file);
    picture.convertTo24();
    if (picture.width() == 0 || picture.height() == 0)
        throw FinalError("Bilden \"" + file
                         + "\" är tom eller kan inte laddas! Kontrollera behörigheter för att komma åt filen.");
    return picture;
}

// A picture whose raw size (out.size) is over the limit is shrunk to it, when the options allow.
void shrinkOrRefuse(Bitmap& picture, uint32_t bytesPerPixel, const ConvertInput& in, ConvertOutput& out)
{
    if (!in.shrink)
        throw FinalError(QStringLiteral("Bilden är för stor"));
    shrinkToLimit(picture, out.size, bytesPerPixel, in.maximumBytes, in.filter);
    out.resized = true;
}

void writePictureSize(IDicomDataSet& ds, const Bitmap& picture)
{
    ds.AddString2(0x0028, 0x0011, QString::number(picture.width()), true);
    ds.AddString2(0x0028, 0x0010, QString::number(picture.height()), true);
}

// The pixel spacing, written only when both the spacing and the zoom are known.
void writePixelSpacing(IDicomDataSet& ds, const ConvertInput& in)
{
    if (in.pixelSpacing > 0.0001f && in.zoom > 0.0001f) {
        const QString spacing = dicomDecimal(in.pixelSpacing);
        ds.AddString2(0x0028, 0x0030, spacing + "\\" + spacing, true);
        ds.AddString2(0x0028, 0x0031, dicomDecimal(in.zoom), true);
    }
}

// Replaces the colour pixel module with the grey picture's, which has a size limit of its own.
void writeGreyPixels(IDicomDataSet& ds, Bitmap& picture, const ConvertInput& in, ConvertOutput& out)
{
    out.size = uint32_t(picture.width()) * uint32_t(picture.height());
    writePixelModule(ds, "MONOCHROME2", "1");
    Bitmap grey;
    MakeGreyscale(picture, grey);
    picture = Bitmap(); // the colour picture is no longer needed
    if (out.size > in.maximumBytes)
        shrinkOrRefuse(grey, 1, in, out);
    writePictureSize(ds, grey);
    ds.AddByteArrayFilled(combinedTag(0x7FE0, 0x0010), int64_t(out.size), true,
                          [&](std::span<uint8_t> pixels) { ExtractGreyPixels(grey, pixels); });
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
    out.size = uint32_t(picture.width()) * uint32_t(picture.height()) * 3u;
    if (!in.grey && out.size > in.maximumBytes)
        shrinkOrRefuse(picture, 3, in, out);

    writePixelModule(*ds, "RGB", "3");
    writePixelSpacing(*ds, in);
    writePictureSize(*ds, picture);
    // A picture made grey gets only its grey pixels: the colour ones would be replaced at once.
    if (in.grey) {
        writeGreyPixels(*ds, picture, in, out);
    } else {
        ds->AddByteArrayFilled(combinedTag(0x7FE0, 0x0010), int64_t(out.size), true,
                               [&](std::span<uint8_t> pixels) { ExtractRgbPixels(picture, pixels); });
        picture = Bitmap(); // the object holds the pixels now
    }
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
    const QString birth = dicomDate(rows.FODELSEDAG);
    if (!birth.isEmpty())
        ds.AddString2(0x0010, 0x0030, birth, true);
    ds.AddString2(0x0010, 0x0040, rows.KON == "M" ? "M" : rows.KON == "K" ? "F" : "O", true);
}

// The picture's content and acquisition date (its day, at midnight) and the image type.
void writePictureDateAndType(IDicomDataSet& ds, const QString& date)
{
    const QString t = QStringLiteral("000000");
    ds.AddString2(0x0008, 0x0023, date, true);
    ds.AddString2(0x0008, 0x0033, t, true);
    ds.AddString2(0x0008, 0x0022, date, true);
    ds.AddString2(0x0008, 0x0032, t, true);
    ds.AddString2(0x0008, 0x002A, date + t, true);
    ds.AddString2(0x0008, 0x0008, QStringLiteral("IMPORT"), true);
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

void writeStudy(IDicomDataSet& ds, const ConvertInput& in, const QString& base, const QString& studyDate)
{
    ds.AddString2(0x0008, 0x0020, studyDate, true);
    ds.AddString2(0x0008, 0x0021, studyDate, true);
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
    writePictureDateAndType(ds, date);
    const QString base = studyUidBase(in, rows, date);
    writeStudy(ds, in, base, in.oneTab ? dicomDate(in.firstDate.date()) : date);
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
