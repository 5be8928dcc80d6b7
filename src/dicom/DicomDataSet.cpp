/*
 * Builds DICOM objects on top of DCMTK. Each element goes into one DcmFileFormat: tags of group
 * 0002 go into the meta information, all others into the data set. Texts are checked against the
 * length and form rules of their VR, then stored as UTF-8. CharacterSetEncoding declares the
 * Specific Character Set and, when every text fits Latin-1, re-encodes the texts to Latin-1 for as
 * long as it lives, putting the UTF-8 back when it is destroyed. SetTransferSyntax stores a code
 * that effectiveCode prefers over the code a caller asks for. DCMTK's logging and encoder codecs
 * are set up once, when the first data set is constructed.
 */
#include "dicom/DicomDataSet.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcvras.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <dcmtk/dcmdata/dcvrds.h>
#include <dcmtk/dcmdata/dcvrdt.h>
#include <dcmtk/dcmdata/dcvris.h>
#include <dcmtk/dcmdata/dcvrtm.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimage/diregist.h> // colour images for the JPEG encoder
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/oflog/oflog.h>

#include <QHash>

#include <mutex>

namespace b2d {

namespace {

// DCMTK logs through its own logger to stderr; our failures travel as exceptions instead.
// B2D_DCMTK_DEBUG=1 turns its log on for finding a fault.
void initialiseDcmtk()
{
    static std::once_flag once;
    // call_once runs the setup exactly once, even when data sets are created from several threads
    // at the same moment.
    std::call_once(once, [] {
        OFLog::configure(qEnvironmentVariableIsSet("B2D_DCMTK_DEBUG") ? OFLogger::DEBUG_LOG_LEVEL
                                                                     : OFLogger::OFF_LOG_LEVEL);
        // These JPEG and RLE encoders are what make EXS_JPEGProcess1 (code 21) and EXS_RLELossless
        // (code 22) from xferForCode encodable.
        DJEncoderRegistration::registerCodecs();
        DcmRLEEncoderRegistration::registerCodecs();
    });
}

// The VR an element of this tag is created with: the dictionary's, with its "either" VRs
// settled for 8-bit unsigned data, and LO for a tag the dictionary does not know.
DcmTag dictionaryTag(uint32_t tag)
{
    // The tag is split into its two halves, e.g. 0x7FE00010 becomes group 0x7FE0 and element
    // 0x0010.
    DcmTag t(uint16_t(tag >> 16), uint16_t(tag & 0xFFFF));
    switch (t.getEVR()) {
    case EVR_ox:
    case EVR_px:
        t.setVR(DcmVR(EVR_OB));
        break;
    case EVR_xs:
        t.setVR(DcmVR(EVR_US));
        break;
    case EVR_lt:
        t.setVR(DcmVR(EVR_OW));
        break;
    case EVR_up:
        t.setVR(DcmVR(EVR_UL));
        break;
    // A tag the dictionary does not know is given LO, so AddString can still store text in it.
    case EVR_UNKNOWN:
    case EVR_UNKNOWN2B:
    case EVR_na:
        t.setVR(DcmVR(EVR_LO));
        break;
    default:
        break;
    }
    return t;
}

// An empty text passes. Besides anything above 0xFF, code points 0x80 to 0x9F (the C1 controls)
// are refused, e.g. 'é' (0xE9) fits and '€' (0x20AC) does not.
bool fitsLatin1(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0xFF || (u >= 0x80 && u < 0xA0))
            return false;
    }
    return true;
}

