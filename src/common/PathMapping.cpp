/*
 * Maps Windows paths from the database onto local folders. Entries are parsed from "prefix=folder"
 * texts, one at a time through add or from the numbered settings values. Every separator of a path
 * is turned into "\", the entry with the longest whole-name prefix is chosen, and its local folder
 * is joined to the rest with "/". map then checks the disk and falls back on findIgnoringCase,
 * which walks folder by folder through a FolderListings cache shared by copies of the mapping. An
 * unmapped Windows path on another system comes back with an error text.
 */
#include "common/PathMapping.h"

#include "common/Error.h"
#include "common/Settings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace b2d {

namespace {

bool isSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

// The path with "\" for every separator and no separator at its end (a drive keeps its colon:
// "K:\" gives "K:").
QString comparable(const QString& path)
{
    // "K:\Bilder\" gives "K:\Bilder", and "K:\" gives "K:".
    QString text = QString(path).replace(u'/', u'\\');
    while (text.endsWith(u'\\'))
        text.chop(1);
    return text;
}

bool isDrivePath(const QString& path)
{
    // The code-point check keeps letters outside ASCII from passing as drive letters, since
    // isLetter accepts them.
    return path.size() >= 2 && path[1] == u':' && path[0].isLetter() && path[0].unicode() < 0x80;
}

bool isSharePath(const QString& path)
{
    // Two separators followed by a name: "\\srv" is a share, "\\\srv" is not.
    return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]);
}

} // namespace

bool PathMapping::isAbsoluteLocalFolder(const QString& folder)
{
#ifdef Q_OS_WIN
    // A drive's root or a share: Windows reads "\Bilder" or "K:Bilder" below the drive or the
    // folder the program happened to start in.
    return (isDrivePath(folder) && folder.size() > 2 && isSeparator(folder[2])) || isSharePath(folder);
#else
    return folder.startsWith(u'/');
#endif
}

const QString PathMapping::SettingsSection = QStringLiteral("PathMapping");

QString PathMapping::settingsValueName(int number)
{
    return QStringLiteral("Map") + QString::number(number);
}

bool PathMapping::windowsPathsAreLocal()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QString PathMapping::windowsRoot(const QString& path)
{
    // "k:Bilder" gives "K:\".
    if (isDrivePath(path))
        return path.left(2).toUpper() + u'\\';
    if (!isSharePath(path))
        return {};
    // "\\srv\bilder\Foto\a.jpg" splits into srv, bilder, Foto and a.jpg; the first two give
    // "\\srv\bilder\".
    const QStringList names = QString(path).replace(u'/', u'\\').split(u'\\', Qt::SkipEmptyParts);
    return QStringLiteral("\\\\") + names.mid(0, 2).join(u'\\') + u'\\';
}

PathMapping::Entry PathMapping::parseEntry(const QString& text)
{
    // The split is at the first "=", so the folder part may itself contain "=".
    const qsizetype cut = text.indexOf(u'=');
    Entry entry;
    if (cut >= 0) {
        entry.prefix = text.left(cut).trimmed();
        entry.local = text.mid(cut + 1).trimmed();
    }
    // A prefix made only of separators, such as "\", is empty once compared, and is refused.
    if (cut < 0 || comparable(entry.prefix).isEmpty() || entry.local.isEmpty())
        throw Error(QStringLiteral("Sökvägsmappningen \"%1\" ska skrivas prefix=katalog, t.ex. K:\\Bilder=/mnt/bilder").arg(text));
    if (!PathMapping::isAbsoluteLocalFolder(entry.local))
        throw Error(QStringLiteral("Sökvägsmappningen \"%1\": %2 är ingen absolut lokal katalog").arg(text, entry.local));
    return entry;
}

PathMapping PathMapping::fromSettings(const Settings& settings)
{
    PathMapping mapping;
    // The numbering starts at Map1 and stops at the first value read back as "ERROR", so with Map1
    // and Map3 set only Map1 is used.
    for (int number = 1;; ++number) {
        const QString name = settingsValueName(number);
        const QString entry = settings.ReadSetting(SettingsSection, name);
        if (entry == QLatin1String("ERROR"))
            return mapping;
        try {
            mapping.add(entry);
        } catch (const Error& e) {
            // The entry's own text is wrapped with the section and value name, so the user can
            // find the value.
            throw Error(QStringLiteral("Inställningen %1/%2: %3").arg(SettingsSection, name, e.text()));
        }
    }
}

void PathMapping::add(const QString& text)
{
    Entry entry = parseEntry(text);
    const QString key = comparable(entry.prefix);
    // Prefixes are compared ignoring case and closing separators: "k:\bilder\" replaces
    // "K:\Bilder" in its place in the list.
    const auto same = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return comparable(e.prefix).compare(key, Qt::CaseInsensitive) == 0;
    });
    if (same != m_entries.end())
        *same = std::move(entry);
    else
        m_entries.push_back(std::move(entry));
}

