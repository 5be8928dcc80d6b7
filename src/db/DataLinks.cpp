/*
 * Locates and reads OLE DB data-link files and edits connection-string text.
 * LoadStartupDataProvider ties the pieces together. It reads the default provider file name from
 * settings and resolves it either as given or below the data-links folder. It then builds the
 * connection string from the file's [oledb] Provider key through ReadIniValue. FindFiles searches
 * a folder tree for link files; the remaining functions are small predicates and text edits on
 * connection strings.
 */
#include "db/DataLinks.h"

#include "common/Error.h"

#include "common/Settings.h"
#include "db/StoredLoginCipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#ifdef Q_OS_WIN
#include <shlobj.h>
#endif

namespace b2d {

namespace {

QString decodeIniBytes(const QByteArray& bytes)
{
    // The byte-order mark decides the encoding and is removed before decoding; text without a mark
    // is read one byte per character.
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return QString::fromLatin1(bytes); // 8-bit files are in the Windows code page
}

} // namespace

bool fileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool asksForIntegratedSecurity(const QString& connectionString)
{
    // Upper-casing makes key and value case-insensitive, but the spacing must match exactly:
    // "Integrated Security = SSPI" is not found.
    return connectionString.toUpper().contains(QLatin1String("INTEGRATED SECURITY=SSPI"));
}

QString defaultDataLinksFolder()
{
    QString common = qEnvironmentVariable("B2D_COMMON_FILES");
#ifdef Q_OS_WIN
    // The common program-files folder ("C:\\Program Files\\Common Files"), where Windows keeps
    // its data links.
    PWSTR folder = nullptr;
    // The environment variable takes precedence; the known-folder path is requested only when it
    // is unset.
    if (common.isEmpty() && SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon, 0, nullptr, &folder)))
        common = QDir::fromNativeSeparators(QString::fromWCharArray(folder));
    // The path memory is freed whether or not the call succeeded.
    CoTaskMemFree(folder);
#endif
    if (common.isEmpty())
        common = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!common.endsWith('/'))
        common += '/';
    return common + QStringLiteral("System/Ole DB/Data Links/");
}

QString ReadIniValue(const QString& file, const QString& section, const QString& key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Only the first MiB of the file is read.
    const QString text = decodeIniBytes(f.read(1 << 20));
    bool inSection = false;
    // Splitting on line feeds alone is enough, because trimmed() removes a trailing carriage
    // return.
    for (QString line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            // Section names match case-insensitively with blanks trimmed. A "[" without a closing
            // "]" ends the current section without starting another.
            inSection = close > 0 && line.mid(1, close - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection || line.startsWith(';'))
            continue;
        const qsizetype eq = line.indexOf('=');
        // Lines with no "=" or a leading "=" are skipped, as are keys that differ other than by
        // case.
        if (eq <= 0 || line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Only matching outer quotes are removed: "\"abc\"" gives abc, while "\"abc'" is kept as
        // it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // The first matching key in the section wins, and its value is cut to 255 characters.
        return value.left(255);
    }
    return {};
}

QString GetConnectionStringField(const QString& text, const QString& key, const QString& separator)
{
    // key usually includes its "=". The search is case-sensitive and takes the first occurrence:
    // text "Provider=X;Data Source=db", key "Data Source=" and separator ";" give "db".
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype start = at + key.size();
    const qsizetype end = text.indexOf(separator, start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

void SetConnectionStringField(QString& text, const QString& key, const QString& separator, const QString& value)
{
    const qsizetype at = text.indexOf(key);
    if (at < 0) {
        // A missing key is appended after a ";" only when there is a value to set; an empty value
        // leaves the text unchanged.
        if (!value.isEmpty())
            text += ";" + key + value;
        return;
    }
    const qsizetype end = text.indexOf(separator, at + key.size());
    // An existing value is replaced up to the separator, which is kept along with the rest:
    // "A=1;B=2" with key "A=" and value "9" gives "A=9;B=2".
    text = text.left(at) + key + value + (end < 0 ? QString() : text.mid(end));
}

namespace {

bool findFilesIn(const QString& folder, const QString& pattern, QStringList& found)
{
    QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                    | QDir::System, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // Matches in subfolders go straight into found; the recursive call's result is not
            // used.
            findFilesIn(entry.filePath(), pattern, found);
            continue;
        }
        // The first file entry matches the whole folder against pattern. With any match, the
        // folder's remaining entries, later subfolders included, are skipped. Without a match, the
        // same listing is repeated for each further file entry.
        const QStringList matches = dir.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString& name : matches)
            found << dir.filePath(name);
        if (!matches.isEmpty())
            return true;
    }
    return false;
}

} // namespace

QStringList FindFiles(const QString& folder, const QString& pattern, QString* failure)
{
    QStringList found;
    if (failure)
        failure->clear();
    try {
        // Any std::exception ends the search; the matches collected so far are still returned.
        findFilesIn(folder, pattern, found);
    } catch (const std::exception& e) {
        if (failure)
            *failure = errorText(e);
    }
    return found;
}

bool LoadStartupDataProvider(DataProviderState& state, const Settings& settings, const QString& dataLinksFolder)
{
    state.DataLinksFolder = dataLinksFolder;
    state.CurrentConnectionString.clear();
    // ReadSetting gives "ERROR" when nothing is stored. That is then tried as a path and as a name
    // inside the folder, and normally neither exists.
    const QString setting = settings.ReadSetting(QStringLiteral("DataProvider"), QStringLiteral("DefaultDataProvider"));
    state.DataProviderFile = setting;
    // The setting may be a full path; otherwise it is taken as a file name in the data-links
    // folder.
    if (!fileExists(state.DataProviderFile))
        state.DataProviderFile = state.DataLinksFolder + setting;
    if (!fileExists(state.DataProviderFile))
        return false;
    // The connection string holds only the provider; a key missing from the file gives just
    // "Provider=".
    state.CurrentConnectionString = "Provider=" + ReadIniValue(state.DataProviderFile, "oledb", "Provider");
    return true;
}

std::pair<QString, QString> fallbackLogin()
{
    return {QStringLiteral(B2D_FALLBACK_USER), QStringLiteral(B2D_FALLBACK_PASSWORD)};
}

} // namespace b2d