// A text longer than its VR allows makes an object that other systems refuse or cut: the
// limits of the character-string VRs, counted in characters, per value (per component group
// for a person name).
QString lengthProblem(const DcmTag& tag, const QString& value)
{
    qsizetype limit = 0;
    bool multiValued = true;
    switch (tag.getEVR()) {
    case EVR_AE:
    case EVR_CS:
    case EVR_SH:
        limit = 16;
        break;
    case EVR_LO:
    case EVR_PN:
        limit = 64;
        break;
    case EVR_ST:
        limit = 1024;
        multiValued = false;
        break;
    case EVR_LT:
        limit = 10240;
        multiValued = false;
        break;
    // VRs not listed have no length limit here, so the empty result lets them pass.
    default:
        return {};
    }
    // ST and LT may contain backslashes as ordinary text, so only the multi-valued VRs are split.
    // For SH, "ABC\DEFG" checks each value against 16 on its own.
    const QStringList values = multiValued ? value.split(u'\\') : QStringList{value};
    for (const QString& v : values) {
        // Each person-name component group is limited separately: "Doe^John=..." checks the parts
        // before and after '=' against 64 each. size() counts UTF-16 units, so a character outside
        // the BMP counts as two.
        const QStringList parts = tag.getEVR() == EVR_PN ? v.split(u'=') : QStringList{v};
        for (const QString& part : parts)
            if (part.size() > limit)
                return QStringLiteral(" is longer than %1 characters (VR %2): %3 characters")
                    .arg(limit)
                    .arg(QString::fromLatin1(tag.getVRName()))
                    .arg(part.size());
    }
    return {};
}

// Why a text is not in the form its VR requires (dates, times, ages and numbers); empty when
// it is, or when the VR has no such form.
QString formProblem(const DcmTag& tag, const QString& value)
{
    // An empty value is accepted for every VR, so an element can be present without a value.
    if (value.isEmpty())
        return {};
    const OFString text(value.toUtf8().constData());
    OFCondition check = EC_Normal;
    switch (tag.getEVR()) {
    // "1-n" lets a value hold several backslash-separated entries, each of which must have the
    // VR's form.
    case EVR_DA: check = DcmDate::checkStringValue(text, "1-n"); break;
    case EVR_TM: check = DcmTime::checkStringValue(text, "1-n"); break;
    case EVR_DT: check = DcmDateTime::checkStringValue(text, "1-n"); break;
    case EVR_AS: check = DcmAgeString::checkStringValue(text, "1-n"); break;
    case EVR_DS: check = DcmDecimalString::checkStringValue(text, "1-n"); break;
    case EVR_IS: check = DcmIntegerString::checkStringValue(text, "1-n"); break;
    default: return {};
    }
    if (check.good())
        return {};
    return QStringLiteral(" is not a valid %1 value: \"%2\"").arg(QString::fromLatin1(tag.getVRName()), value);
}

} // namespace

QString valueRepresentation(uint32_t tag)
{
    return QString::fromLatin1(dictionaryTag(tag).getVRName());
}

QString tagText(uint32_t tag)
{
    // For example, 0x7FE00010 gives "(7FE0,0010)": each half is padded to four hex digits and
    // upper-cased.
    return QStringLiteral("(%1,%2)")
        .arg(tag >> 16, 4, 16, QLatin1Char('0'))
        .arg(tag & 0xFFFF, 4, 16, QLatin1Char('0'))
        .toUpper();
}

void throwCondition(const QString& what, const OFCondition& condition, StoreFault fault)
{
    throw DicomError(what + QStringLiteral(": ") + QString::fromLocal8Bit(condition.text()), fault);
}

QString transferSyntaxName(int32_t code)
{
    switch (code) {
    case TransferSyntaxCode::ExplicitLittleEndian: return QStringLiteral("explicit VR little endian");
    case TransferSyntaxCode::JpegBaseline: return QStringLiteral("JPEG baseline");
    case TransferSyntaxCode::RleLossless: return QStringLiteral("RLE lossless");
    case TransferSyntaxCode::Deflated: return QStringLiteral("deflated explicit VR little endian");
    case TransferSyntaxCode::Jpeg2000Lossless: return QStringLiteral("JPEG 2000 lossless");
    case TransferSyntaxCode::Jpeg2000Lossy: return QStringLiteral("JPEG 2000 lossy");
    default: return {};
    }
}

