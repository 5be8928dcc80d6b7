/*
 * Reads the pictures of a run or check and the data each picture needs. open runs the selection
 * and finds the first and last rows whose patient lies in the range. next hands out rows one by
 * one as PictureRecords with their local path; in-range rows also get details from batches
 * covering a span of patients, then settings and image comments from the series' category rows.
 * Comment names and tab names are cached for the source's lifetime. Every query is the source's
 * own on the main connection, often copying a statement from MainDatabase.
 */
#include "run/PictureSource.h"

#include "run/ConversionRun.h"
#include "run/MainDatabase.h"
#include "common/Error.h"
#include "db/RegisterLookup.h"

#include <cmath>

namespace b2d {

namespace {

int intOf(const QVariant& v)
{
    // A null value reads as 0, so a missing category or patient number becomes 0.
    return v.isNull() ? 0 : v.toInt();
}

// The field of the query's current row, or null when it has none.
QVariant fieldOrNull(const Query& query, const char* name)
{
    // A closed or empty query gives null instead of reading from a row that is not there.
    if (!query.Active() || query.IsEmpty())
        return {};
    return query.FieldByName(QLatin1String(name));
}

// Every row of a settings query.
std::vector<SeriesSettings::Row> settingsRows(Query& q)
{
    std::vector<SeriesSettings::Row> rows;
    if (!q.Active() || q.IsEmpty())
        return rows;
    for (q.First(); !q.Eof(); q.Next()) {
        SeriesSettings::Row row;
        row.category = intOf(q.FieldByName("BILDKAT"));
        // When BILDFLIK is null, the row's tab keeps its default.
        if (const QVariant flik = q.FieldByName("BILDFLIK"); !flik.isNull())
            row.tab = flik.toInt();
        CategorySettings& s = row.settings;
        s.studyDescription = q.FieldByName("STUDYDESCRIPTION").toString();
        s.modality = q.FieldByName("MODALITY").toString();
        s.sopClass = q.FieldByName("SOPCLASS").toString();
        s.sopClassUid = q.FieldByName("SOPCLASSUID").toString();
        // grey is true only when both bits of the mask are set in ANTAL. For example, 0x80001 and
        // 0x180003 give true, while 0x80000 gives false.
        s.grey = (q.FieldByName("ANTAL").toLongLong() & 0x80001) == 0x80001;
        // A row without a modality, SOP class or class UID is still found, but its lookup reports
        // false.
        row.complete = !s.modality.isEmpty() && !s.sopClass.isEmpty() && !s.sopClassUid.isEmpty();
        rows.push_back(std::move(row));
    }
    return rows;
}

bool take(const SeriesSettings::Row& row, CategorySettings& out, bool withDescription)
{
    // The whole settings block is copied. Without withDescription the caller's earlier study
    // description is put back. The return is the row's completeness, so a matching but incomplete
    // row ends the search with false.
    const QString description = out.studyDescription;
    out = row.settings;
    if (!withDescription)
        out.studyDescription = description;
    return row.complete;
}

} // namespace

SeriesSettings SeriesSettings::read(Query& mainRows, Query& subRows)
{
    return SeriesSettings{settingsRows(mainRows), settingsRows(subRows)};
}

bool SeriesSettings::find(const std::vector<Row>& rows, int category, int tab, CategorySettings& out)
{
    for (const Row& row : rows)
        if (row.category == category && row.tab == tab)
            return take(row, out, true);
    for (const Row& row : rows)
        if (row.category == category)
            return !row.tab && take(row, out, true);
    return false;
}

bool SeriesSettings::findByTab(int tab, CategorySettings& out) const
{
    // Only the main rows are searched by tab. The first row with that tab decides, and the
    // caller's description is kept.
    for (const Row& row : main)
        if (row.tab == tab)
            return take(row, out, false);
    return false;
}

bool SeriesSettings::forPicture(int urval, const std::vector<int>& categories, int tab, CategorySettings& out) const
{
    // A nonzero urval selects by tab. Otherwise every category is tried against all main rows
    // before any sub rows. A picture without categories is looked up as category 0.
    if (urval != 0)
        return findByTab(tab, out);
    const std::vector<int> lookedUp = categories.empty() ? std::vector<int>{0} : categories;
    for (const std::vector<Row>* rows : {&main, &sub})
        for (int category : lookedUp)
            if (find(*rows, category, tab, out))
                return true;
    return false;
}

std::vector<int> PictureRecord::categoryNumbers() const
{
    std::vector<int> numbers;
    // A null category number gives 0.
    for (const Category& c : categories)
        numbers.push_back(intOf(c.katnr));
    return numbers;
}

// The detail rows of a span of patients' pictures, each table read in one statement: a
// database across a network costs a round trip a statement, and the rows of a few hundred
// pictures are read in four instead of four for each picture. Each picture gets what the
// statements for its own patient and number alone would give it.
struct PictureSource::DetailRows {
    // A picture's key: its patient and its number as text (a null number matches no row).
    using Key = std::pair<int, QString>;
    struct Spacing {
        double dotsPerInch = 0;
        double zoom = 0;
        QString error; // the row has no such fields
    };

