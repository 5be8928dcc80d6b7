/*
 * Builds a complete demo practice in a folder: an SQLite database filled with fixed practice
 * settings and patients, picture files copied from the program's resources, a UTF-16 data-link
 * file pointing at the database, and an empty DICOM directory. createDemoPractice builds
 * everything in a temporary stage folder next to the target. buildPractice writes all rows through
 * DemoDb inside one transaction, and PatientWriter draws every open value from a fixed-seed
 * generator, so each run gives the same practice. The four finished parts are then moved into the
 * target, replacing earlier ones. Paths stored in the database already name the final folder, not
 * the stage.
 */
#include "demo/DemoPractice.h"

#include "db/StoredLoginCipher.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QVariant>

#include <sqlite3.h>

#include <random>
#include <vector>

// Called before each resource read or copy, so the resources are registered whichever entry point
// runs first.
static void initDemoResources()
{
    // The resources live in a static library: make sure they are linked and registered.
    Q_INIT_RESOURCE(demo_practice);
}

namespace b2d {

namespace {

// These are the only four names createDemoPractice writes in the target folder; anything else
// there is left as it is.
const QString databaseName = QStringLiteral("praktik.db");
const QString dataLinkName = QStringLiteral("praktik.udl");
const QString picturesName = QStringLiteral("Bilder");
const QString dicomDirName = QStringLiteral("DicomDir");

// Reads a whole resource as UTF-8 text. A missing resource becomes a DemoPracticeError that names
// its path.
QString readResource(const QString& path)
{
    initDemoResources();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw DemoPracticeError(QStringLiteral("Resursen %1 saknas i programmet.").arg(path));
    return QString::fromUtf8(f.readAll());
}

// A thin owner of one SQLite connection for writing the demo; failures carry SQLite's text.
class DemoDb {
public:
    // Opens the file for reading and writing, creating it if needed. On failure it throws with
    // SQLite's message for the handle.
    explicit DemoDb(const QString& file)
    {
        // SQLite takes file names in UTF-8 on every system (not in Windows' local code page).
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK)
            fail(QStringLiteral("Kunde inte skapa databasen %1").arg(file));
    }
    // First finalizes any statement left by an insert that threw between prepare and finalize,
    // then closes the connection; SQLite accepts null for both calls.
    ~DemoDb()
    {
        sqlite3_finalize(m_stmt);
        sqlite3_close(m_db);
    }
    // Not copyable, since two owners would finalize and close the same handles.
    DemoDb(const DemoDb&) = delete;
    DemoDb& operator=(const DemoDb&) = delete;

    // Runs SQL text that may hold several statements, such as the whole schema, BEGIN, COMMIT or
    // an UPDATE. SQLite's error text is copied into a QString before it is freed.
    void script(const QString& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString text = QString::fromUtf8(error ? error : "");
            sqlite3_free(error);
            throw DemoPracticeError(QStringLiteral("Fel i demodatabasen: ") + text);
        }
    }

    // Inserts one row; values may be null QVariants.
    void insert(const char* table, std::initializer_list<const char*> columns, std::initializer_list<QVariant> values)
    {
        // Builds one ? mark per column. For example, table KLINIK with columns KLINIKNR and KLINIK
        // gives INSERT INTO KLINIK (KLINIKNR, KLINIK) VALUES (?, ?). Values bind to the marks in
        // order, so their count and order must match the columns.
        QString sql = QStringLiteral("INSERT INTO %1 (").arg(QLatin1String(table));
        QString marks;
        bool first = true;
        for (const char* c : columns) {
            sql += (first ? QString() : QStringLiteral(", ")) + QLatin1String(c);
            marks += first ? QStringLiteral("?") : QStringLiteral(", ?");
            first = false;
        }
        sql += QStringLiteral(") VALUES (") + marks + u')';
        sqlite3_stmt* stmt = nullptr;
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, utf8.constData(), -1, &stmt, nullptr) != SQLITE_OK)
            fail(sql);
        // Kept in the member so the destructor finalizes the statement if binding or stepping
        // throws.
        m_stmt = stmt;
        int i = 1;
        for (const QVariant& v : values) {
            int rc;
            // A null QVariant binds NULL, and Int or LongLong binds a 64-bit integer. Double binds
            // a real, and any other type binds its toString text.
            if (v.isNull())
                rc = sqlite3_bind_null(stmt, i);
            else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
                rc = sqlite3_bind_int64(stmt, i, v.toLongLong());
            else if (v.typeId() == QMetaType::Double)
                rc = sqlite3_bind_double(stmt, i, v.toDouble());
            else {
                // SQLITE_TRANSIENT makes SQLite take its own copy, because text is destroyed at
                // the end of this block, before the step runs.
                const QByteArray text = v.toString().toUtf8();
                rc = sqlite3_bind_text(stmt, i, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK)
                fail(sql);
            // SQLite numbers its parameters from 1.
            ++i;
        }
        // A successful insert finishes in one step with SQLITE_DONE. A constraint violation or any
        // other error throws here.
        if (sqlite3_step(stmt) != SQLITE_DONE)
            fail(sql);
        sqlite3_finalize(stmt);
        m_stmt = nullptr;
    }

private:
    // The exception text holds what (usually the SQL) and the connection's latest SQLite error
    // message.
    [[noreturn]] void fail(const QString& what)
    {
        throw DemoPracticeError(QStringLiteral("Fel i demodatabasen (%1): %2")
                                    .arg(what, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "")));
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// Seconds are always 00. For example, the orphan pictures' QDate(2012, 5, 4) with 9 and 2 gives
// 2012-05-04 09:02:00. The defaults give midnight.
QString dateTimeText(const QDate& d, int hour = 0, int minute = 0)
{
    return QStringLiteral("%1 %2:%3:00")
        .arg(d.toString(QStringLiteral("yyyy-MM-dd")))
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'));
}

