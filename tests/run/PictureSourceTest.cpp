/*
 * Checks that PictureSource, reading picture details for a range of patients in batches, gives
 * every picture the same categories, patient, pixel spacing and zoom as per-picture queries on a
 * second SQLite connection. It also checks that this takes a bounded number of statements. The
 * test first enlarges the demo practice through Practice, connects a RunSession and opens a source
 * over the whole patient range. It then drains the source, counts statements with StatementMeter,
 * and compares each in-range record with Practice::rows().
 */
#include "run/PictureSource.h"
#include "run/RunSession.h"
#include "common/Messages.h"
#include "common/Settings.h"
#include "db/StatementMeter.h"
#include "demo/DemoPractice.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <cmath>

using namespace b2d;

namespace {

// A second connection to the practice, for the rows each picture's own statements give.
class Practice {
public:
    // Registers a SQLite connection under the fixed name in m_name. Two Practice objects must
    // therefore never live at once, which is why the first one sits in its own block.
    explicit Practice(const QString& file)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", m_name);
        db.setDatabaseName(file);
        db.open();
    }
    ~Practice()
    {
        // The connection is closed before its name is removed, so a later Practice can register
        // the same name.
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    void exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        // ASSERT_TRUE inside a void member ends only this call, not the test.
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
    }
    // Every row of sql, its columns joined by "|".
    QStringList rows(const QString& sql, const QVariantList& values = {})
    {
        // Values are bound by position, in the order of the ? marks.
        QSqlQuery q(QSqlDatabase::database(m_name));
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << sql.toStdString();
        QStringList out;
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells << (q.value(i).isNull() ? "NULL" : q.value(i).toString());
            out << cells.join('|');
        }
        return out;
    }

private:
    QString m_name = QStringLiteral("practice-check");
};

} // namespace