// Only four codes map to a DCMTK syntax. Code 26 throws "Transfer syntax code 26 (JPEG 2000
// lossless) cannot be encoded"; an unnamed code such as 5 throws without the parenthesis.
E_TransferSyntax xferForCode(int32_t code)
{
    switch (code) {
    case TransferSyntaxCode::ExplicitLittleEndian: return EXS_LittleEndianExplicit;
    case TransferSyntaxCode::JpegBaseline: return EXS_JPEGProcess1;
    case TransferSyntaxCode::RleLossless: return EXS_RLELossless;
    case TransferSyntaxCode::Deflated: return EXS_DeflatedLittleEndianExplicit;
    default: break;
    }
    const QString name = transferSyntaxName(code);
    throw DicomError(QStringLiteral("Transfer syntax code %1%2 cannot be encoded")
                         .arg(code)
                         .arg(name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name)));
}

CharacterSetEncoding::CharacterSetEncoding(DcmDataset& dataset)
{
    bool latin1 = true;
    DcmStack stack;
    // OFTrue makes the walk descend into sequence items, so nested texts are re-encoded too. The
    // character set element itself is skipped.
    while (dataset.nextObject(stack, OFTrue).good()) {
        DcmObject* object = stack.top();
        if (!object->isLeaf() || object->getTag() == DCM_SpecificCharacterSet)
            continue;
        if (!DcmVR(object->getVR()).isAffectedBySpecificCharacterSet())
            continue;
        auto* element = static_cast<DcmElement*>(object);
        OFString value;
        if (element->getOFStringArray(value).bad())
            continue;
        // Every affected value is recorded with its UTF-8 text, even after one value has failed
        // the Latin-1 test, because the decision is only made after the walk.
        latin1 = latin1 && fitsLatin1(QString::fromUtf8(value.c_str(), qsizetype(value.length())));
        m_utf8Values.emplace_back(element, value);
    }
    m_declared = latin1 ? "ISO_IR 100" : "ISO_IR 192";
    // If this throws, no value has been converted yet, so the data set still holds UTF-8 and
    // nothing needs restoring.
    const OFCondition declared = dataset.putAndInsertString(DCM_SpecificCharacterSet, m_declared);
    if (declared.bad())
        throwCondition(QStringLiteral("Specific Character Set (0008,0005)"), declared);
    if (!latin1) {
        m_utf8Values.clear(); // the values already are UTF-8
        return;
    }
    // The conversion is lossless because every value passed fitsLatin1. The raw element pointers
    // are kept until the destructor, so elements must not be removed or replaced while this object
    // lives.
    for (auto& [element, utf8] : m_utf8Values) {
        const QByteArray bytes = QString::fromUtf8(utf8.c_str(), qsizetype(utf8.length())).toLatin1();
        element->putOFStringArray(OFString(bytes.constData(), size_t(bytes.size())));
    }
}

CharacterSetEncoding::~CharacterSetEncoding()
{
    // Puts back the exact UTF-8 recorded before conversion. When the texts were left as UTF-8, the
    // list is empty and nothing is restored.
    for (auto& [element, utf8] : m_utf8Values)
        element->putOFStringArray(utf8);
}

DicomDataSetPtr CreateDicomDataSet()
{
    return std::make_shared<DcmtkDataSet>();
}

DcmtkDataSet::DcmtkDataSet()
{
    initialiseDcmtk();
    // Without the dictionary, dictionaryTag could not give VRs, so construction fails here instead
    // of at the first AddString.
    if (!dcmDataDict.isDictionaryLoaded())
        throw DicomError(QStringLiteral("The DICOM data dictionary could not be loaded"));
}

DcmItem& DcmtkDataSet::itemFor(uint32_t tag)
{
    // For example, 0x00020010 (the transfer syntax UID) lands in the meta information.
    if ((tag >> 16) == 0x0002)
        return *m_file.getMetaInfo();
    return *m_file.getDataset();
}

DcmElement* DcmtkDataSet::find(uint32_t tag)
{
    DcmElement* element = nullptr;
    if (itemFor(tag).findAndGetElement(DcmTagKey(uint16_t(tag >> 16), uint16_t(tag & 0xFFFF)), element).bad())
        return nullptr;
    return element;
}

int32_t DcmtkDataSet::effectiveCode(int32_t requested) const
{
    // Once SetTransferSyntax has been called, its code wins over whatever a caller passes.
    return m_carriedCode.value_or(requested);
}

