/*
 * Supports end-to-end tests that run the program against a throwaway demo practice. DemoFixture
 * builds the practice in a temporary folder and opens its SQLite database under its own
 * connection. Through that connection it queries the database, runs the program in the practice
 * folder and reads its logs. Free functions snapshot the tables a run touches as sorted '|'-joined
 * rows, list and load the stored DICOM objects, and map each object to its picture by file name.
 * PictureLedger records a fresh practice before a run; afterwards expectWholePictures checks each
 * selected picture as either untouched or fully converted.
 */
#include "E2eSupport.h"

#include "dicom/PictureConversion.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>
#include <QUuid>

#include <functional>
#include <set>
#include <stdexcept>

namespace b2d::test {

// info is built from dir.filePath, so this works only because dir is declared before info and is
// therefore constructed first.
DemoFixture::DemoFixture(const QString& folderName)
    : info(createDemoPractice(dir.filePath(folderName), false))
    , m_connection(QUuid::createUuid().toString())
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", m_connection);
    db.setDatabaseName(info.databaseFile);
    if (!db.open())
        throw std::runtime_error("cannot open the demo database");
}

DemoFixture::~DemoFixture()
{
    // The handle from database() is a temporary that dies with its statement, so no copy remains
    // when the connection is removed.
    QSqlDatabase::database(m_connection).close();
    QSqlDatabase::removeDatabase(m_connection);
}

QVariant DemoFixture::scalar(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(sql))
        throw std::runtime_error((sql + ": " + q.lastError().text()).toStdString());
    // A query with no rows gives a null QVariant, which count() turns into 0.
    return q.next() ? q.value(0) : QVariant();
}

void DemoFixture::exec(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(sql))
        throw std::runtime_error((sql + ": " + q.lastError().text()).toStdString());
}

QStringList DemoFixture::rows(const QString& sql, bool keepOrder)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(sql))
        throw std::runtime_error((sql + ": " + q.lastError().text()).toStdString());
    QStringList out;
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i)
            values << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
        out << values.join('|');
    }
    // Sorting makes snapshots comparable whatever order SQLite returns the rows in.
    if (!keepOrder)
        out.sort();
    return out;
}

ProcessResult DemoFixture::run(const QStringList& args, int timeoutMs)
{
    return runTextProcess(B2D_BINARY, args, timeoutMs, info.folder);
}