// The detail rows are read for a span of patients at a time; every picture gets exactly what
// its own statements (the picture's category rows, its patient, its analysis else its extra
// row) give, across the spans' borders and for a patient whose pictures fill several spans.
TEST(PictureSource, DetailRowsReadForManyPicturesAtOnceAreEachPicturesOwn)
{
    QTemporaryDir dir;
    const DemoPracticeInfo demo = createDemoPractice(dir.filePath("demo"), false);
    {
        Practice p(demo.databaseFile);
        // Patient 1003 gets 800 more pictures; every third has an analysis, every fifth an
        // extra row, every seventh a deleted category, one a category that does not exist.
        p.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800) "
               "INSERT INTO PATBILDER (PATIENTNR, LOPNR, DATUM, BILDNAMN, BILDKATALOG, KATEGORI, BILDFLIK) "
               "SELECT 1003, 5000 + i, '2020-01-01', 'extra' || i || '.jpg', "
               "(SELECT MIN(BILDKATALOG) FROM PATBILDKATALOG), "
               "CASE WHEN i = 11 THEN 9999 ELSE (SELECT MIN(KATNR) FROM PATBILDKATEGORI) + i % 4 END, 1 FROM n");
        // Analyses go to pictures whose LOPNR divides by 3, with HORRES 100 + LOPNR % 50. For
        // example, 5001 gets 101. INSERT OR REPLACE overwrites a row with the same key.
        p.exec("INSERT OR REPLACE INTO PATANALYSER (PATIENTNR, LOPNR, BILDNR, HORRES, ZOOM) "
               "SELECT PATIENTNR, LOPNR, LOPNR, 100 + LOPNR % 50, 2 FROM PATBILDER WHERE LOPNR % 3 = 0");
        // Extra rows go to LOPNR divisible by 5 with RESOLUTION 300 + LOPNR % 7. For example, 5005
        // is a multiple of 7 and gets 300.
        p.exec("INSERT OR REPLACE INTO PATBILDEREXTRA (PATIENTNR, LOPNR, RESOLUTION, ZOOM) "
               "SELECT PATIENTNR, LOPNR, 300 + LOPNR % 7, 1 FROM PATBILDER WHERE LOPNR % 5 = 0");
        p.exec("UPDATE PATBILDKATEGORI SET DELETED = 'T' WHERE KATNR % 7 = 0");
        // Changing the surname of every even patient makes a record that took another patient's
        // row show up as a mismatch.
        p.exec("UPDATE KUNDER SET EFTERNAMN = 'Ändrad ' || PATIENTNR WHERE PATIENTNR % 2 = 0");
    }
    QTemporaryDir settingsDir;
    Settings settings("/srv/conv/", std::make_unique<IniSettingsBranch>(settingsDir.path() + "/u"),
                      std::make_unique<IniSettingsBranch>(settingsDir.path() + "/m"));
    ScriptedMessages messages;
    RunObserver observer;
    RunSession session(settings, messages, observer, dir.path() + "/");
    ASSERT_TRUE(session.connect(demo.dataLinkFile, {}, {}, nullptr));
    ASSERT_TRUE(session.selectSeries("1"));

    PictureSource::Options options;
    options.start = session.db.minPatientNr;
    options.stop = session.db.maxPatientNr;
    options.everyPicture = true;
    options.lookUpSettings = false;
    PictureSource source(session.db, nullptr, options);
    // The statement count is taken after open(), so only the reads made by next() are measured.
    source.open([] {});
    const std::uint64_t statementsBefore = StatementMeter::count();
    Practice own(demo.databaseFile);
    int pictures = 0;
    std::vector<PictureRecord> records;
    while (!source.atEnd())
        records.push_back(source.next());
    const std::uint64_t statements = StatementMeter::count() - statementsBefore;
    for (const PictureRecord& r : records) {
        // Records outside the range carry no details to compare.
        if (!r.inRange)
            continue;
        ++pictures;
        const QString where = " WHERE PATIENTNR = ? AND LOPNR = ?";
        const QVariantList key{r.patientNr, r.lopnr};
        SCOPED_TRACE(QString("patient %1 picture %2").arg(r.patientNr).arg(r.lopnr.toString()).toStdString());
        EXPECT_EQ(r.readError, "");
        QStringList categories;
        for (const PictureRecord::Category& c : r.categories)
            categories << c.katnr.toString() + "|" + c.name;
        // NULL <> 'T' is not true, so a picture whose category does not exist (9999) expects an
        // empty list, just as one whose category is deleted.
        EXPECT_EQ(categories, own.rows("SELECT KG.KATNR, KG.KATEGORI FROM PATBILDER B LEFT JOIN PATBILDKATEGORI KG "
                                       "ON (B.KATEGORI = KG.KATNR) WHERE (B.PATIENTNR = ?) AND (B.LOPNR = ?) "
                                       "AND (KG.DELETED <> 'T')",
                                       key));
        const QStringList patient = own.rows("SELECT EFTERNAMN, PERSONNR FROM KUNDER WHERE PATIENTNR = ?", {r.patientNr});
        EXPECT_EQ(r.hasPatient, !patient.isEmpty());
        if (!patient.isEmpty()) {
            EXPECT_EQ(r.patient.EFTERNAMN + "|" + r.patient.PERSONNR, patient.front());
        }
        // The analysis row wins. The extra row is only consulted when there is no analysis.
        QStringList spacing = own.rows("SELECT HORRES, ZOOM FROM PATANALYSER" + where, key);
        if (spacing.isEmpty())
            spacing = own.rows("SELECT RESOLUTION, ZOOM FROM PATBILDEREXTRA" + where, key);
        const double dpi = spacing.isEmpty() ? 0 : spacing.front().section('|', 0, 0).toDouble();
        // Spacing is millimetres per dot, 25.4 / dpi. For example, HORRES 101 gives about 0.2515.
        // A dpi within 0.01 of zero, including 0 for no row, is passed through unchanged.
        EXPECT_DOUBLE_EQ(r.pixelSpacing, std::fabs(dpi) > 0.01 ? 25.4 / dpi : dpi);
        EXPECT_DOUBLE_EQ(r.zoom, spacing.isEmpty() ? 0 : spacing.front().section('|', 1, 1).toDouble());
    }
    // More than three batches of pictures guarantees that several span borders are crossed.
    EXPECT_GT(pictures, 3 * PictureSource::DetailBatchRows);
    // Four statements a span, a span at least DetailBatchRows pictures (but the last).
    EXPECT_LE(statements, 4u * (pictures / PictureSource::DetailBatchRows + 1)) << pictures << " pictures";
}