// Swedish personal number YYYYMMDD-NNNC with a valid check digit; the third digit of NNN is
// odd for men and even for women.
QString personalNumber(const QDate& birth, int serial, bool male)
{
    // Only the last three digits of serial are used. If the parity of the last digit does not
    // match male, that digit is stepped up by one, with 9 wrapping to 0. For example, serial 123
    // for a woman becomes 124.
    int n = serial % 1000;
    if (((n % 10) % 2 == 1) != male)
        n = (n / 10) * 10 + ((n % 10 + 1) % 10);
    const QString digits = birth.toString(QStringLiteral("yyMMdd")) + QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
    // The check digit is computed over the nine digits yyMMdd plus NNN. Weights 2, 1, 2, … run
    // from the left, and the digits of each product are summed. For example, 850307123 gives
    // 7+5+0+3+0+7+2+2+6 = 32, so the check is (10 - 2) % 10 = 8 and the result ends in -1238.
    int sum = 0;
    for (int i = 0; i < digits.size(); ++i) {
        int v = digits.at(i).digitValue() * (i % 2 == 0 ? 2 : 1);
        sum += v / 10 + v % 10;
    }
    const int check = (10 - sum % 10) % 10;
    return birth.toString(QStringLiteral("yyyyMMdd")) + u'-' + QStringLiteral("%1%2").arg(n, 3, 10, QLatin1Char('0')).arg(check);
}

// One resource picture and how its copies are filed. category is a KATNR, tab is an archive tab
// number counted from 1, and catalog is a BILDKATALOG number counted from 1, so its folder is
// catalogFolders[catalog - 1].
struct Asset {
    const char* file;  // in the resources, under :/demo/pictures/
    int category;
    int tab;
    int catalog;
    const char* kind;  // part of the picture's file name
};

// One asset per picture format the program reads; every one is used several times.
const Asset assets[] = {
    {"foto_a.jpg", 10, 1, 1, "intraoral"},   {"foto_b.jpeg", 11, 1, 1, "extraoral"},
    {"foto_c.tmb", 10, 1, 1, "miniatyr"},    {"foto_d.jp2", 10, 1, 1, "intraoral"},
    {"foto_e.pcd", 11, 5, 4, "photocd"},     {"rtg_a.png", 13, 2, 2, "panorama"},
    {"rtg_b.bmp", 12, 2, 2, "intraoral-rtg"}, {"rtg_c.j2k", 17, 2, 2, "bitewing"},
    {"scan_a.tif", 14, 5, 1, "modell"},      {"scan_b.tiff", 11, 5, 1, "skanning"},
    {"dok_a.gif", 15, 4, 3, "remiss"},       {"dok_b.tga", 16, 4, 3, "ovrigt"},
    {"dok_c.pcx", 15, 3, 3, "status"},       {"dok_d.wmf", 15, 4, 3, "skiss"},
};

// Fixed personal data for one patient. The patient at index i in patients gets number 1001 + i,
// and the birth day and serial are drawn from the generator.
struct Patient {
    const char* first;
    const char* last;
    bool male;
    const char* street;
    const char* town;
};

const Patient patients[] = {
    {"Anna", "Andersson", false, "Storgatan 12", "Uppsala"},
    {"Erik", "Johansson", true, "Kungsgatan 4", "Västerås"},
    {"Maria", "Karlsson", false, "Björkvägen 7", "Örebro"},
    {"Lars", "Nilsson", true, "Ängsvägen 23", "Uppsala"},
    {"Karin", "Eriksson", false, "Skolgatan 2", "Enköping"},
    {"Per", "Larsson", true, "Åsgatan 15", "Sala"},
    {"Eva", "Olsson", false, "Parkvägen 9", "Uppsala"},
    {"Nils", "Persson", true, "Bergsgatan 31", "Knivsta"},
    {"Kristina", "Svensson", false, "Ringvägen 5", "Uppsala"},
    {"Johan", "Gustafsson", true, "Sjövägen 18", "Östhammar"},
    {"Ingrid", "Pettersson", false, "Tallstigen 3", "Tierp"},
    {"Anders", "Jonsson", true, "Granvägen 44", "Uppsala"},
    {"Birgitta", "Jansson", false, "Torget 1", "Heby"},
    {"Mikael", "Hansson", true, "Lövängsgatan 8", "Uppsala"},
    {"Sara", "Bengtsson", false, "Vallgatan 27", "Enköping"},
    {"Olof", "Jönsson", true, "Kyrkvägen 6", "Älvkarleby"},
    {"Elin", "Lindberg", false, "Sveavägen 13", "Uppsala"},
    {"Gustav", "Jakobsson", true, "Strandvägen 21", "Norrtälje"},
    {"Ulla", "Magnusson", false, "Hagagatan 10", "Uppsala"},
    {"Björn", "Lindström", true, "Malmvägen 2", "Sala"},
    {"Linnéa", "Olofsson", false, "Rosengatan 16", "Uppsala"},
    {"Åke", "Lindqvist", true, "Ekbacken 5", "Knivsta"},
    {"Sofia", "Lindgren", false, "Norra vägen 30", "Uppsala"},
    {"Hans", "Axelsson", true, "Södra gatan 11", "Tierp"},
    {"Märta", "Bergström", false, "Prästgårdsvägen 4", "Östhammar"},
};

// Each special number below selects the patient at index number - 1001. For example, 1003 is index
// 2, and 1025 is index 24, the last of the 25 patients.
constexpr int firstPatientNr = 1001;
constexpr int emptySexPatient = 1007;
constexpr int noBirthDatePatient = 1019;
constexpr int unregisteredPatient = 1025;
constexpr int bigPicturePatient = 1003;
constexpr int missingFilePatient = 1011;
constexpr int orphanPatientNr = 1099; // pictures whose patient is not in KUNDER