QStringList DemoFixture::logLines(const char* name) const
{
    const QString text = QString::fromLatin1(readAll(info.folder + "/" + name));
    // Log lines end in CRLF, so a final terminator leaves an empty last piece: "a\r\nb\r\n" gives
    // ["a", "b"].
    QStringList lines = text.split("\r\n");
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList pictureRows(DemoFixture& demo)
{
    return demo.rows("SELECT PATIENTNR || '.' || LOPNR FROM PATBILDER");
}

QSet<QString> rowsDeletedSince(DemoFixture& demo, const QStringList& before)
{
    const QStringList now = pictureRows(demo);
    // Only rows of before that are missing now count; rows added since are ignored.
    return QSet<QString>(before.begin(), before.end()) - QSet<QString>(now.begin(), now.end());
}

QSet<QString> deletionsLogged(const QString& succeedLogFile)
{
    QSet<QString> logged;
    if (!QFileInfo::exists(succeedLogFile))
        return logged;
    for (const QString& line : QString::fromLatin1(readAll(succeedLogFile)).split("\r\n"))
        if (line.startsWith("Deleted picture: "))
            logged.insert(line.mid(17));
    return logged;
}

QStringList dicomFiles(const QString& root)
{
    QStringList files;
    QDirIterator it(root, {"*.dcm"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

DatabaseState databaseState(DemoFixture& demo)
{
    return {demo.rows("SELECT PATIENTNR, LOPNR FROM PATBILDER"),
            demo.rows("SELECT PATIENTNR, LOPNR, SOPINSTANCEUID FROM DICOMBILDER"),
            demo.rows("SELECT PATIENTNR, LOPNR, BILDNR FROM PATANALYSER"),
            demo.rows("SELECT PATIENTNR, PATSTATUS FROM KUNDER"),
            demo.rows("SELECT PATIENTNR, LOPNR, BILD1, BILD2, BILD3 FROM BESBILDER")};
}

QStringList storeFiles(const QString& root)
{
    QStringList files;
    // Hidden files are listed too, so leftover temporary files are caught; paths are relative to
    // root so listings of different stores compare.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

QString objectProblem(const QString& path)
{
    DcmFileFormat file;
    const OFCondition loaded = file.loadFile(QFile::encodeName(path).constData());
    if (loaded.bad())
        return QStringLiteral("does not load: ") + loaded.text();
    DcmDataset* ds = file.getDataset();
    Uint16 rowsValue = 0, columns = 0, samples = 0;
    const Uint8* pixels = nullptr;
    unsigned long length = 0;
    // A missing Rows, Columns, SamplesPerPixel or PixelData element gives the same answer.
    if (ds->findAndGetUint16(DCM_Rows, rowsValue).bad() || ds->findAndGetUint16(DCM_Columns, columns).bad()
        || ds->findAndGetUint16(DCM_SamplesPerPixel, samples).bad()
        || ds->findAndGetUint8Array(DCM_PixelData, pixels, &length).bad())
        return QStringLiteral("lacks its image module");
    // The cast comes before the multiplication so large dimensions do not overflow; this counts
    // one byte per sample, e.g. 512 × 512 × 3 = 786432 bytes.
    const unsigned long expected = (unsigned long)rowsValue * columns * samples;
    if (length < expected)
        return QStringLiteral("has %1 of %2 pixel bytes").arg(length).arg(expected);
    return {};
}

std::map<QString, QString> objectsByPicture(const QString& root)
{
    std::map<QString, QString> objects;
    const QString prefix = builtInUidRoot();
    for (const QString& file : storeFiles(root)) {
        const QString name = QFileInfo(file).fileName();
        if (!name.startsWith(prefix) || !name.endsWith(".dcm"))
            continue;
        // After the prefix and without ".dcm", the name must split into exactly three
        // dot-separated parts; the first and third form the key, so "1002.7.3" becomes "1002.3".
        // Other names are skipped, and a later file with the same key replaces an earlier one.
        const QStringList parts = name.mid(prefix.size()).chopped(4).split('.');
        if (parts.size() == 3)
            objects[parts[0] + "." + parts[2]] = root + "/" + file;
    }
    return objects;
}

namespace {

// How many finding-picture fields (BILD1 to BILD3) of a patient's BESBILDER rows match.
int findingsOf(const QStringList& besbilder, const QString& patient, const std::function<bool(const QString&)>& match)
{
    int n = 0;
    for (const QString& row : besbilder) {
        const QStringList c = row.split('|');
        if (c[0] == patient)
            n += int(std::count_if(c.begin() + 2, c.end(), match));
    }
    return n;
}

} // namespace

// The selection takes pictures that have a BILDFLIK and whose patient exists in KUNDER, stored as
// "patient|number".
PictureLedger::PictureLedger(DemoFixture& demo)
    : m_original(databaseState(demo))
    , m_selected(demo.rows("SELECT B.PATIENTNR, B.LOPNR FROM PATBILDER B WHERE B.BILDFLIK IS NOT NULL "
                           "AND EXISTS (SELECT 1 FROM KUNDER K WHERE K.PATIENTNR = B.PATIENTNR)"))
{
    // PATANALYSER rows are PATIENTNR|LOPNR|BILDNR, so each analysis counts toward the key
    // "patient.BILDNR".
    for (const QString& row : m_original.patanalyser) {
        const QStringList c = row.split('|');
        ++m_analyses[c[0] + "." + c[2]];
    }
    for (const QString& row : m_original.kunder)
        m_status[row.section('|', 0, 0)] = row.section('|', 1, 1);
}

int PictureLedger::expectWholePictures(DemoFixture& demo, const QString& storeRoot) const
{
    const DatabaseState now = databaseState(demo);
    const std::set<QString> present(now.patbilder.begin(), now.patbilder.end());
    const std::map<QString, QString> objects = objectsByPicture(storeRoot);
    // Every object in the store must be whole, whether or not its picture's row is gone.
    for (const QString& file : storeFiles(storeRoot)) {
        if (file.endsWith(".dcm")) {
            EXPECT_EQ(objectProblem(storeRoot + "/" + file), QString()) << file;
        }
    }
    for (const QString& row : m_original.patbilder) {
        if (!m_selected.contains(row)) {
            EXPECT_EQ(present.count(row), 1u) << "a picture outside the selection went: " << row;
        }
    }
    int converted = 0;
    for (const QString& row : m_selected) {
        const QString p = row.section('|', 0, 0), l = row.section('|', 1, 1), picture = p + "." + l;
        const auto object = objects.find(picture);
        // completeBaseName drops ".dcm", leaving the SOP instance UID that a converted picture's
        // references must carry.
        const QString uid = object == objects.end() ? QString() : QFileInfo(object->second).completeBaseName();
        // Finding fields name a picture by file name, such as "Status_1002_3.PNG", so "1002_3."
        // marks picture 1002.3.
        const QString nameMark = p + "_" + l + ".";
        const auto namesPicture = [&](const QString& f) { return f.contains(nameMark); };
        const int analysed = m_analyses.count(picture) ? m_analyses.at(picture) : 0;
        // Matches analyses of patient p whose BILDNR is l, whatever their own LOPNR.
        const int stillAnalysed = int(now.patanalyser.filter(QRegularExpression("^" + p + "\\|[-0-9]+\\|" + l + "$")).size());
        const QString nowStatus = now.kunder.filter(QRegularExpression("^" + p + "\\|")).value(0).section('|', 1, 1);
        const int findings = findingsOf(m_original.besbilder, p, namesPicture);
        // The picture is the patient's status picture when PATSTATUS holds its number.
        const bool ownStatus = m_status.count(p) && m_status.at(p) == l;
        // A picture whose row remains must keep every reference exactly as it was.
        if (present.count(row)) {
            // Untouched: every reference still names the picture.
            EXPECT_EQ(stillAnalysed, analysed) << picture;
            if (ownStatus) {
                EXPECT_EQ(nowStatus, l) << picture;
            }
            EXPECT_EQ(findingsOf(now.besbilder, p, namesPicture), findings) << picture;
            continue;
        }
        // Converted: the object is there and every reference moved to it.
        ++converted;
        if (object == objects.end()) {
            ADD_FAILURE() << "picture " << picture << " deleted without its object";
            continue;
        }
        EXPECT_EQ(stillAnalysed, 0) << picture;
        EXPECT_EQ(findingsOf(now.besbilder, p, namesPicture), 0) << picture;
        EXPECT_EQ(findingsOf(now.besbilder, p, [&](const QString& f) { return f == uid; }), findings) << picture;
        // A DICOMBILDER row is looked up only when an analysis or the status must be moved onto
        // it.
        if (analysed > 0 || ownStatus) {
            const QStringList dicomRow =
                now.dicombilder.filter(QRegularExpression("\\|" + QRegularExpression::escape(uid) + "$"));
            if (dicomRow.size() != 1) {
                ADD_FAILURE() << picture << " has " << dicomRow.size() << " DICOMBILDER rows";
                continue;
            }
            // The object's DICOMBILDER LOPNR is the number that moved analyses and the status now
            // carry.
            const QString n = dicomRow.front().section('|', 1, 1);
            if (analysed > 0) {
                EXPECT_EQ(int(now.patanalyser.filter(QRegularExpression("^" + p + "\\|[-0-9]+\\|" + n + "$")).size()),
                          analysed)
                    << picture;
            }
            if (ownStatus) {
                EXPECT_EQ(nowStatus, n) << picture;
            }
        }
    }
    return converted;
}

} // namespace b2d::test