int32_t DcmtkDataSet::GetInteger(uint32_t tag)
{
    DcmElement* element = find(tag);
    if (!element)
        throw DicomError(QStringLiteral("Element %1 is not present").arg(tagText(tag)));
    OFString value;
    const OFCondition read = element->getOFString(value, 0);
    if (read.bad())
        throwCondition(QStringLiteral("Element %1").arg(tagText(tag)), read);
    bool ok = false;
    // Only the first value is read. " 512 " gives 512, while "1.5" or an empty value throws.
    const int32_t result = QString::fromLatin1(value.c_str()).trimmed().toInt(&ok);
    if (!ok)
        throw DicomError(QStringLiteral("Element %1 does not hold a whole number: \"%2\"")
                             .arg(tagText(tag), QString::fromUtf8(value.c_str())));
    return result;
}

void DcmtkDataSet::AddString(uint32_t tag, const QString& value, bool overwrite)
{
    DcmItem& item = itemFor(tag);
    // When the element exists and overwrite is false, the call returns silently without checking
    // value.
    if (!overwrite && find(tag))
        return;
    DcmTag dcmTag = dictionaryTag(tag);
    const QString what = QStringLiteral("Element %1").arg(tagText(tag));
    if (dcmTag.getEVR() == EVR_SQ)
        throw DicomError(what + QStringLiteral(" is a sequence and cannot hold a text"));
    if (const QString problem = lengthProblem(dcmTag, value); !problem.isEmpty())
        throw DicomError(what + problem);
    if (const QString problem = formProblem(dcmTag, value); !problem.isEmpty())
        throw DicomError(what + problem);
    const QByteArray utf8 = value.toUtf8();
    // An empty UID skips the check, matching formProblem's acceptance of empty values.
    if (dcmTag.getEVR() == EVR_UI && !utf8.isEmpty()
        && DcmUniqueIdentifier::checkStringValue(OFString(utf8.constData()), "1-n").bad())
        throw DicomError(what + QStringLiteral(" is not a valid UID: \"%1\"").arg(value));
    DcmElement* element = nullptr;
    OFCondition condition = DcmItem::newDicomElementWithVR(element, dcmTag);
    if (condition.good())
        condition = element->putOFStringArray(OFString(utf8.constData(), size_t(utf8.size())));
    if (condition.good())
        condition = item.insert(element, OFTrue);
    if (condition.bad()) {
        delete element;
        throwCondition(what, condition);
    }
}

QString DcmtkDataSet::GetString2(uint16_t group, uint16_t element)
{
    DcmElement* found = find(combinedTag(group, element));
    // An absent element and an unreadable one both give an empty text.
    if (!found)
        return {};
    OFString value;
    if (found->getOFStringArray(value).bad())
        return {};
    return QString::fromUtf8(value.c_str(), qsizetype(value.length()));
}

void DcmtkDataSet::AddString2(uint16_t group, uint16_t element, const QString& value, bool overwrite)
{
    AddString(combinedTag(group, element), value, overwrite);
}

void DcmtkDataSet::AddByteArray(uint32_t tag, int64_t length, bool overwrite, std::span<const uint8_t> bytes)
{
    // For example, length 100 with 64 bytes given throws "100 bytes asked for, 64 given". Only the
    // first length bytes are copied.
    if (length < 0 || uint64_t(length) > bytes.size())
        throw DicomError(QStringLiteral("Element %1: %2 bytes asked for, %3 given").arg(tagText(tag)).arg(length).arg(bytes.size()));
    addBytes(tag, length, overwrite, [&](DcmElement& element) { return element.putUint8Array(bytes.data(), Uint32(length)); });
}

void DcmtkDataSet::AddByteArrayFilled(uint32_t tag, int64_t length, bool overwrite,
                                         const std::function<void(std::span<uint8_t>)>& fill)
{
    if (length < 0)
        throw DicomError(QStringLiteral("Element %1: %2 bytes asked for").arg(tagText(tag)).arg(length));
    addBytes(tag, length, overwrite, [&](DcmElement& element) {
        Uint8* buffer = nullptr;
        const OFCondition condition = element.createUint8Array(Uint32(length), buffer);
        // Length 0 creates an empty value without calling fill.
        if (condition.good() && length > 0)
            fill(std::span<uint8_t>(buffer, size_t(length)));
        return condition;
    });
}

