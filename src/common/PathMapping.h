#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace b2d {

class Settings;

// The names of folders listed for findIgnoringCase, by their case-folded form; safe to share
// between threads.
class FolderListings {
public:
    // The name in folder equal to name ignoring letter case (the first in sort order); empty
    // when there is none.
    QString find(const QString& folder, const QString& name);

private:
    std::mutex m_mutex;
    std::unordered_map<QString, std::unordered_map<QString, QString>> m_folders;
};

// The practice database holds the paths of the clinic's Windows machines: picture folders
// (BILDKATDIR) such as "K:\Bilder\Foto\" or "\\bildserver\bilder\Foto\", and the root folders
// of DICOM-directory stores. A mapping names, for the start of such paths, the local folder the
// same files are reached under here: "K:\Bilder" -> "/mnt/bilder".
class PathMapping {
public:
    struct Entry {
        QString prefix; // as the database writes it: a drive, a share or a folder below either
        QString local;  // the local folder
    };

    // What a database path became.
    struct Result {
        QString path;  // the path to use here (the database's own when nothing maps it)
        QString error; // why the path cannot be used here; empty when it can
    };

    // The settings section and the values ("Map1", "Map2", ... each "prefix=folder") a mapping
    // is kept under; the numbering ends at the first value missing.
    static const QString SettingsSection;
    static QString settingsValueName(int number);

    // One entry written "prefix=folder" (split at the first "="); throws Error when either side
    // is empty or the folder is not an absolute local folder.
    static Entry parseEntry(const QString& text);
    // The mapping the settings hold (see SettingsSection); throws Error for an entry that is no
    // mapping, naming the value.
    static PathMapping fromSettings(const Settings& settings);
    // Adds an entry (see parseEntry); an entry for the same prefix replaces the earlier one.
    void add(const QString& text);
    bool empty() const { return m_entries.empty(); }
    const std::vector<Entry>& entries() const { return m_entries; }

    // The path text the mapping gives a database path, without looking at the disk: the local
    // folder of the longest matching prefix (letters of any case, "\" and "/" alike) followed by
    // the rest of the path with "/" separators. Empty when no prefix matches.
    QString mapText(const QString& databasePath) const;
    // The path to use here for a database path: mapped (and looked up ignoring letter case where
    // the mapped path does not exist as written) when a prefix matches; as it stands otherwise,
    // except a Windows path on a system that is not Windows, which is refused with a text naming
    // the prefix to map.
    Result map(const QString& databasePath) const;

    // The root of a Windows path: "K:\" for a drive, "\\server\share\" for a share; empty for
    // any other path.
    static QString windowsRoot(const QString& path);
    // A folder given in full on this system: from "/" here, from a drive's root ("K:\") or a
    // share ("\\server\share\") on Windows.
    static bool isAbsoluteLocalFolder(const QString& folder);
    // Windows paths from the database can be used as they stand on this system.
    static bool windowsPathsAreLocal();

private:
    // The entry with the longest prefix that path (with "\\" separators) starts with, and that
    // prefix's length; null when none.
    const Entry* longestMatch(const QString& path, qsizetype& prefixLength) const;

    std::vector<Entry> m_entries;
    // The folders listed for lookups ignoring case, shared by the copies of this mapping: a run
    // lists each picture folder once, not once per picture.
    std::shared_ptr<FolderListings> m_listings = std::make_shared<FolderListings>();
};

// base + "/" + rest (rest: names separated by "/") as it exists on disk: where a name does not
// exist as written, the one in its folder equal to it ignoring letter case is taken, folder by
// folder below base (which is taken as it stands). Where nothing matches, the rest stays as
// written. Of several names equal ignoring case, the first in sort order is taken. With
// listings, a folder listed once is not listed again (names added to it later are not seen).
QString findIgnoringCase(const QString& base, const QString& rest, FolderListings* listings = nullptr);


} // namespace b2d
