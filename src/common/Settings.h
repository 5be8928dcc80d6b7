#pragma once

#include <QString>

#include <memory>

namespace b2d {

// One branch of the settings store (the current user's or the machine's). A key path is
// "SOFTWARE/Veltaron/" + prefix + section; a value is text.
class SettingsBranch {
public:
    virtual ~SettingsBranch() = default;
    // The stored text, or empty when the key or value is missing or unreadable.
    virtual QString read(const QString& keyPath, const QString& valueName) const = 0;
    // Stores the value; on failure returns false and puts the system's reason into error.
    virtual bool write(const QString& keyPath, const QString& valueName, const QString& value,
                       QString& error) = 0;
};

// A branch kept as one INI file, root + "/Veltaron/bild2dicom.ini". The folders and the file
// are created with the process's normal permissions (never world-writable).
class IniSettingsBranch : public SettingsBranch {
public:
    explicit IniSettingsBranch(QString root) : m_root(std::move(root)) {}
    QString fileName() const;
    QString read(const QString& keyPath, const QString& valueName) const override;
    bool write(const QString& keyPath, const QString& valueName, const QString& value,
               QString& error) override;

private:
    QString m_root;
};

#ifdef Q_OS_WIN
// A registry root ("HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE"); the key path goes below it
// with "\" for "/".
class RegistrySettingsBranch : public SettingsBranch {
public:
    explicit RegistrySettingsBranch(QString root) : m_root(std::move(root)) {}
    QString read(const QString& keyPath, const QString& valueName) const override;
    bool write(const QString& keyPath, const QString& valueName, const QString& value,
               QString& error) override;

private:
    QString m_root;
};
#endif

// The working folder at start-up (current directory, as stored on disk, ending in a separator)
// and the settings key prefix derived from it. Throws std::runtime_error("Unable to get Current
// path") when there is no current directory.
QString currentWorkFolder();
// Drops the trailing separator, turns blanks and separators into "_", removes colons and
// appends one "/": "/opt/A B/" gives "_opt_A_B/", "C:\Program Files\Conv\" gives
// "C_Program_Files_Conv/".
QString settingsKeyPrefixFor(const QString& workFolder);

// Per-installation settings: read from the user branch, then the machine branch; written to both.
class Settings {
public:
    // The user's branch is an INI file under $B2D_USER_SETTINGS_ROOT, the machine's under
    // $B2D_MACHINE_SETTINGS_ROOT, on every system. Where a variable is not set: on Windows the
    // registry roots (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE), elsewhere INI files under the XDG
    // config home and /etc/xdg.
    static std::unique_ptr<Settings> createDefault(const QString& workFolder);

    Settings(const QString& workFolder, std::unique_ptr<SettingsBranch> user, std::unique_ptr<SettingsBranch> machine);

    const QString& SettingsKeyPrefix() const { return m_prefix; }

    // The stored value (untrimmed), or "ERROR" when neither branch holds a non-blank value.
    QString ReadSetting(const QString& section, const QString& valueName) const;
    // The machine branch's value alone, as ReadSetting gives it: for what belongs to the
    // installation, not to one user (on Windows only administrators write it).
    QString ReadMachineSetting(const QString& section, const QString& valueName) const;
    // Writes to both branches; when only the machine branch fails, its reason is recorded in the
    // user branch under SOFTWARE/Veltaron/ERROR_WRITING_TO_LOCAL_MACHINE, value "ErrorMsg".
    void WriteSetting(const QString& section, const QString& valueName, const QString& value);

    static constexpr int MaxValueLength = 511;

private:
    QString keyPath(const QString& section) const;
    QString readBranch(const SettingsBranch& branch, const QString& section, const QString& valueName) const;

    QString m_prefix;
    std::unique_ptr<SettingsBranch> m_user;
    std::unique_ptr<SettingsBranch> m_machine;
};

} // namespace b2d