void DcmtkDataSet::addBytes(uint32_t tag, int64_t length, bool overwrite,
                               const std::function<OFCondition(DcmElement&)>& put)
{
    const QString what = QStringLiteral("Element %1").arg(tagText(tag));
    // 0xFFFFFFFF is the undefined-length marker, so 0xFFFFFFFE and above are refused. This check
    // comes before the overwrite test, so too large a length throws even when the element would be
    // kept.
    if (uint64_t(length) >= 0xFFFFFFFEull)
        throw DicomError(what + QStringLiteral(": %1 bytes do not fit one element").arg(length));
    if (!overwrite && find(tag))
        return;
    DcmTag dcmTag = dictionaryTag(tag);
    if (tag == combinedTag(0x7FE0, 0x0010)) {
        // 8-bit samples are OB; wider ones are words.
        Uint16 bitsAllocated = 8;
        // When Bits Allocated is missing or 8 or less, pixel data is OB. For 16, it is OW.
        m_file.getDataset()->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
        dcmTag.setVR(DcmVR(bitsAllocated > 8 ? EVR_OW : EVR_OB));
    }
    const DcmEVR vr = dcmTag.getEVR();
    // For example, a tag unknown to the dictionary gets LO and is refused here.
    if (vr != EVR_OB && vr != EVR_OW && vr != EVR_UN)
        throw DicomError(what + QStringLiteral(" has VR %1 and cannot hold bytes").arg(QString::fromLatin1(dcmTag.getVRName())));
    DcmElement* element = nullptr;
    OFCondition condition = DcmItem::newDicomElementWithVR(element, dcmTag);
    // owned deletes the element on any failure. Releasing only after a successful insert hands
    // ownership to the item.
    std::unique_ptr<DcmElement> owned(element);
    if (condition.good())
        condition = put(*element);
    if (condition.good())
        condition = itemFor(tag).insert(element, OFTrue);
    if (condition.bad())
        throwCondition(what, condition);
    owned.release();
}

void DcmtkDataSet::AddEmptySequence(uint32_t tag, bool overwrite)
{
    DcmItem& item = itemFor(tag);
    if (!overwrite && find(tag))
        return;
    const DcmTag dcmTag = dictionaryTag(tag);
    // A tag the dictionary gives another VR, or one it does not know (LO), is refused.
    if (dcmTag.getEVR() != EVR_SQ)
        throw DicomError(QStringLiteral("Element %1 is no sequence").arg(tagText(tag)));
    if (const OFCondition condition = item.insertEmptyElement(dcmTag, OFTrue); condition.bad())
        throwCondition(QStringLiteral("Element %1").arg(tagText(tag)), condition);
}

void DcmtkDataSet::DeleteTag(uint32_t tag)
{
    // remove hands back the removed element, or null when the tag is absent; deleting null does
    // nothing.
    delete itemFor(tag).remove(DcmTagKey(uint16_t(tag >> 16), uint16_t(tag & 0xFFFF)));
}

bool DcmtkDataSet::TagExists(uint32_t tag, int32_t index)
{
    DcmElement* element = find(tag);
    // An element present but empty gives false. With "A\B" (VM 2), indexes 0 and 1 give true and 2
    // gives false; a negative index gives false.
    return element && index >= 0 && element->getLength() > 0 && element->getVM() > static_cast<unsigned long>(index);
}

void DcmtkDataSet::SetTransferSyntax(int32_t code)
{
    // -1 is stored as code 0 itself, so later calls see explicit VR little endian.
    if (code == -1) {
        m_carriedCode = TransferSyntaxCode::ExplicitLittleEndian;
        return;
    }
    if (code < 0 || code > TransferSyntaxCode::Max)
        throw DicomError(QStringLiteral("Transfer syntax code %1 is outside 0 to 30").arg(code));
    // Any code from 0 to 30 is accepted here, even one that xferForCode cannot encode.
    m_carriedCode = code;
}

} // namespace b2d
