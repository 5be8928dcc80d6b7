/*
 * Puts one DICOM data set into its image store: as a file in the patient's folder of a DICOM
 * directory store, or by C-STORE to a DICOM server store, chosen by the store's dynamic type.
 * Store is the entry point. It dispatches to storeInDirectory or sendToServer and turns any
 * std::exception into a failure text, plus a fault for a DicomError. Prepare may run earlier to
 * put the patient ID in the store's style, make the icon and encode the file's bytes; it keeps its
 * failures as exception_ptrs so that Store rethrows them where it would have met them.
 * directoryTarget keeps every written file inside the patient's folder under the store's root.
 */
#include "dicom/StoreObject.h"

#include "common/FileSync.h"
#include "common/PixelAndTextRoutines.h"
#include "stores/ImageStore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace b2d {

namespace {

// A refusal or failure to make the patient's folder, with the reason when there is one.
class DirectoryError : public DicomError {
public:
    // The reason follows the folder after a "\r"; with an empty reason the message names only the
    // folder.
    DirectoryError(const QString& folder, const QString& reason, StoreFault fault = StoreFault::None)
        : DicomError(QStringLiteral("Det gick inte att skapa DicomDir-katalogen: ") + folder
                         + (reason.isEmpty() ? QString() : QStringLiteral("\r") + reason),
                     fault)
    {
    }
};

// Stored paths use backslashes; on this system's file system every separator becomes "/".
QString fileSystemPath(const QString& stored)
{
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(stored);
#else
    return QString(stored).replace(u'\\', u'/');
#endif
}

// The file-name part of a path: what follows the last separator or drive colon.
QString fileNamePart(const QString& path)
{
    // When none of the three characters occurs, each index is -1, so cut + 1 is 0 and the whole
    // path is kept; "C:\a\b.dcm" and "C:b.dcm" both give "b.dcm".
    const qsizetype cut = std::max({path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'), path.lastIndexOf(u':')});
    return path.mid(cut + 1);
}

bool hasControlCharacter(const QString& text)
{
    // C0 controls, DEL and the C1 range 0x80 to 0x9F all count.
    for (QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            return true;
    return false;
}

} // namespace

QString normalisePatientId(const QString& id, uint8_t patientIdType, bool trim)
{
    switch (patientIdType) {
    case pidMedBindestreck:
        // "191212121212" (12 characters) becomes "19121212-1212"; IDs of four characters or fewer,
        // or with a hyphen already, are kept.
        if (!id.contains(u'-') && id.size() > 4)
            return id.left(id.size() - 4) + u'-' + id.right(4);
        return id;
    case pidUtanBindestreck:
    // directoryTarget passes trim = true and putServerPatientId passes false, so only folder names
    // lose surrounding blanks.
    case pidBoth: {
        const QString stripped = StripSpecialCharacters(id);
        return trim ? stripped.trimmed() : stripped;
    }
    default:
        return id;
    }
}

QString patientFolderProblem(const QString& id)
{
    // The checks run in this order and the first one that fails is reported.
    if (id.trimmed().isEmpty())
        return QStringLiteral("Patient-ID saknas.");
    if (id.contains(u'/') || id.contains(u'\\'))
        return QStringLiteral("Patient-ID:t \"%1\" innehåller ett katalogtecken (/ eller \\).").arg(id);
    if (id.contains(u':'))
        return QStringLiteral("Patient-ID:t \"%1\" innehåller ett kolon (enhetsbeteckning).").arg(id);
    // Windows drops trailing dots and blanks, so a name of only those would be the root.
    static const QRegularExpression dotsAndBlanks(QStringLiteral("^[. ]+$"));
    // ".", ".." or " . " would name the root itself or its parent.
    if (dotsAndBlanks.match(id).hasMatch())
        return QStringLiteral("Patient-ID:t \"%1\" pekar inte på en egen katalog.").arg(id);
    if (hasControlCharacter(id))
        return QStringLiteral("Patient-ID:t innehåller styrtecken.");
    return {};
}

StoreObject::StoreObject(ImageStore* store, DicomDataSetPtr dataset, const QString& fnamn)
    : StoreObjectBase(store), m_dataset(std::move(dataset)), m_filename(fnamn)
{
}

QString StoreObject::GetDcmValue(uint16_t groupId, uint16_t itemId)
{
    return m_dataset->GetString2(groupId, itemId);
}

void StoreObject::SetDcmValue(uint16_t groupId, uint16_t itemId, const QString& value, bool overwrite)
{
    m_dataset->AddString2(groupId, itemId, value, overwrite);
}

int32_t StoreObject::GetTagInteger(uint32_t tag)
{
    return m_dataset->TagExists(tag, 0) ? m_dataset->GetInteger(tag) : 0;
}

void StoreObject::GenerateIcon()
{
    // A missing tag reads as 0 through GetTagInteger.
    const int32_t rows = GetTagInteger(combinedTag(0x0028, 0x0010));
    const int32_t columns = GetTagInteger(combinedTag(0x0028, 0x0011));
    // For 1700 columns and 1200 rows, scale is 10 and the icon is 170 by 120; zero columns throw,
    // with a text that tells 0/0 apart from n/0.
    const double scale = double(columns) / 170.0;
    if (scale == 0.0)
        throw std::runtime_error(rows == 0 ? "Invalid floating point operation" : "Floating point division by zero");
    // Rounded to the nearest, ties to even (the default rounding mode).
    const double height = std::nearbyint(double(rows) / scale);
    // The clamp keeps the value within int32_t's range before the conversion.
    m_dataset->CreateIcon(170, int32_t(std::clamp(height, -1.0, 1.0e9)), 1);
}

QString StoreObject::directoryTarget(const DicomDirectoryStore& store, QString& folder)
{
    QString dir = store.dicomdirkatalog;
    // Backslash is the stored-path separator, so folder always ends in "...\id\".
    if (!dir.endsWith(u'\\') && !dir.endsWith(u'/'))
        dir += u'\\';
    const QString read = GetDcmValue(0x0010, 0x0020);
    const QString id = normalisePatientId(read, store.PatientIdType, true);
    // The normalised ID is written back, so the object carries the same ID its folder is named by.
    if (id != read)
        SetDcmValue(0x0010, 0x0020, id, true);

    folder = dir + id + u'\\';
    // Checked after folder is built so that the message can name it.
    if (store.dicomdirkatalog.trimmed().isEmpty())
        throw DirectoryError(folder, QStringLiteral("Ingen DICOM-katalog är angiven för arkivet."));
    const QString problem = patientFolderProblem(id);
    if (!problem.isEmpty())
        throw DirectoryError(folder, problem);

    // The separator belongs to the test: an ID that begins another patient's folder name
    // ("1234" in "...\12345\") must not count as that folder.
    if (!m_filename.contains(folder))
        m_filename = folder + fileNamePart(m_filename);

    // Whatever the stored name says, the file must end up inside the patient's folder.
    const QString root = QDir::cleanPath(QDir(fileSystemPath(dir)).absolutePath());
    // Both sides are cleaned, absolute and "/"-separated, so ".." in a stored name cannot escape:
    // with root "/data/dicom" and ID "123" the target must start with "/data/dicom/123/".
    const QString patientFolder = root + u'/' + id;
    const QString target = QDir::cleanPath(QFileInfo(fileSystemPath(m_filename)).absoluteFilePath());
    const QString name = QFileInfo(target).fileName();
    // An empty name would mean the target is the folder itself.
    if (!target.startsWith(patientFolder + u'/') || name.isEmpty() || hasControlCharacter(name))
        throw DirectoryError(folder, QStringLiteral("Filnamnet \"%1\" ligger inte i patientens katalog.").arg(m_filename));
    // An unknown transfer-syntax code falls back to explicit little endian before anything is
    // encoded.
    if (FPD_TransferSyntax > uint32_t(TransferSyntaxCode::Max))
        FPD_TransferSyntax = TransferSyntaxCode::ExplicitLittleEndian;
    return target;
}

void StoreObject::putServerPatientId(const DicomServerStore& store)
{
    // Servers get the ID untrimmed (trim = false).
    SetDcmValue(0x0010, 0x0020, normalisePatientId(GetDcmValue(0x0010, 0x0020), store.PatientIdType, false), true);
}

void StoreObject::iconAsPrepared()
{
    // Without Prepare the icon is made now. After Prepare a made icon is already in the data set,
    // and only a recorded failure is left to throw.
    if (!m_prepared)
        GenerateIcon();
    else if (m_iconFailure)
        std::rethrow_exception(m_iconFailure);
}

void StoreObject::Prepare()
{
    // Everything is reset first, so nothing from an earlier Prepare survives. An early return
    // leaves m_prepared false, and Store then does all the work itself.
    m_prepared = false;
    m_iconFailure = m_encodeFailure = nullptr;
    m_encoded = EncodedFile();
    QString target, folder;
    if (const auto* directory = dynamic_cast<const DicomDirectoryStore*>(m_store)) {
        try {
            target = directoryTarget(*directory, folder);
        } catch (const std::exception&) {
            return; // Store meets the same refusal first and reports it
        }
    } else if (const auto* server = dynamic_cast<const DicomServerStore*>(m_store)) {
        putServerPatientId(*server);
    } else {
        // For any other store type nothing is prepared; Store returns false for it.
        return;
    }
    try {
        GenerateIcon();
    } catch (...) {
        m_iconFailure = std::current_exception();
    }
    // Bytes are encoded only for a directory, and only after the icon succeeded, because the icon
    // is part of the file.
    if (!target.isEmpty() && !m_iconFailure) {
        try {
            m_encoded = m_dataset->EncodeFile(target, int32_t(FPD_TransferSyntax));
            // The file's bytes hold the pixels now; until the store writes them the object
            // needs only its attributes.
            m_dataset->DeleteTag(combinedTag(0x7FE0, 0x0010));
        } catch (...) {
            m_encodeFailure = std::current_exception();
        }
    }
    // Set even when the icon or the encoding failed; Store rethrows those recorded failures.
    m_prepared = true;
}

void StoreObject::storeInDirectory(const DicomDirectoryStore& store)
{
    QString folder;
    const QString target = directoryTarget(store, folder);
    iconAsPrepared();

    // makeFolderPath reports errno in error. isDiskFull chooses the fault, and an error of 0 gives
    // a message without a reason.
    if (int error = 0; !makeFolderPath(QFileInfo(target).absolutePath(), error)) {
        throw DirectoryError(folder, error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QString(),
                             isDiskFull(error) ? StoreFault::DiskFull : StoreFault::None);
    }
    // An unprepared object writes its data set directly.
    if (!m_prepared) {
        m_dataset->SaveToFile(target, int32_t(FPD_TransferSyntax));
        return;
    }
    // The encoding failure surfaces only after the ID, icon and folder checks, at the point where
    // SaveToFile would fail on the unprepared path.
    if (m_encodeFailure)
        std::rethrow_exception(m_encodeFailure);
    SaveEncodedFile(target, m_encoded);
    m_encoded = EncodedFile(); // written: the memory is free for the next pictures
}

void StoreObject::sendToServer(const DicomServerStore& store)
{
    // After Prepare the server-style ID is already in place.
    if (!m_prepared)
        putServerPatientId(store);
    iconAsPrepared();
    m_dataset->setStoreTimeouts({store.connectTimeout, store.associationTimeout, store.dimseTimeout});
    m_dataset->CStore(store.localAe, store.remoteAe, store.peer, store.port, int32_t(FPD_TransferSyntax));
}

bool StoreObject::Store(QString& errorres, StoreFault* fault)
{
    QString failure;
    // The fault is left as the caller set it when it is null or when the exception is not a
    // DicomError.
    const auto faultOf = [fault](const std::exception& e) {
        if (const auto* dicom = dynamic_cast<const DicomError*>(&e); dicom && fault)
            *fault = dicom->fault();
    };
    if (const auto* directory = dynamic_cast<const DicomDirectoryStore*>(m_store)) {
        try {
            storeInDirectory(*directory);
            return true;
        } catch (const std::exception& e) {
            failure = QStringLiteral("Det gick inte att spara bilden!\r\r") + errorText(e);
            faultOf(e);
        }
    } else if (const auto* server = dynamic_cast<const DicomServerStore*>(m_store)) {
        try {
            sendToServer(*server);
            return true;
        } catch (const std::exception& e) {
            failure = QStringLiteral("Error in Store: ") + errorText(e);
            faultOf(e);
        }
    } else {
        // No failure text is given for other store types; errorres stays unchanged.
        return false;
    }
    errorres = failure;
    return false;
}

} // namespace b2d
