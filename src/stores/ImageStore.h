#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace b2d {

// How patient IDs are written into the objects of a store. Other values are kept as read and
// mean "no change".
enum PatientIdStyle : uint8_t {
    pidMedBindestreck = 0,  // with hyphen: YYYYMMDD-NNNN
    pidUtanBindestreck = 1, // without hyphen
    pidBoth = 2,
};

// One configured image store. A new store has every field zero or empty.
class ImageStore {
public:
    virtual ~ImageStore() = default;

    QString servernamn;
    int32_t uniktnr = 0;
    uint8_t PatientIdType = pidMedBindestreck;
};

// A DICOM server reached with C-STORE.
class DicomServerStore : public ImageStore {
public:
    QString localAe;  // calling AE title
    QString remoteAe; // called AE title
    QString peer;     // host name or address
    int32_t port = 0;
    // Seconds to wait for the connection, the answer to the association request and each
    // answer within it. Short enough that a silent server stops a run within minutes
    // (the run stops after a few pictures failing the same way).
    int connectTimeout = 15;
    int associationTimeout = 30;
    int dimseTimeout = 60;
};

// A DICOM directory: one folder per patient ID under the root folder.
class DicomDirectoryStore : public ImageStore {
public:
    QString dicomdirkatalog; // root folder, ending in a backslash
};

// The process's store list: an ordered list that owns its stores. Stores are only ever
// added, so an index and a pointer stay valid for the life of the list.
class ImageStoreList : public ImageStore {
public:
    int Count() const { return static_cast<int>(m_stores.size()); }
    ImageStore* Item(int index) const { return m_stores.at(size_t(index)).get(); }
    ImageStore* Add(std::unique_ptr<ImageStore> store)
    {
        m_stores.push_back(std::move(store));
        return m_stores.back().get();
    }

private:
    std::vector<std::unique_ptr<ImageStore>> m_stores;
};

} // namespace b2d