// The big picture: 4000 x 3500 colour pixels (42 MB raw), small as a JPEG file.
void writeBigJpeg(const QString& path)
{
    QImage image(4000, 3500, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient background(0, 0, 4000, 3500);
    background.setColorAt(0, QColor(250, 235, 225));
    background.setColorAt(1, QColor(150, 60, 70));
    p.fillRect(image.rect(), background);
    QRadialGradient tooth(2000, 1750, 1200);
    tooth.setColorAt(0, QColor(255, 255, 250));
    tooth.setColorAt(1, QColor(220, 210, 180));
    p.setBrush(tooth);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(2000, 1750), 1100, 1400);
    // The painter must be ended before the image is written, so that all drawing has reached the
    // image.
    p.end();
    // The format is always JPEG, whatever the path's suffix. A failed write throws with the
    // writer's reason.
    QImageWriter writer(path, "jpeg");
    writer.setQuality(70);
    if (!writer.write(image))
        throw DemoPracticeError(QStringLiteral("Kunde inte skriva bilden %1: %2").arg(path, writer.errorString()));
}

void copyResource(const QString& resource, const QString& target)
{
    initDemoResources();
    // QFile::copy does not overwrite an existing file, so any earlier copy is removed first.
    QFile::remove(target);
    if (!QFile::copy(resource, target))
        throw DemoPracticeError(QStringLiteral("Kunde inte skriva bilden %1").arg(target));
    // Sets fixed permissions: the owner can read and write, and group and others can read, so the
    // owner can later replace or remove the copy.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

void writeDataLink(const QString& path, const QString& connectionString)
{
    // Data-link files are UTF-16 (little endian) with a byte-order mark.
    const QString text = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n") +
                         connectionString + QStringLiteral("\r\n");
    // Starts with the byte-order mark FF FE, then writes each UTF-16 code unit low byte first. A
    // character outside the basic plane is already two code units in a QString, so it goes out as
    // its surrogate pair.
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial file.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw DemoPracticeError(QStringLiteral("Kunde inte skriva filen %1").arg(path));
}

// The picture folders, numbered from 1 in PATBILDKATALOG.
const QStringList catalogFolders = {QStringLiteral("Foto"), QStringLiteral("Rontgen"), QStringLiteral("Dokument"),
                                    QStringLiteral("Arkiv 2009")};

// Only category 18 has DELETED set to T, and no asset, picture or setting uses it.
const struct {
    int nr;
    const char* name;
    const char* deleted;
} categories[] = {
    {10, "Intraorala foton", "F"}, {11, "Extraorala foton", "F"}, {12, "Röntgen intraoral", "F"},
    {13, "Panoramaröntgen", "F"},  {14, "Modellskanning", "F"},   {15, "Dokument", "F"},
    {16, "Övrigt", "F"},           {17, "Bitewing", "F"},         {18, "Gammal kategori", "T"},
};

// The archive tabs, numbered from 1.
const char* const tabs[] = {"Foto", "Röntgen", "Status", "Dokument", "Skanning"};

// Written to DICOMSOPCLASSES with LOPNR 1 to 5, in this order.
const struct {
    const char* name;
    const char* uid;
} sopClasses[] = {
    {"Secondary Capture Image Storage", "1.2.840.10008.5.1.4.1.1.7"},
    {"VL Photographic Image Storage", "1.2.840.10008.5.1.4.1.1.77.1.4"},
    {"Digital X-Ray Image Storage - For Presentation", "1.2.840.10008.5.1.4.1.1.1.1"},
    {"Digital Intra-oral X-Ray Image Storage - For Presentation", "1.2.840.10008.5.1.4.1.1.1.3"},
    {"Computed Radiography Image Storage", "1.2.840.10008.5.1.4.1.1.1"},
};

// Category settings, the same for both series with a store. Category 16 ("Övrigt") has
// none on purpose; 12 is grey (ANTAL with 0x80001); 13 is set for tab 2 only; the SOP class
// names differ in letter case from DICOMSOPCLASSES on purpose.
const struct {
    int category;
    // Written as BILDFLIK. The rows holding a null QVariant store NULL there.
    QVariant tab;
    const char* modality;
    const char* sopClass;
    const char* description;
    int antal;
} categorySettings[] = {
    {10, QVariant(), "XC", "VL Photographic Image Storage", "Intraorala foton", 0},
    {11, 1, "XC", "vl photographic image storage", "Extraorala foton", 0},
    {11, 5, "OT", "Secondary Capture Image Storage", "Extraorala skanningar", 0},
    {12, QVariant(), "IO", "Digital Intra-oral X-Ray Image Storage - For Presentation", "Intraoral röntgen", 0x80001},
    {13, 2, "PX", "DIGITAL X-RAY IMAGE STORAGE - FOR PRESENTATION", "Panoramaröntgen", 0},
    {15, QVariant(), "OT", "SECONDARY CAPTURE IMAGE STORAGE", "Dokument", 0},
    {15, 4, "OT", "Secondary Capture Image Storage", "Dokument", 0},
};

// Standard tags: one row per placeholder, fixed values, a tag the system sets itself
// (skipped), one it overrides, and a row that is not a standard tag.
const struct {
    // group goes to GROUPID, element to ITEMID, value to DEFVALUE, and standard (T or F) to
    // STANDARDTAG.
    int group, element;
    const char* value;
    const char* standard;
} standardTags[] = {
    {0x0008, 0x0080, "%KLINIK%", "T"},         {0x0008, 0x0090, "%REMKLINIK%", "T"},
    {0x0010, 0x1001, "%PATIENTNAMN%", "T"},    {0x0010, 0x1040, "%PATIENTADRESS%", "T"},
    {0x0010, 0x2152, "%PATIENTORT%", "T"},     {0x0010, 0x1010, "%PATIENTALDER%", "T"},
    {0x0032, 0x4000, "%CURRENTDATE%", "T"},    {0x0040, 0x0280, "%CURRENTTIME%", "T"},
    {0x0008, 0x1010, "DEMOSTATION", "T"},      {0x0008, 0x1040, "Tandvård", "T"},
    {0x0010, 0x0010, "Ska inte skrivas", "T"}, {0x0008, 0x1030, "Ersätts av studiebeskrivningen", "T"},
    {0x0008, 0x0081, "Används inte", "F"},
};

// Indexed by number minus one. Both tables get KLINIKNR 1 to 3, which PATREG's KLINIK and
// TRKLINIKNR draw from.
const char* const clinics[] = {"Folktandvården Centrum", "Folktandvården Väster", "Specialisttandvården Ortodonti"};
const char* const referrers[] = {"Tandläkarna Norra", "Käkkirurgiska kliniken", "Vårdcentralen Söder"};

// The catalog folders under stage, and their rows naming them under the final folder.
void writeCatalogs(DemoDb& db, const QString& stage, const QString& finalFolder)
{
    // The folders are made under the stage, but the rows name the final folder with a trailing
    // slash, such as <final>/Bilder/Foto/. The folders must exist before PatientWriter copies
    // pictures into them.
    const QString finalPictures = finalFolder + u'/' + picturesName + u'/';
    for (int i = 0; i < catalogFolders.size(); ++i) {
        if (!QDir().mkpath(stage + u'/' + picturesName + u'/' + catalogFolders[i]))
            throw DemoPracticeError(QStringLiteral("Kunde inte skapa katalogen %1").arg(catalogFolders[i]));
        // BILDKATALOG numbers follow catalogFolders from 1, which Asset::catalog and every picture
        // row depend on.
        db.insert("PATBILDKATALOG", {"BILDKATALOG", "BILDKATDIR"}, {i + 1, finalPictures + catalogFolders[i] + u'/'});
    }
}

void writeCategories(DemoDb& db)
{
    for (const auto& c : categories)
        db.insert("PATBILDKATEGORI", {"KATNR", "KATEGORI", "DELETED"},
                  {c.nr, QString::fromUtf8(c.name), QString::fromUtf8(c.deleted)});
}

// The archive tabs and the one journal type, kept as field counters.
void writeTabs(DemoDb& db)
{
    // COUNTER is the tab number, 1 to 5 in the order of tabs, which Asset::tab and the category
    // settings refer to.
    for (int i = 0; i < 5; ++i)
        db.insert("FIELDCOUNTERS", {"TABLENAME", "FIELDNAME", "COUNTER"},
                  {QStringLiteral("arkivflikar"), QString::fromUtf8(tabs[i]), i + 1});
    db.insert("FIELDCOUNTERS", {"TABLENAME", "FIELDNAME", "COUNTER"},
              {QStringLiteral("journaltyper"), QStringLiteral("Anteckning"), 1});
}

// The practice's own database login, enciphered as the practice system stores it.
void writePracticeLogin(DemoDb& db)
{
    // Both the user name and the password are enciphered with the key compiled into this build, so
    // a program holding the same key can decipher them.
    const StoredLoginCipher cipher(StoredLoginCipher::installationKey());
    db.insert("VELTARONUSER", {"VTUSERNAME", "VTPASSWORD"},
              {cipher.encipher(demoLogin().first), cipher.encipher(demoLogin().second)});
}

void writeSopClasses(DemoDb& db)
{
    for (int i = 0; i < 5; ++i)
        db.insert("DICOMSOPCLASSES", {"LOPNR", "SOPCLASSNAME", "SOPCLASSUID"},
                  {i + 1, QString::fromUtf8(sopClasses[i].name), QString::fromUtf8(sopClasses[i].uid)});
}

// Stores: a DICOM server on this machine, an old one, and a DICOM directory inside the demo
// folder. Their numbers differ, since a picture series names its store by number alone.
void writeStores(DemoDb& db, const QString& finalFolder)
{
    // The active server is store 1, which series 2 names.
    db.insert("DICOMSERVERS",
              {"LOPNR", "SERVERNAMN", "SORTIX", "AUTOCONNECT", "INCLUDEINMOVE", "DOSTORE", "FARG", "REMOTEAE",
               "SERVERADDRESS", "SERVERPORT", "LOCALPORT", "GETONLYTHUMBS", "IFMAXMOVE", "IFNOTHUMBGETIMAGE",
               "MAXMOVEITEMS", "TAG_QUERYLEVEL", "GETOBJEKTAS", "PATIENTIDTYPE"},
              {1, QStringLiteral("PACS"), 1, QStringLiteral("T"), QStringLiteral("F"), QStringLiteral("T"), 32768,
               QStringLiteral("PACS"), QStringLiteral("127.0.0.1"), 11112, 11113, QStringLiteral("F"),
               QStringLiteral("F"), QStringLiteral("T"), 100, QStringLiteral("STUDY"), 0, QStringLiteral("5")});
    // Store 3 is not named by any series, and its LOCALPORT is NULL.
    db.insert("DICOMSERVERS",
              {"LOPNR", "SERVERNAMN", "SORTIX", "AUTOCONNECT", "INCLUDEINMOVE", "DOSTORE", "FARG", "REMOTEAE",
               "SERVERADDRESS", "SERVERPORT", "LOCALPORT", "GETONLYTHUMBS", "IFMAXMOVE", "IFNOTHUMBGETIMAGE",
               "MAXMOVEITEMS", "TAG_QUERYLEVEL", "GETOBJEKTAS", "PATIENTIDTYPE"},
              {3, QStringLiteral("Gammal server"), 2, QStringLiteral("F"), QStringLiteral("F"), QStringLiteral("F"), 0,
               QStringLiteral("OLDPACS"), QStringLiteral("127.0.0.1"), 104, QVariant(), QStringLiteral("F"),
               QStringLiteral("F"), QStringLiteral("F"), 0, QStringLiteral("STUDY"), 0, QStringLiteral("0")});
    // Store 2 points at DicomDir/ under the final folder, with a trailing slash.
    // createDemoPractice creates that folder empty.
    db.insert("DICOMDIRS",
              {"LOPNR", "SERVERNAMN", "SORTIX", "FARG", "AUTOCONNECT", "DICOMDIR", "GETONLYTHUMBS",
               "IFNOTHUMBGETIMAGE", "INCLUDEINBILDGRUPPERING", "INCLUDEINMOVE", "DOSTORE", "PATIENTIDSUBDIRS",
               "SUBDIRSSTYLE", "PATIENTIDTYPE"},
              {2, QStringLiteral("Dicomkatalog"), 1, 255, QStringLiteral("T"),
               finalFolder + u'/' + dicomDirName + u'/', QStringLiteral("F"), QStringLiteral("T"), QStringLiteral("T"),
               QStringLiteral("F"), QStringLiteral("T"), QStringLiteral("T"), QString(), QStringLiteral("1")});
}

// Picture series 1 and 2 go to the DICOM directory and the server; 3 has no store.
void writeSeries(DemoDb& db)
{
    // Series 1 names store 2 (the directory) and series 2 names store 1 (the server), so series
    // and store numbers do not line up. Series 3 has BILDFORMAT 0 and a NULL store.
    db.insert("BILDSERIER", {"LOPNR", "NAMN", "BILDFORMAT", "DICOMSERVER"}, {1, QStringLiteral("Dicomkatalog"), 1, 2});
    db.insert("BILDSERIER", {"LOPNR", "NAMN", "BILDFORMAT", "DICOMSERVER"}, {2, QStringLiteral("PACS"), 1, 1});
    db.insert("BILDSERIER", {"LOPNR", "NAMN", "BILDFORMAT", "DICOMSERVER"}, {3, QStringLiteral("Gamla bilder"), 0, QVariant()});
}

void writeCategorySettings(DemoDb& db)
{
    // LOPNR keeps counting across both series. Series 1 gets main numbers 1 to 7, series 2 gets 8
    // to 14, and the closing row for series 3 gets 15. The subcategory rows get 1 to 4.
    int mainNr = 0, subNr = 0;
    for (int series : {1, 2}) {
        for (const auto& m : categorySettings) {
            ++mainNr;
            db.insert("BILDSERIEHUVUDKAT",
                      {"LOPNR", "BILDSERIE", "BILDKAT", "BILDFLIK", "MODALITY", "SOPCLASS", "STUDYDESCRIPTION", "ANTAL"},
                      {mainNr, series, m.category, m.tab, QString::fromUtf8(m.modality), QString::fromUtf8(m.sopClass),
                       QString::fromUtf8(m.description), m.antal});
            // Model scans count as intraoral photos, bitewings as intraoral radiographs.
            if (m.category == 10)
                db.insert("BILDSERIEUNDERKAT", {"LOPNR", "BILDHUVUDKAT", "BILDKAT"}, {++subNr, mainNr, 14});
            // In series 1 the category 10 setting is main 1 with sub 1, and the category 12
            // setting is main 4 with sub 2. In series 2 they are main 8 with sub 3 and main 11
            // with sub 4.
            if (m.category == 12)
                db.insert("BILDSERIEUNDERKAT", {"LOPNR", "BILDHUVUDKAT", "BILDKAT"}, {++subNr, mainNr, 17});
        }
    }
    // A main category without modality is not a setting at all.
    db.insert("BILDSERIEHUVUDKAT",
              {"LOPNR", "BILDSERIE", "BILDKAT", "BILDFLIK", "MODALITY", "SOPCLASS", "STUDYDESCRIPTION", "ANTAL"},
              {++mainNr, 3, 16, QVariant(), QVariant(), QStringLiteral("Secondary Capture Image Storage"), QVariant(), 0});
}

void writeStandardTags(DemoDb& db)
{
    // LOPNR runs 1 to 13 in the array's order.
    int tagNr = 0;
    for (const auto& t : standardTags)
        db.insert("DICOMTAGS", {"LOPNR", "GROUPID", "ITEMID", "DEFVALUE", "STANDARDTAG"},
                  {++tagNr, t.group, t.element, QString::fromUtf8(t.value), QString::fromUtf8(t.standard)});
}

// The clinics and the referring clinics, numbered from 1.
void writeClinics(DemoDb& db)
{
    for (int i = 0; i < 3; ++i) {
        db.insert("KLINIK", {"KLINIKNR", "KLINIK"}, {i + 1, QString::fromUtf8(clinics[i])});
        db.insert("TRKLINIK", {"KLINIKNR", "KLINIK"}, {i + 1, QString::fromUtf8(referrers[i])});
    }
}

// Counts returned to the caller: KUNDER rows and PATBILDER rows. The picture count includes the
// row without a file and the two orphan rows.
struct Built {
    int patients = 0;
    int pictures = 0;
};

// Writes the patients with their registrations, pictures (copied into the catalog folders
// under stage) and picture references. Everything left open is drawn from one generator with
// a fixed seed, so the practice is the same on every run.
class PatientWriter {
public:
    // stagePictures is the stage's Bilder folder with a trailing slash, and the catalog folders
    // must already exist under it.
    PatientWriter(DemoDb& db, const QString& stagePictures) : m_db(db), m_stagePictures(stagePictures) {}

    void writePatient(int index)
    {
        // The steps run in a fixed order, and each draws from the shared generator, so reordering
        // them or adding a pick changes every later random value. The big and missing pictures
        // follow the visits, so they get the patient's highest LOPNR.
        const Patient& p = patients[index];
        PatientPictures pictures;
        pictures.patientNr = firstPatientNr + index;
        writePatientRow(pictures.patientNr, p);
        if (pictures.patientNr != unregisteredPatient)
            writeRegistrations(pictures.patientNr);
        writeVisits(pictures, index);
        if (pictures.patientNr == bigPicturePatient)
            writeBigPicture(pictures);
        if (pictures.patientNr == missingFilePatient)
            writeMissingPicture(pictures);
        writeReferences(pictures, index);
    }

    // Pictures of a patient that is no longer in the register.
    void writeOrphanPictures()
    {
        // Two rows for patient 1099, each copying foto_a.jpg into catalog 1 (Foto) as
        // intraoral_1099_1.jpg and intraoral_1099_2.jpg, at 09:01 and 09:02. They take no draws
        // from the generator.
        for (int lopnr = 1; lopnr <= 2; ++lopnr) {
            const QString name = QStringLiteral("intraoral_%1_%2.jpg").arg(orphanPatientNr).arg(lopnr);
            copyResource(QStringLiteral(":/demo/pictures/foto_a.jpg"), m_stagePictures + catalogFolders[0] + u'/' + name);
            m_db.insert("PATBILDER", {"PATIENTNR", "LOPNR", "DATUM", "BILDNAMN", "BILDKATALOG", "KATEGORI", "BILDFLIK"},
                        {orphanPatientNr, lopnr, dateTimeText(QDate(2012, 5, 4), 9, lopnr), name, 1, 10, 1});
            ++m_built.pictures;
        }
    }

    Built built() const { return m_built; }

private:
    // One patient's pictures so far: the last number given, the numbers of the picture files
    // and the day of the latest visit.
    struct PatientPictures {
        int patientNr = 0;
        int lopnr = 0;
        // Numbers of the pictures whose file was written; writeReferences picks from these. The
        // missing-file row is never added.
        std::vector<int> numbers;
        QDate visit;
    };

    // Both bounds are inclusive, and each call advances m_rng.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
    // Days run only from 1 to 28, so every month gives a valid QDate.
    QDate randomDay(int firstYear, int lastYear) { return QDate(pick(firstYear, lastYear), pick(1, 12), pick(1, 28)); }

    void writePatientRow(int patientNr, const Patient& p)
    {
        // The birth day and the serial are drawn for every patient. This includes the patient
        // stored without FODELSEDAG, whose PERSONNR still carries the drawn day.
        const QDate birth = randomDay(1935, 2012);
        // The empty-sex patient gets an empty QString rather than a null QVariant; everyone else
        // gets K or M.
        const QString sex = patientNr == emptySexPatient ? QString() : QString(p.male ? u'M' : u'K');
        const QVariant birthDate = patientNr == noBirthDatePatient ? QVariant() : QVariant(dateTimeText(birth));
        m_db.insert("KUNDER", {"PATIENTNR", "PERSONNR", "F_RNAMN", "EFTERNAMN", "KON", "FODELSEDAG", "ADRESS", "ORT"},
                    {patientNr, personalNumber(birth, pick(100, 999), p.male), QString::fromUtf8(p.first),
                     QString::fromUtf8(p.last), sex, birthDate, QString::fromUtf8(p.street), QString::fromUtf8(p.town)});
        ++m_built.patients;
    }

    // Clinic registrations over time.
    void writeRegistrations(int patientNr)
    {
        // Each registered patient gets 1 to 3 dated registrations. The first falls on a day in
        // 2005 to 2010, and each later one follows 300 to 1500 days after the previous.
        QDate reg = randomDay(2005, 2010);
        const int count = pick(1, 3);
        for (int r = 0; r < count; ++r) {
            // m_regNr counts across all patients, so one number serves as PATREG.LOPNR,
            // BEHUPPG.LOPNR and BEHNR of one registration, and it never repeats.
            ++m_regNr;
            m_db.insert("PATREG", {"LOPNR", "KLINIK", "TRKLINIKNR"},
                        {m_regNr, pick(1, 3), r == 0 ? QVariant() : QVariant(pick(1, 3))});
            m_db.insert("BEHUPPG", {"LOPNR", "PATIENTNR", "BEHNR", "REGDATUM"},
                        {m_regNr, patientNr, m_regNr, dateTimeText(reg, 9, 0)});
            reg = reg.addDays(pick(300, 1500));
        }
        // Patients 1002, 1008, 1014 and 1020 also get one row with a NULL REGDATUM, clinic 2 and
        // referring clinic 2.
        if (patientNr % 6 == 0) {
            // A registration row without a date does not count.
            ++m_regNr;
            m_db.insert("PATREG", {"LOPNR", "KLINIK", "TRKLINIKNR"}, {m_regNr, 2, 2});
            m_db.insert("BEHUPPG", {"LOPNR", "PATIENTNR", "BEHNR", "REGDATUM"}, {m_regNr, patientNr, m_regNr, QVariant()});
        }
    }

    // Pictures over a few visits.
    void writeVisits(PatientPictures& pictures, int index)
    {
        // 1 to 4 visits, starting on a day in 2008 to 2016 and spaced 60 to 700 days apart.
        const int visits = pick(1, 4);
        pictures.visit = randomDay(2008, 2016);
        for (int v = 0; v < visits; ++v) {
            // The first visit adds one picture, and every fifth patient (index 0, 5, 10, …) gets
            // two more per visit. For example, patient 1001's first visit gives 4 to 6 pictures
            // and each later visit gives 3 to 5.
            const int count = pick(1, 3) + (v == 0 ? 1 : 0) + (index % 5 == 0 ? 2 : 0);
            for (int k = 0; k < count; ++k)
                writePicture(pictures);
            pictures.visit = pictures.visit.addDays(pick(60, 700));
        }
    }

    // The next picture of the asset round, on the day of the visit.
    void writePicture(PatientPictures& pictures)
    {
        const int patientNr = pictures.patientNr;
        // LOPNR counts per patient from 1. The big and missing pictures written after the visits
        // continue the same count.
        const int lopnr = ++pictures.lopnr;
        // m_assetTurn runs across all patients, so the 14 assets go round the whole practice and
        // do not restart for each patient.
        const Asset& a = assets[m_assetTurn++ % std::size(assets)];
        const QString ext = QFileInfo(QString::fromUtf8(a.file)).suffix();
        // For example, rtg_a.png for patient 1004 as picture 3 gives panorama_1004_3.png.
        const QString name = QStringLiteral("%1_%2_%3.%4").arg(QString::fromUtf8(a.kind)).arg(patientNr).arg(lopnr).arg(ext);
        QVariant tab = a.tab;
        int category = a.category;
        // m_built.pictures + 1 is this picture's place among all pictures written so far, so the
        // 17th, 34th, and so on get no tab. Big and missing pictures count too, which shifts which
        // pictures those are.
        if ((m_built.pictures + 1) % 17 == 0)
            tab = QVariant(); // not placed under a tab: never selected for conversion
        if (patientNr == 1009 && lopnr == 1) {
            category = 13;    // a panorama under the status tab, which has no setting
            tab = 3;
        }
        // Copied into the asset's own catalog folder, even when the category is overridden above.
        copyResource(QStringLiteral(":/demo/pictures/") + QString::fromUtf8(a.file),
                     m_stagePictures + catalogFolders[a.catalog - 1] + u'/' + name);
        m_db.insert("PATBILDER", {"PATIENTNR", "LOPNR", "DATUM", "BILDNAMN", "BILDKATALOG", "KATEGORI", "BILDFLIK"},
                    {patientNr, lopnr, dateTimeText(pictures.visit, pick(8, 16), pick(0, 59)), name, a.catalog, category, tab});
        pictures.numbers.push_back(lopnr);
        ++m_built.pictures;
        // Receives the category as stored, so patient 1009's first picture is handled as category
        // 13.
        writeResolution(patientNr, lopnr, category);
    }

    // Some photos carry a resolution and zoom; some radiographs an analysis, others a resolution.
    void writeResolution(int patientNr, int lopnr, int category)
    {
        // Photos (categories 10 and 11) and model scans (14) get a PATBILDEREXTRA row 4 times in
        // 10, with resolution 72, 150, 300 or 600 and zoom 1, 1.5 or 2. Categories 15 and 16 get
        // nothing. The number of draws depends on the branch taken.
        if (category <= 11 || category == 14) {
            if (pick(0, 9) < 4)
                m_db.insert("PATBILDEREXTRA", {"PATIENTNR", "LOPNR", "RESOLUTION", "ZOOM"},
                            {patientNr, lopnr, QVariant(double(std::vector<int>{72, 150, 300, 600}[pick(0, 3)])),
                             QVariant(double(pick(2, 4)) / 2.0)});
        } else if (category == 12 || category == 13 || category == 17) {
            // Radiographs (12, 13, 17) get an analysis half the time, with BILDNR equal to LOPNR,
            // HORRES from the list (0.005 and 0.0 included) and zoom 1 to 4. Of the rest, half get
            // resolution 600 at zoom 1.
            if (pick(0, 9) < 5) {
                const double horres[] = {96.0, 300.0, 508.0, 0.005, 0.0};
                m_db.insert("PATANALYSER", {"PATIENTNR", "LOPNR", "BILDNR", "HORRES", "ZOOM"},
                            {patientNr, lopnr, lopnr, QVariant(horres[pick(0, 4)]), QVariant(double(pick(1, 4)))});
            } else if (pick(0, 1) == 0) {
                m_db.insert("PATBILDEREXTRA", {"PATIENTNR", "LOPNR", "RESOLUTION", "ZOOM"},
                            {patientNr, lopnr, QVariant(600.0), QVariant(1.0)});
            }
        }
    }

    // A colour photo, so that its 42 MB of raw pixels meet the 40 MB limit.
    void writeBigPicture(PatientPictures& pictures)
    {
        // Takes the next LOPNR after the visits. The picture is filed in catalog 2 with category
        // 10 and tab 2. It takes no draws and does not advance the asset turn.
        const int patientNr = pictures.patientNr;
        const int lopnr = ++pictures.lopnr;
        const QString name = QStringLiteral("intraoral-stor_%1_%2.jpg").arg(patientNr).arg(lopnr);
        writeBigJpeg(m_stagePictures + catalogFolders[1] + u'/' + name);
        // pictures.visit has already moved one step past the last visit, so this picture is dated
        // later than all of the patient's other pictures.
        m_db.insert("PATBILDER", {"PATIENTNR", "LOPNR", "DATUM", "BILDNAMN", "BILDKATALOG", "KATEGORI", "BILDFLIK"},
                    {patientNr, lopnr, dateTimeText(pictures.visit, 10, 15), name, 2, 10, 2});
        pictures.numbers.push_back(lopnr);
        ++m_built.pictures;
    }

    // A picture row whose file is not there.
    void writeMissingPicture(PatientPictures& pictures)
    {
        const int patientNr = pictures.patientNr;
        const int lopnr = ++pictures.lopnr;
        // Names catalog 1 and a file that is never written. The number is not added to numbers, so
        // no reference ever names this picture.
        m_db.insert("PATBILDER", {"PATIENTNR", "LOPNR", "DATUM", "BILDNAMN", "BILDKATALOG", "KATEGORI", "BILDFLIK"},
                    {patientNr, lopnr, dateTimeText(pictures.visit, 11, 0),
                     QStringLiteral("borttagen_%1_%2.jpg").arg(patientNr).arg(lopnr), 1, 10, 1});
        ++m_built.pictures;
    }

    // References to pictures: the status picture, finding pictures by file name.
    void writeReferences(const PatientPictures& pictures, int index)
    {
        const int patientNr = pictures.patientNr;
        const std::vector<int>& numbers = pictures.numbers;
        // Every third patient (index 0, 3, 6, …) gets PATSTATUS set to one of its picture numbers,
        // drawn at random.
        if (index % 3 == 0 && !numbers.empty()) {
            const int status = numbers[static_cast<size_t>(pick(0, static_cast<int>(numbers.size()) - 1))];
            // Built as SQL text, with only integers put into it.
            m_db.script(QStringLiteral("UPDATE KUNDER SET PATSTATUS = %1 WHERE PATIENTNR = %2").arg(status).arg(patientNr));
        }
        // Patients at odd indexes get one BESBILDER row naming their first and last pictures, the
        // last with another prefix and letter case. For example, patient 1002 with pictures 1 to 5
        // gives fynd_1002_1.jpg, Status_1002_5.PNG and fynd_1002_10.jpg.
        if (index % 2 == 1 && !numbers.empty()) {
            const int a = numbers.front();
            const int b = numbers.back();
            m_db.insert("BESBILDER", {"PATIENTNR", "LOPNR", "BILD1", "BILD2", "BILD3"},
                        {patientNr, 1, QStringLiteral("fynd_%1_%2.jpg").arg(patientNr).arg(a),
                         QStringLiteral("Status_%1_%2.PNG").arg(patientNr).arg(b),
                         // Looks alike but names picture a*10: must not be taken for picture a.
                         QStringLiteral("fynd_%1_%2.jpg").arg(patientNr).arg(a * 10)});
        }
    }

    DemoDb& m_db;
    const QString m_stagePictures;
    // A fixed seed, so the same draws in the same order give the same practice on every run.
    std::mt19937 m_rng{20240611};
    Built m_built;
    // m_regNr and m_assetTurn keep counting across patients, unlike PatientPictures, which starts
    // fresh for each patient.
    int m_regNr = 0;
    int m_assetTurn = 0;
};

// Fills the database at dbFile and the picture folders under stage; paths in the database
// name the final folder.
Built buildPractice(const QString& dbFile, const QString& stage, const QString& finalFolder)
{
    // All rows are written inside one transaction. If any step throws, COMMIT is never reached,
    // and closing the connection in DemoDb's destructor discards the uncommitted rows.
    DemoDb db(dbFile);
    db.script(practiceSchemaSqlite());
    db.script(QStringLiteral("BEGIN"));
    // Catalog folders come first, because PatientWriter copies pictures into them.
    writeCatalogs(db, stage, finalFolder);
    writeCategories(db);
    writeTabs(db);
    writePracticeLogin(db);
    writeSopClasses(db);
    writeStores(db, finalFolder);
    writeSeries(db);
    writeCategorySettings(db);
    writeStandardTags(db);
    writeClinics(db);

    PatientWriter writer(db, stage + u'/' + picturesName + u'/');
    // Patients are written in array order, and that order fixes which draws each patient gets.
    for (int index = 0; index < static_cast<int>(std::size(patients)); ++index)
        writer.writePatient(index);
    writer.writeOrphanPictures();

    // One patient already has a DICOM object known to the practice system.
    db.insert("DICOMBILDER", {"PATIENTNR", "LOPNR", "SOPINSTANCEUID"},
              {1002, -1, QStringLiteral("1.2.826.0.1.3680043.10.1134.1002.10.99")});

    db.script(QStringLiteral("COMMIT"));
    return writer.built();
}

// Removes a file, a directory tree or a link. A dangling link is included, because exists()
// follows links. A link to a directory is removed as a link and not followed into its target. An
// absent path is not an error.
void removePath(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    const bool ok = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!ok)
        throw DemoPracticeError(QStringLiteral("Kunde inte ta bort %1").arg(path));
}

} // namespace

