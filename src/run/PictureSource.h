#pragma once

#include "common/PathMapping.h"
#include "dicom/PictureConversion.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace b2d {

class MainDatabase;
class Query;
class RegisterLookup;

// The DICOM settings a picture series gives a category (or a tab).
struct CategorySettings {
    QString modality;
    QString sopClass;
    bool grey = false;
    QString studyDescription;
    QString sopClassUid;
};

// The settings rows of the selected picture series, read once: its main categories
// (BILDSERIEHUVUDKAT) and the sub-categories under them (BILDSERIEUNDERKAT).
class SeriesSettings {
public:
    struct Row {
        int category = 0;       // BILDKAT; 0 when null
        std::optional<int> tab; // BILDFLIK; none when null
        CategorySettings settings;
        // Modality, SOP class and its UID are all given.
        bool complete = false;
    };
    std::vector<Row> main;
    std::vector<Row> sub;

    // The rows the series' queries hold now.
    static SeriesSettings read(Query& mainRows, Query& subRows);

    // The first row of category with the tab; else the first row of category, which counts only
    // when it has no tab.
    static bool find(const std::vector<Row>& rows, int category, int tab, CategorySettings& out);
    // The first main row of the tab (its study description is not taken).
    bool findByTab(int tab, CategorySettings& out) const;
    // The settings of a picture as the run looks them up: by tab (urval 1), or by each of the
    // picture's categories in the main rows, then each in the sub-category rows. A picture
    // without a category row is looked up as category 0.
    bool forPicture(int urval, const std::vector<int>& categories, int tab, CategorySettings& out) const;
};

// One row of a range's picture selection with everything its conversion or its check reads
// from the database, read on the main thread once.
struct PictureRecord {
    int recNo = 0; // place in the selection, from 1
    int patientNr = 0;
    QVariant lopnr; // as stored: may be null or no whole number
    QDateTime datum;
    QString catalog; // BILDKATDIR
    QString file;    // BILDKATDIR + BILDNAMN
    // The file read here: file through the path mapping. pathError says why file cannot be
    // read here (a Windows path no mapping covers); empty when it can.
    QString localFile;
    QString pathError;
    QVariant tab;    // BILDFLIK
    bool inRange = false;

    // What follows is read only for a picture in the range.
    struct Category {
        QVariant katnr;
        QString name;
    };
    std::vector<Category> categories; // the picture's category rows, normally one
    bool hasPatient = false;
    PictureRows patient;    // the patient's fields (KUNDER), when hasPatient
    double pixelSpacing = 0; // millimetres per pixel, 0 when unknown
    double zoom = 0;
    // Why the pixel spacing could not be read; empty when it was (or when there is none).
    QString spacingError;
    // Why the picture's rows could not be read; empty when they were.
    QString readError;

    // With settings looked up: the picture's category settings, when found, its image comments
    // and the category its object is numbered by (KATNR, null without a category row).
    std::optional<CategorySettings> settings;
    QString imageComments;
    QVariant katnr;
    // The register's clinic names on the picture's date, by field asked for.
    std::map<QString, std::optional<QString>> clinicNames;

    int tabNumber() const { return tab.isNull() ? 0 : tab.toInt(); }
    std::vector<int> categoryNumbers() const;
};

// The pictures of a patient range, one plain value each, in patient, date and number order;
// the run and the check read them through it and nothing else.
class PictureSource {
public:
    struct Options {
        int start = 0; // the range, clamped
        int stop = 0;
        QString startText; // the range's ends as the statement gives them
        QString stopText;
        // Select every picture whose patient exists (the check) rather than the pictures of
        // the range that have a tab (the run).
        bool everyPicture = false;
        bool patient = true;  // read the patient of each picture
        bool spacing = true;  // read its pixel spacing
        // Look up the category settings (the run's way, urval as the window's choice), the
        // image comments (singleCategory: the category's own name only) and the clinic names.
        bool lookUpSettings = true;
        int urval = 0;
        bool singleCategory = false;
        std::set<QString> clinicFields;
        // Where the database's picture paths are found here.
        PathMapping paths;
    };

    // Reads the series' settings rows now; registerLookup answers the clinic names (may be null
    // when none are asked for).
    PictureSource(MainDatabase& db, RegisterLookup* registerLookup, Options options);
    ~PictureSource();
    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;

    // Opens the selection; tick is called every thousand rows while counting.
    void open(const std::function<void()>& tick);
    // The selection's first row of a patient number at or after start and last at or before
    // stop (for progress).
    int firstRecord() const { return m_first; }
    int lastRecord() const { return m_last; }
    bool atEnd() const;
    // Ends the selection here.
    void end() { m_ended = true; }
    // The register fields (KLINIKNAMN, TRKLINIKNAMN) whose clinic names each picture needs.
    void askClinicNames(std::set<QString> fields) { m_options.clinicFields = std::move(fields); }
    // The current row, then moves on; after a row beyond the range the source is at its end.
    PictureRecord next();

    const SeriesSettings& settings() const { return m_settings; }
    // The standard tags (DICOMTAGS with STANDARDTAG 'T').
    std::vector<StandardTag> standardTags() const;
    // FIELDNAME of the tab-name row whose COUNTER is tab, or empty (read once).
    QString tabName(int tab);
    // A picture row still in PATBILDER.
    bool pictureRowExists(int patientNr, int lopnr) const;

    // Rows of the selection whose patients' detail rows are read together, at least.
    static constexpr int DetailBatchRows = 256;

private:
    struct DetailRows;
    void readDetails(PictureRecord& record);
    // Reads the detail rows of the patients from patientNr to the patient DetailBatchRows rows
    // further on in the selection.
    void readDetailBatch(int patientNr);
    void lookUpSettings(PictureRecord& record);
    QStringList commentRows(const QVariant& katnr);
    // A read-only query on the practice connection with the statement lines.
    std::unique_ptr<Query> query(const QStringList& lines) const;

    MainDatabase& m_db;
    RegisterLookup* m_register;
    Options m_options;
    SeriesSettings m_settings;
    std::unique_ptr<Query> m_pictures;
    // The detail rows of the patients of the current batch.
    std::unique_ptr<DetailRows> m_details;
    std::unique_ptr<Query> m_comments;
    // The image-comment rows of each category, read once a run.
    std::map<std::pair<bool, QString>, QStringList> m_commentRows;
    std::optional<std::map<int, QString>> m_tabNames;
    int m_first = 0;
    int m_last = 0;
    bool m_ended = false;
};

} // namespace b2d
