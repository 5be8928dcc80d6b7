#pragma once

#include "stores/ImageStore.h"

namespace b2d {

class Settings;
class Query;

// Brings the store list up to date with the tables DICOMSERVERS and DICOMDIRS, read through
// RunQuery on the connection of sharedQuery: rows with a new name and number get a store
// (servers only when AUTOCONNECT, INCLUDEINMOVE or DOSTORE holds "T"), matching stores are
// refreshed, and no store is ever removed. A failure stops the load and is thrown (Error, with
// the last server read named); the rows before it keep their effect.
void LoadImageStores(ImageStoreList& stores, const Query& sharedQuery, const Settings& settings);

// Rebuilds the store list from the database and returns the store numbered storeNumber,
// or nothing (the current store is then kept by the caller).
ImageStore* selectImageStore(int storeNumber, ImageStoreList& stores, const Query& sharedQuery,
                             const Settings& settings);

} // namespace b2d