const PathMapping::Entry* PathMapping::longestMatch(const QString& path, qsizetype& prefixLength) const
{
    const Entry* best = nullptr;
    prefixLength = -1;
    for (const Entry& entry : m_entries) {
        const QString prefix = comparable(entry.prefix);
        // A prefix matches whole names only: "K:\Bild" is no prefix of "K:\Bilder\x.jpg".
        if (!path.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        // "K:\Bilder" matches "K:\Bilder" and "K:\Bilder\x.jpg", but not "K:\Bilderarkiv\x.jpg".
        if (path.size() > prefix.size() && path[prefix.size()] != u'\\')
            continue;
        // Only a strictly longer prefix wins, so of two equal-length prefixes the earlier entry is
        // kept.
        if (prefix.size() > prefixLength) {
            best = &entry;
            prefixLength = prefix.size();
        }
    }
    return best;
}

QString PathMapping::mapText(const QString& databasePath) const
{
    const QString path = QString(databasePath).replace(u'/', u'\\');
    qsizetype prefixLength = 0;
    const Entry* entry = longestMatch(path, prefixLength);
    if (!entry)
        return {};
    QString local = entry->local;
    // Closing separators of the local folder go, but a lone "/" stays.
    while (local.size() > 1 && isSeparator(local.back()))
        local.chop(1);
    QString rest = path.mid(prefixLength).replace(u'\\', u'/');
    // Only a local folder of "/" ends with "/" here; it keeps "/x" from becoming "//x". With local
    // "/mnt/bilder/", "K:\Bilder\Foto\a.jpg" gives "/mnt/bilder/Foto/a.jpg".
    if (local.endsWith(u'/') && rest.startsWith(u'/'))
        rest.remove(0, 1);
    return local + rest;
}

PathMapping::Result PathMapping::map(const QString& databasePath) const
{
    const QString path = QString(databasePath).replace(u'/', u'\\');
    qsizetype prefixLength = 0;
    if (const Entry* entry = longestMatch(path, prefixLength)) {
        const QString mapped = mapText(databasePath);
        if (QFileInfo::exists(mapped))
            return {mapped, {}};
        // Windows ignores letter case, a copy of its files here need not: below the local folder
        // (taken as given) each name is looked up ignoring case.
        const QString rest = path.mid(prefixLength).replace(u'\\', u'/');
        // The mapped path does not exist as written, so it is looked up name by name below the
        // local folder through the shared listings.
        QString found = findIgnoringCase(entry->local, rest, m_listings.get());
        // A folder path keeps its closing separator.
        if (rest.endsWith(u'/') && !found.endsWith(u'/'))
            found += u'/';
        return {found, {}};
    }
    const QString root = windowsRoot(databasePath);
    // On Windows such a path is used as it stands.
    if (!root.isEmpty() && !windowsPathsAreLocal())
        return {databasePath, QStringLiteral("sökvägen %1 är en Windows-sökväg; ange --map-path för %2 "
                                             "(eller inställningen %3)")
                                  .arg(databasePath, root, SettingsSection)};
    return {databasePath, {}};
}

QString FolderListings::find(const QString& folder, const QString& name)
{
    // The lock is held while a folder is listed, so two threads never list it at the same time or
    // insert it twice.
    std::lock_guard lock(m_mutex);
    auto listed = m_folders.find(folder);
    if (listed == m_folders.end()) {
        std::unordered_map<QString, QString> byFolded;
        const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        // Entries are listed sorted by name, and try_emplace keeps the first of names that fold
        // alike.
        for (const QString& entry : QDir(folder).entryList(filter, QDir::Name))
            byFolded.try_emplace(entry.toCaseFolded(), entry); // the first in sort order wins
        listed = m_folders.emplace(folder, std::move(byFolded)).first;
    }
    const auto match = listed->second.find(name.toCaseFolded());
    return match == listed->second.end() ? QString() : match->second;
}

QString findIgnoringCase(const QString& base, const QString& rest, FolderListings* listings)
{
    // Without shared listings, a cache that lives only for this call is used.
    FolderListings once;
    if (!listings)
        listings = &once;
    QString current = base;
    while (current.size() > 1 && isSeparator(current.back()))
        current.chop(1);
    const QStringList names = rest.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const QString written = current + (current.endsWith(u'/') ? QString() : QStringLiteral("/")) + name;
        // A name that exists as written needs no listing of its folder.
        if (QFileInfo::exists(written)) {
            current = written;
            continue;
        }
        const QString match = listings->find(current, name);
        if (match.isEmpty()) {
            // Nothing further exists: the rest stays as written.
            return written + (i + 1 < names.size() ? u'/' + names.mid(i + 1).join(u'/') : QString());
        }
        // The name as found on disk replaces the one written, and the walk goes on below it.
        current += (current.endsWith(u'/') ? QString() : QStringLiteral("/")) + match;
    }
    return current;
}

} // namespace b2d
