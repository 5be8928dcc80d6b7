#pragma once

#include "dicom/DicomDataSetInterface.h"

#include <exception>

#include <QString>

#include <cstdint>

namespace b2d {

class DicomDirectoryStore;
class DicomServerStore;
class ImageStore;

class StoreObjectRoot {
public:
    virtual ~StoreObjectRoot() = default;
};

// An image on its way into its image store (referenced, not owned).
class StoreObjectBase : public StoreObjectRoot {
public:
    explicit StoreObjectBase(ImageStore* store) : m_store(store) {}
    virtual QString GetDcmValue(uint16_t groupId, uint16_t itemId) = 0;
    // Puts the image into its store. On failure returns false with the failure text in
    // errorres, and tells in fault (when given) whether the store itself fails; never throws.
    virtual bool Store(QString& errorres, StoreFault* fault = nullptr) = 0;

protected:
    ImageStore* m_store;
};

// One DICOM object on its way into a DICOM directory (a file in the patient's folder) or a
// DICOM server (C-STORE).
class StoreObject : public StoreObjectBase {
public:
    StoreObject(ImageStore* store, DicomDataSetPtr dataset, const QString& fnamn);
    StoreObject(const StoreObject&) = delete;
    StoreObject& operator=(const StoreObject&) = delete;

    const DicomDataSetPtr& DataSet() const { return m_dataset; }
    void setDataSet(DicomDataSetPtr dataset) { m_dataset = std::move(dataset); }
    const QString& Filename() const { return m_filename; }
    void setFilename(const QString& filename) { m_filename = filename; }
    uint32_t CompressionType() const { return FPD_TransferSyntax; }
    void setCompressionType(uint32_t code) { FPD_TransferSyntax = code; }

    QString GetDcmValue(uint16_t groupId, uint16_t itemId) override;
    void SetDcmValue(uint16_t groupId, uint16_t itemId, const QString& value, bool overwrite);
    // An icon 170 pixels wide with the picture's proportions.
    void GenerateIcon();
    // Does beforehand what Store does to the data set alone: the patient ID in the store's
    // style, the icon and, for a directory, the file's bytes. It touches neither the file system
    // nor the network, so it may run on another thread than Store (never at the same time);
    // its failures are reported by Store, in the order Store would meet them.
    void Prepare();
    bool Store(QString& errorres, StoreFault* fault = nullptr) override;

private:
    int32_t GetTagInteger(uint32_t tag);
    // Puts the patient ID into the store's style and returns the file's path in the patient's
    // folder (folder: that folder as the messages name it); throws when the ID or the name
    // cannot make such a path.
    QString directoryTarget(const DicomDirectoryStore& store, QString& folder);
    // The patient ID in a DICOM server's style.
    void putServerPatientId(const DicomServerStore& store);
    // The icon: made now, or as Prepare made it (its failure thrown here, in Store's order).
    void iconAsPrepared();
    void storeInDirectory(const DicomDirectoryStore& store);
    void sendToServer(const DicomServerStore& store);

    DicomDataSetPtr m_dataset;
    QString m_filename;
    uint32_t FPD_TransferSyntax = TransferSyntaxCode::Deflated;

    // What Prepare did: the icon (or why it failed) and, for a directory, the file's bytes
    // (or why they could not be made).
    bool m_prepared = false;
    std::exception_ptr m_iconFailure;
    std::exception_ptr m_encodeFailure;
    EncodedFile m_encoded;
};

// The patient ID in a store's style: with hyphen (type 0) puts "-" before the last four
// characters of an ID without one that is longer than four; types 1 and 2 strip separator
// characters and, when trim is set, surrounding blanks; other types keep the ID.
QString normalisePatientId(const QString& id, uint8_t patientIdType, bool trim);

// Why a patient ID cannot be a folder name under a store's root (it could leave the root, or
// is empty); empty when it can.
QString patientFolderProblem(const QString& id);

} // namespace b2d