    int first = 0;
    // first 0 and last -1 make a fresh batch cover no patient.
    int last = -1;
    QString error; // the rows could not be read: every picture of the span fails with it
    std::map<Key, std::vector<PictureRecord::Category>> categories;
    std::map<int, PictureRows> patients;
    std::map<Key, Spacing> analysis;
    std::map<Key, Spacing> extra;

    bool covers(int patientNr) const { return first <= patientNr && patientNr <= last; }
    static std::optional<Key> key(int patientNr, const QVariant& lopnr)
    {
        // A picture with a null number has no key, so no category or spacing row can match it.
        if (lopnr.isNull())
            return std::nullopt;
        return Key{patientNr, lopnr.toString()};
    }
    static Key rowKey(const Query& q) { return {intOf(q.FieldByName("PATIENTNR")), q.FieldByName("LOPNR").toString()}; }
    // The first row of each picture: dots per inch and zoom from the fields named.
    static void readSpacing(Query& q, const char* resolution, std::map<Key, Spacing>& into)
    {
        for (q.First(); !q.Eof(); q.Next()) {
            const Key k = rowKey(q);
            // Only the first row of each picture counts; later rows with the same key are skipped.
            if (into.count(k))
                continue;
            Spacing& s = into[k];
            try {
                s.dotsPerInch = q.FieldByName(QLatin1String(resolution)).toDouble();
                s.zoom = q.FieldByName("ZOOM").toDouble();
            } catch (const std::exception& e) {
                // A missing field fails only that picture's spacing, not the whole batch.
                s.error = errorText(e);
            }
        }
    }
};

PictureSource::PictureSource(MainDatabase& db, RegisterLookup* registerLookup, Options options)
    : m_db(db), m_register(registerLookup), m_options(std::move(options)),
      m_settings(SeriesSettings::read(db.qryBildseriehuvudkat, db.qryBildserieunderkat))
{
    m_comments = query(db.qryImageComments.SQL());
    // A run or check reads the registrations as they are now.
    if (m_register)
        m_register->close();
}

PictureSource::~PictureSource() = default;

std::unique_ptr<Query> PictureSource::query(const QStringList& lines) const
{
    auto q = std::make_unique<Query>();
    q->setConnection(&m_db.practiceConnection);
    q->setLockType(RowLocking::ltReadOnly);
    q->setSQL(lines);
    return q;
}

void PictureSource::open(const std::function<void()>& tick)
{
    // everyPicture uses the full list. Otherwise the range statement is built from the start and
    // stop texts.
    m_pictures = query({m_options.everyPicture ? MainDatabase::allPicturesSql()
                                               : rangeSelectionSql(m_options.startText, m_options.stopText)});
    m_pictures->Open();
    Query& q = *m_pictures;
    int count = 0;
    // If no row reaches the start number, m_first stays at the record count.
    m_first = q.RecordCount();
    for (q.First(); !q.Eof(); q.Next()) {
        // tick is called once every 1000 rows, counted across both scans, so events can be handled
        // while counting.
        if (++count % 1000 == 0)
            tick();
        if (q.FieldByName("PATIENTNR").toInt() >= m_options.start) {
            m_first = q.RecNo();
            break;
        }
    }
    m_last = 1;
    // The backward scan looks for the last row at or below stop, and m_last defaults to 1. The
    // RecNo check ends the scan at the first row.
    for (q.Last(); !q.Bof(); q.Prior()) {
        if (++count % 1000 == 0)
            tick();
        if (q.FieldByName("PATIENTNR").toInt() <= m_options.stop) {
            m_last = q.RecNo();
            break;
        }
        if (q.RecNo() == 1)
            break;
    }
    // next starts at the first row, and the source counts as ended at once only when the selection
    // is empty.
    q.First();
    m_ended = q.Eof();
}

bool PictureSource::atEnd() const
{
    return !m_pictures || m_ended;
}

PictureRecord PictureSource::next()
{
    // open must have run and atEnd must be false; otherwise m_pictures holds no query.
    Query& q = *m_pictures;
    PictureRecord record;
    record.recNo = q.RecNo();
    const QVariant patientField = q.FieldByName("PATIENTNR");
    record.patientNr = patientField.toInt();
    record.lopnr = q.FieldByName("LOPNR");
    record.datum = q.FieldByName("DATUM").toDateTime();
    record.tab = q.FieldByName("BILDFLIK");
    record.catalog = q.FieldByName("BILDKATDIR").toString();
    record.file = record.catalog + q.FieldByName("BILDNAMN").toString();
    const PathMapping::Result local = m_options.paths.map(record.file);
    record.localFile = local.path;
    record.pathError = local.error;
    // Rows before the start are still handed out with inRange false, but without details or
    // settings.
    record.inRange = m_options.start <= record.patientNr && record.patientNr <= m_options.stop;
    if (record.inRange)
        readDetails(record);
    // The first row past stop ends the source. It is returned as out of range without moving the
    // cursor.
    if (record.patientNr > m_options.stop) {
        m_ended = true;
        return record;
    }
    q.Next();
    m_ended = q.Eof();
    return record;
}

void PictureSource::readDetailBatch(int patientNr)
{
    Query& pictures = *m_pictures;
    const int at = pictures.RecNo();
    // The look-ahead goes DetailBatchRows-1 rows, clamped to the last row, to see which patient is
    // there. The span's end is that patient capped at stop, but never below patientNr. For
    // example, at patient 120 with the look-ahead on patient 135 and stop 130: max(120, min(135,
    // 130)) gives 130. The cursor is then put back.
    pictures.setRecNo(std::min(at + DetailBatchRows - 1, pictures.RecordCount()));
    const int last = std::max(patientNr, std::min(intOf(pictures.FieldByName("PATIENTNR")), m_options.stop));
    pictures.setRecNo(at);

    // Only one batch is held at a time; the previous one is dropped here.
    m_details = std::make_unique<DetailRows>();
    DetailRows& d = *m_details;
    d.first = patientNr;
    d.last = last;
    // The rows of the span's patients: the statement's lines end with its condition on them.
    auto open = [&](const QStringList& lines) {
        std::unique_ptr<Query> q = query(lines);
        // Each detail statement ends with the BETWEEN condition that takes FIRST and LAST.
        q->ParamByName("FIRST").Value = d.first;
        q->ParamByName("LAST").Value = d.last;
        q->Open();
        return q;
    };
    auto everyRowOf = [](const QString& table) {
        return QStringList{"SELECT *", "FROM " + table, "WHERE (PATIENTNR BETWEEN :FIRST AND :LAST)"};
    };
    try {
        // The KG.DELETED condition sits in WHERE, so pictures whose category row is missing or
        // deleted get no row here and hence no categories.
        const std::unique_ptr<Query> cats = open({"SELECT B.PATIENTNR, B.LOPNR, KG.KATNR, KG.KATEGORI",
                                                  "FROM PATBILDER B",
                                                  "LEFT JOIN PATBILDKATEGORI KG ON (B.KATEGORI = KG.KATNR)",
                                                  "WHERE (B.PATIENTNR BETWEEN :FIRST AND :LAST) AND (KG.DELETED <> 'T')"});
        for (cats->First(); !cats->Eof(); cats->Next())
            d.categories[DetailRows::rowKey(*cats)].push_back(
                {cats->FieldByName("KATNR"), cats->FieldByName("KATEGORI").toString()});
        if (m_options.patient) {
            const std::unique_ptr<Query> k = open(everyRowOf("KUNDER"));
            for (k->First(); !k->Eof(); k->Next()) {
                const int nr = intOf(k->FieldByName("PATIENTNR"));
                // The first KUNDER row of each patient is kept.
                if (d.patients.count(nr))
                    continue;
                PictureRows& p = d.patients[nr];
                p.EFTERNAMN = fieldOrNull(*k, "EFTERNAMN").toString();
                p.F_RNAMN = fieldOrNull(*k, "F_RNAMN").toString();
                p.PERSONNR = fieldOrNull(*k, "PERSONNR").toString();
                p.FODELSEDAG = fieldOrNull(*k, "FODELSEDAG");
                p.KON = fieldOrNull(*k, "KON").toString();
                p.ADRESS = fieldOrNull(*k, "ADRESS").toString();
                p.ORT = fieldOrNull(*k, "ORT").toString();
            }
        }
        if (m_options.spacing) {
            // The analysis of a picture when it has one, else its extra row.
            if (m_db.patanalyserOpen)
                DetailRows::readSpacing(*open(everyRowOf("PATANALYSER")), "HORRES", d.analysis);
            DetailRows::readSpacing(*open(everyRowOf("PATBILDEREXTRA")), "RESOLUTION", d.extra);
        }
    } catch (const std::exception& e) {
        // A failure of any statement fails the whole span: each of its pictures gets this text as
        // readError.
        d.error = errorText(e);
    }
}

void PictureSource::readDetails(PictureRecord& record)
{
    // A new batch is read when the picture's patient lies outside the current span. Pictures of
    // the span's patients then share the batch.
    if (!m_details || !m_details->covers(record.patientNr))
        readDetailBatch(record.patientNr);
    const DetailRows& d = *m_details;
    if (!d.error.isEmpty()) {
        record.readError = d.error;
        return;
    }
    const std::optional<DetailRows::Key> key = DetailRows::key(record.patientNr, record.lopnr);
    if (key) {
        if (const auto found = d.categories.find(*key); found != d.categories.end())
            record.categories = found->second;
    }
    if (m_options.patient) {
        const auto found = d.patients.find(record.patientNr);
        record.hasPatient = found != d.patients.end();
        if (record.hasPatient)
            record.patient = found->second;
    }
    if (m_options.spacing) {
        const DetailRows::Spacing* row = nullptr;
        // A picture's analysis row wins over its extra row; the extra row is used only when there
        // is no analysis row.
        for (const std::map<DetailRows::Key, DetailRows::Spacing>* rows : {&d.analysis, &d.extra}) {
            if (const auto found = key ? rows->find(*key) : rows->end(); !row && found != rows->end())
                row = &found->second;
        }
        double spacing = 0;
        if (row && row->error.isEmpty()) {
            spacing = row->dotsPerInch;
            record.zoom = row->zoom;
        } else if (row) {
            record.spacingError = row->error;
        }
        // Values at or below 0.01 in size stay as they are, so 0 stays 0. Larger ones are
        // converted, for example 254 dots per inch gives 0.1.
        if (std::fabs(spacing) > 0.01)
            spacing = 25.4 / spacing; // dots per inch to millimetres per pixel
        record.pixelSpacing = spacing;
    }
    if (m_options.lookUpSettings) {
        try {
            // A failed lookup becomes the picture's readError instead of ending the run.
            lookUpSettings(record);
        } catch (const std::exception& e) {
            record.readError = errorText(e);
        }
    }
}

void PictureSource::lookUpSettings(PictureRecord& record)
{
    CategorySettings found;
    // When no settings match, the record keeps its defaults and gets no comments, katnr or clinic
    // names.
    if (m_settings.forPicture(m_options.urval, record.categoryNumbers(), record.tabNumber(), found))
        record.settings = found;
    else
        return;

    // The image comments: each category's own name, then the names of the sub-categories used
    // under it (with singleCategory the own name only), each followed by a carriage return. The
    // object is numbered by the category the comments end at.
    size_t at = record.categories.empty() ? 0 : record.categories.size() - 1;
    // Example: categories A then B, where A gives ["Hud", "Nevus", "hud"] and B gives no names.
    // The comments become "Hud\rNevus\r", because the case-insensitive repeat is skipped, and
    // katnr comes from B, where the loop stopped.
    for (size_t i = 0; i < record.categories.size(); ++i) {
        const QStringList names = commentRows(record.categories[i].katnr);
        if (names.isEmpty()) {
            at = i;
            break;
        }
        record.imageComments += names.front() + '\r';
        if (m_options.singleCategory) {
            at = i;
            break;
        }
        for (qsizetype n = 1; n < names.size(); ++n)
            if (names[n].compare(names.front(), Qt::CaseInsensitive) != 0)
                record.imageComments += names[n] + '\r';
    }
    // When the loop runs to the end, at stays on the last category.
    if (!record.categories.empty())
        record.katnr = record.categories[at].katnr;

    // Every configured clinic field gets an entry. It is empty when there is no register, no
    // registration is found for that date and patient, or the field is null.
    for (const QString& field : m_options.clinicFields) {
        std::optional<QString> name;
        if (m_register && m_register->find(record.datum, record.patientNr)) {
            const QVariant v = m_register->getField(field);
            if (!v.isNull())
                name = v.toString();
        }
        record.clinicNames[field] = name;
    }
}

QStringList PictureSource::commentRows(const QVariant& katnr)
{
    // The key keeps null apart from a value with the same text.
    const std::pair<bool, QString> key{katnr.isNull(), katnr.toString()};
    if (const auto known = m_commentRows.find(key); known != m_commentRows.end())
        return known->second;
    Query& q = *m_comments;
    // The query is closed before its parameters change and opened again with them.
    q.Close();
    q.ParamByName("BILDKAT1").Value = katnr;
    q.ParamByName("BILDKAT2").Value = katnr;
    q.Open();
    QStringList names;
    for (q.First(); !q.Eof(); q.Next())
        names << q.FieldByName("KATEGORI").toString();
    m_commentRows.emplace(key, names);
    return names;
}

std::vector<StandardTag> PictureSource::standardTags() const
{
    const std::unique_ptr<Query> q = query(m_db.qryDicomtags.SQL());
    q->Open();
    // A number that is missing or not a whole number reads as -1, which no tag has.
    auto number = [&](const char* column) {
        bool ok = false;
        const QVariant v = q->FieldByName(QLatin1String(column));
        // The text is trimmed first, so " 16 " reads as 16.
        const int n = v.isNull() ? -1 : v.toString().trimmed().toInt(&ok);
        return ok ? n : -1;
    };
    std::vector<StandardTag> tags;
    for (q->First(); !q->Eof(); q->Next())
        tags.push_back({number("GROUPID"), number("ITEMID"), q->FieldByName("DEFVALUE").toString()});
    return tags;
}

QString PictureSource::tabName(int tab)
{
    // The tab names are read once, on the first call.
    if (!m_tabNames) {
        m_tabNames.emplace();
        const std::unique_ptr<Query> q = query(m_db.qryFlikar.SQL());
        q->Open();
        for (q->First(); !q->Eof(); q->Next()) {
            const QVariant counter = q->FieldByName("COUNTER");
            // The first row of a number counts.
            if (!counter.isNull())
                m_tabNames->try_emplace(counter.toInt(), q->FieldByName("FIELDNAME").toString());
        }
    }
    const auto found = m_tabNames->find(tab);
    // An unknown tab number gives an empty name.
    return found == m_tabNames->end() ? QString() : found->second;
}

bool PictureSource::pictureRowExists(int patientNr, int lopnr) const
{
    // Both numbers are integers written into the statement text.
    const std::unique_ptr<Query> q = query({"SELECT COUNT(*) AS ANTAL FROM PATBILDER WHERE PATIENTNR="
                                            + QString::number(patientNr) + " AND LOPNR=" + QString::number(lopnr)});
    q->Open();
    return q->FieldByName(QStringLiteral("ANTAL")).toInt() > 0;
}

} // namespace b2d
