#include "stores/ImageStores.h"

#include "common/Error.h"
#include "common/Settings.h"
#include "db/DatabaseError.h"
#include "db/SharedQuery.h"
#include "db/Database.h"

#include <QLocale>

namespace b2d {

namespace {

const QString DicomSettings = QStringLiteral("DICOMSettings");

// A field's text as a whole number; 0 when it is not one.
int textAsInteger(const QVariant& value)
{
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? number : 0;
}

bool holdsT(const QVariant& value)
{
    return value.toString().trimmed() == QLatin1String("T");
}

// The first store whose name (upper-cased in the user's locale) and number match the row's.
ImageStore* findStore(const ImageStoreList& stores, const QString& name, int32_t number)
{
    const QLocale locale;
    const QString upperName = locale.toUpper(name);
    for (int i = 0; i < stores.Count(); ++i) {
        ImageStore* store = stores.Item(i);
        if (store->uniktnr == number && locale.toUpper(store->servernamn) == upperName)
            return store;
    }
    return nullptr;
}

// Reads the named columns of the current row: a column the table lacks fails the load.
void readColumns(const Query& query, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        query.FieldByName(QLatin1String(name));
}

// A server row gets a store when any of its connect, move or store flags is set.
bool isWanted(const Query& query)
{
    return holdsT(query.FieldByName(QStringLiteral("AUTOCONNECT"))) || holdsT(query.FieldByName(QStringLiteral("INCLUDEINMOVE")))
           || holdsT(query.FieldByName(QStringLiteral("DOSTORE")));
}

// The store of that name and number, added when missing and wanted; nothing when missing and
// not wanted, or when the existing store is of the other kind.
template <typename Kind>
Kind* storeFor(ImageStoreList& stores, const QString& name, int32_t number, bool wanted)
{
    ImageStore* store = findStore(stores, name, number);
    if (!store) {
        if (!wanted)
            return nullptr;
        store = stores.Add(std::make_unique<Kind>());
    }
    return dynamic_cast<Kind*>(store);
}

// A time-out setting in seconds (1 to 3600); the default stays when it is missing or no such number.
void readTimeout(const Settings& settings, const QString& name, int& seconds)
{
    bool ok = false;
    const int value = settings.ReadSetting(DicomSettings, name).trimmed().toInt(&ok);
    if (ok && value >= 1 && value <= 3600)
        seconds = value;
}

void loadServers(ImageStoreList& stores, Query& query, const Settings& settings, QString& lastServer)
{
    const bool hasIdType = query.FindField(QStringLiteral("PATIENTIDTYPE"));
    for (query.First(); !query.Eof(); query.Next()) {
        const QString name = query.FieldByName(QStringLiteral("SERVERNAMN")).toString();
        const int32_t number = query.FieldByName(QStringLiteral("LOPNR")).toInt();
        const bool wanted = isWanted(query);
        readColumns(query, {"FARG", "REMOTEAE", "SERVERADDRESS", "SERVERPORT", "GETONLYTHUMBS", "IFMAXMOVE",
                            "IFNOTHUMBGETIMAGE", "MAXMOVEITEMS", "TAG_QUERYLEVEL", "GETOBJEKTAS"});
        bool portIsNumber = false;
        settings.ReadSetting(DicomSettings, QStringLiteral("DICOMLocalPort-") + name).trimmed().toInt(&portIsNumber);
        if (!portIsNumber)
            readColumns(query, {"LOCALPORT"});

        auto* server = storeFor<DicomServerStore>(stores, name, number, wanted);
        if (!server)
            continue;
        server->servernamn = name;
        server->uniktnr = number;
        server->localAe = settings.ReadSetting(DicomSettings, QStringLiteral("DICOMLocalAE-") + name);
        if (server->localAe == QLatin1String("ERROR"))
            server->localAe = settings.ReadSetting(DicomSettings, QStringLiteral("DICOMLocalAE"));
        server->remoteAe = query.FieldByName(QStringLiteral("REMOTEAE")).toString();
        server->peer = query.FieldByName(QStringLiteral("SERVERADDRESS")).toString();
        server->port = query.FieldByName(QStringLiteral("SERVERPORT")).toInt();
        readTimeout(settings, QStringLiteral("DICOMConnectTimeout"), server->connectTimeout);
        readTimeout(settings, QStringLiteral("DICOMAssociationTimeout"), server->associationTimeout);
        readTimeout(settings, QStringLiteral("DICOMDimseTimeout"), server->dimseTimeout);
        int idType = hasIdType ? textAsInteger(query.FieldByName(QStringLiteral("PATIENTIDTYPE"))) : 0;
        if (idType >= 5)
            idType -= 5;
        server->PatientIdType = uint8_t(idType);
        lastServer = name;
    }
}

void loadDirectories(ImageStoreList& stores, Query& query)
{
    const bool hasIdType = query.FindField(QStringLiteral("PATIENTIDTYPE"));
    const bool hasSubdirsStyle = query.FindField(QStringLiteral("SUBDIRSSTYLE"));
    for (query.First(); !query.Eof(); query.Next()) {
        const QString name = query.FieldByName(QStringLiteral("SERVERNAMN")).toString();
        const int32_t number = query.FieldByName(QStringLiteral("LOPNR")).toInt();
        const bool wanted = isWanted(query);
        readColumns(query, {"FARG", "DICOMDIR", "GETONLYTHUMBS", "IFNOTHUMBGETIMAGE", "INCLUDEINBILDGRUPPERING"});
        if (!hasSubdirsStyle || query.FieldByName(QStringLiteral("SUBDIRSSTYLE")).toString().isEmpty())
            readColumns(query, {"PATIENTIDSUBDIRS"});

        auto* directory = storeFor<DicomDirectoryStore>(stores, name, number, wanted);
        if (!directory)
            continue;
        directory->servernamn = name;
        directory->uniktnr = number;
        QString root = query.FieldByName(QStringLiteral("DICOMDIR")).toString();
        // A folder written with forward slashes counts as ending in a separator too. A missing
        // folder stays empty: a separator alone would name the file system's root.
        if (!root.trimmed().isEmpty() && !root.endsWith(u'\\') && !root.endsWith(u'/'))
            root += u'\\';
        directory->dicomdirkatalog = root;
        directory->PatientIdType = uint8_t(hasIdType ? textAsInteger(query.FieldByName(QStringLiteral("PATIENTIDTYPE"))) : 0);
    }
}

} // namespace

void LoadImageStores(ImageStoreList& stores, const Query& sharedQuery, const Settings& settings)
{
    std::unique_ptr<Query> servers = RunQuery(sharedQuery, QStringLiteral("SELECT * FROM DICOMSERVERS ORDER BY SORTIX, LOPNR"));
    QString lastServer;
    try {
        if (!servers->IsEmpty())
            loadServers(stores, *servers, settings, lastServer);
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("An error occurred while connecting to DICOM-server ") + lastServer
                    + QStringLiteral("!\r\r") + errorText(e));
    }
    servers.reset();

    std::unique_ptr<Query> directories = RunQuery(sharedQuery, QStringLiteral("SELECT * FROM DICOMDIRS ORDER BY SORTIX, LOPNR"));
    try {
        if (!directories->IsEmpty())
            loadDirectories(stores, *directories);
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("An error occurred while connecting to DICOM-server ") + lastServer
                    + QStringLiteral("!\r\r") + errorText(e));
    }
}

ImageStore* selectImageStore(int storeNumber, ImageStoreList& stores, const Query& sharedQuery, const Settings& settings)
{
    LoadImageStores(stores, sharedQuery, settings);
    for (int i = 0; i < stores.Count(); ++i)
        if (stores.Item(i)->uniktnr == storeNumber)
            return stores.Item(i);
    return nullptr;
}

} // namespace b2d