// The SQLite schema is the script buildPractice runs before any row is written.
QString practiceSchemaSqlite()
{
    return readResource(QStringLiteral(":/demo/schema/practice-sqlite.sql"));
}

QString practiceSchemaSqlServer()
{
    return readResource(QStringLiteral(":/demo/schema/practice-sqlserver.sql"));
}

DemoPracticeInfo createDemoPractice(const QString& dir, bool force)
{
    // A blank or whitespace-only dir is refused before anything is touched.
    if (dir.trimmed().isEmpty())
        throw DemoPracticeError(QStringLiteral("Ingen katalog angiven för demopraktiken."));
    const QFileInfo target(dir);
    const QString folder = target.absoluteFilePath();
    if (target.exists() && !target.isDir())
        throw DemoPracticeError(QStringLiteral("%1 finns redan och är ingen katalog.").arg(folder));
    const QStringList own = {databaseName, dataLinkName, picturesName, dicomDirName};
    // Without force, an existing folder must be completely empty, hidden and system entries
    // included. With force, only the four names in own are replaced and other entries stay.
    if (target.exists() && !force) {
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (!entries.isEmpty())
            throw DemoPracticeError(QStringLiteral("Katalogen %1 finns redan och är inte tom; ingenting har ändrats. "
                                                   "Ange --force för att skapa demopraktiken på nytt.")
                                        .arg(folder));
    }

    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent))
        throw DemoPracticeError(QStringLiteral("Kunde inte skapa katalogen %1").arg(parent));
    // The stage is a hidden folder next to the target, so finished parts can be moved in by
    // rename. QTemporaryDir deletes it, along with whatever is left in it, when this function
    // returns or throws.
    QTemporaryDir stage(parent + QStringLiteral("/.demopraktik-XXXXXX"));
    if (!stage.isValid())
        throw DemoPracticeError(QStringLiteral("Kunde inte skapa en arbetskatalog i %1").arg(parent));

    DemoPracticeInfo info;
    info.folder = folder;
    info.databaseFile = folder + u'/' + databaseName;
    info.dataLinkFile = folder + u'/' + dataLinkName;
    // Names the final database file, not the staged one.
    info.connectionString = QStringLiteral("Provider=SQLite;Data Source=") + info.databaseFile;
    info.dicomDirFolder = folder + u'/' + dicomDirName + u'/';

    // The database is written in the stage, but its paths already name the final folder.
    const Built built = buildPractice(stage.filePath(databaseName), stage.path(), folder);
    info.patients = built.patients;
    info.pictures = built.pictures;
    writeDataLink(stage.filePath(dataLinkName), info.connectionString);
    if (!QDir().mkpath(stage.filePath(dicomDirName)))
        throw DemoPracticeError(QStringLiteral("Kunde inte skapa katalogen %1").arg(dicomDirName));

    // The target folder is changed only from here on, so every earlier failure leaves it
    // untouched.
    if (!QDir().mkpath(folder))
        throw DemoPracticeError(QStringLiteral("Kunde inte skapa katalogen %1").arg(folder));
    // Each old part is removed before its new one is moved in. For the database, SQLite's -journal
    // file beside it is removed too.
    for (const QString& name : own) {
        removePath(folder + u'/' + name);
        if (name == databaseName)
            removePath(folder + u'/' + name + QStringLiteral("-journal"));
        // If a move fails, the parts moved so far stay in the target, and the rest are deleted
        // with the stage.
        if (!QDir().rename(stage.filePath(name), folder + u'/' + name))
            throw DemoPracticeError(QStringLiteral("Kunde inte flytta %1 till %2").arg(name, folder));
    }
    return info;
}

} // namespace b2d
