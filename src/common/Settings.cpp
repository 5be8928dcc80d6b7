/*
 * Keeps per-installation text settings in two branches, the user's and the machine's, each behind
 * the SettingsBranch interface as an INI file or, on Windows, a registry root. createDefault picks
 * each branch from an environment variable or the system default. Settings builds every key path
 * from a fixed maker prefix, a prefix derived from the working folder, and the section. Reads try
 * the user branch and fall back to the machine branch, turning blank results into "ERROR". Writes
 * go to both branches, and a machine failure is noted in the user branch.
 */
#include "common/Settings.h"

#include "common/FileSync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstring>
#include <stdexcept>

namespace b2d {

namespace {

// Settings keys are kept below the maker's name, as on Windows.
const QString makerKey = QStringLiteral("SOFTWARE/Veltaron/");

} // namespace

QString IniSettingsBranch::fileName() const
{
    return m_root + QStringLiteral("/Veltaron/bild2dicom.ini");
}

QString IniSettingsBranch::read(const QString& keyPath, const QString& valueName) const
{
    // A missing file, or a folder at that path, reads as empty, the same as a missing value.
    if (!QFileInfo(fileName()).isFile())
        return {};
    QSettings ini(fileName(), QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return {};
    // Key path and value name join with "/", so QSettings nests the section groups inside the one
    // INI file.
    const QVariant v = ini.value(keyPath + "/" + valueName);
    // A hand-edited value with commas comes back as a list; keep it as the text it was.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

bool IniSettingsBranch::write(const QString& keyPath, const QString& valueName, const QString& value,
                              QString& error)
{
    const QString file = fileName();
    // makeFolderPath puts an errno-style code into failure, which strerror turns into the system's
    // text for the caller.
    if (int failure = 0; !makeFolderPath(QFileInfo(file).absolutePath(), failure)) {
        error = QString::fromLocal8Bit(std::strerror(failure));
        return false;
    }
    // Open the file once ourselves: QSettings does not tell why it could not write.
    {
        // Opening with ReadWrite creates a missing file. The QFile closes at the end of the block,
        // before QSettings opens the same path.
        QFile probe(file);
        if (!probe.open(QIODevice::ReadWrite)) {
            error = probe.errorString();
            return false;
        }
    }
    QSettings ini(file, QSettings::IniFormat);
    ini.setValue(keyPath + "/" + valueName, value);
    // sync writes at once so that status() reflects this write; without it a failure would surface
    // only when ini is destroyed.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        // QSettings gives no reason, so only the path is reported.
        error = QStringLiteral("Cannot write %1").arg(file);
        return false;
    }
    return true;
}

#ifdef Q_OS_WIN
// Through Qt's native settings.
QString RegistrySettingsBranch::read(const QString& keyPath, const QString& valueName) const
{
    // Root "HKEY_CURRENT_USER" and key path "a/b" give "HKEY_CURRENT_USER\a\b"; the value name is
    // read below that key.
    QSettings reg(m_root + "\\" + QString(keyPath).replace('/', '\\'), QSettings::NativeFormat);
    return reg.value(valueName).toString();
}

bool RegistrySettingsBranch::write(const QString& keyPath, const QString& valueName, const QString& value,
                                   QString& error)
{
    QSettings reg(m_root + "\\" + QString(keyPath).replace('/', '\\'), QSettings::NativeFormat);
    reg.setValue(valueName, value);
    reg.sync();
    if (reg.status() != QSettings::NoError) {
        error = QStringLiteral("Access denied: %1\\%2").arg(m_root, keyPath);
        return false;
    }
    return true;
}
#endif

QString currentWorkFolder()
{
    // canonicalPath resolves links and is empty when the current directory no longer exists.
    const QString path = QDir::current().canonicalPath();
    if (path.isEmpty())
        throw std::runtime_error("Unable to get Current path");
    // The trailing "/" lets callers append file names directly.
    return path.endsWith('/') ? path : path + '/';
}

QString settingsKeyPrefixFor(const QString& workFolder)
{
    QString prefix = workFolder;
    // Only one trailing separator is dropped.
    if (prefix.endsWith('/') || prefix.endsWith('\\'))
        prefix.chop(1);
    prefix.replace(' ', '_');
    prefix.replace('\\', '_');
    prefix.replace('/', '_');
    // A drive colon is removed rather than replaced: "C:" becomes "C".
    prefix.remove(':');
    return prefix + '/';
}

std::unique_ptr<Settings> Settings::createDefault(const QString& workFolder)
{
    // A variable naming a folder puts its branch in an INI file there, on every system: the test
    // programs move both branches so, to leave the machine's own settings alone.
    const auto branch = [](const char* variable, auto systemBranch) -> std::unique_ptr<SettingsBranch> {
        // qEnvironmentVariable gives empty both when the variable is unset and when it is set but
        // empty; either case falls back to the system branch.
        const QString root = qEnvironmentVariable(variable);
        if (!root.isEmpty())
            return std::make_unique<IniSettingsBranch>(root);
        // The system branch is built only when no override is set.
        return systemBranch();
    };
#ifdef Q_OS_WIN
    auto user = branch("B2D_USER_SETTINGS_ROOT",
                       [] { return std::make_unique<RegistrySettingsBranch>("HKEY_CURRENT_USER"); });
    auto machine = branch("B2D_MACHINE_SETTINGS_ROOT",
                          [] { return std::make_unique<RegistrySettingsBranch>("HKEY_LOCAL_MACHINE"); });
#else
    auto user = branch("B2D_USER_SETTINGS_ROOT", [] {
        return std::make_unique<IniSettingsBranch>(
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    });
    auto machine = branch("B2D_MACHINE_SETTINGS_ROOT",
                          [] { return std::make_unique<IniSettingsBranch>(QStringLiteral("/etc/xdg")); });
#endif
    return std::make_unique<Settings>(workFolder, std::move(user), std::move(machine));
}

Settings::Settings(const QString& workFolder, std::unique_ptr<SettingsBranch> user, std::unique_ptr<SettingsBranch> machine)
    : m_prefix(settingsKeyPrefixFor(workFolder))
    , m_user(std::move(user))
    , m_machine(std::move(machine))
{
}

QString Settings::keyPath(const QString& section) const
{
    // For example, prefix "_opt_A_B/" and section "DataProvider" give the maker key followed by
    // "_opt_A_B/DataProvider".
    return makerKey + m_prefix + section;
}

QString Settings::readBranch(const SettingsBranch& branch, const QString& section, const QString& valueName) const
{
    // A value longer than MaxValueLength reads as missing, so ReadSetting then tries the machine
    // branch.
    QString v = branch.read(keyPath(section), valueName);
    // A value that does not fit the 511-character read buffer reads as missing.
    if (v.size() > MaxValueLength)
        return QString();
    // Text after the first NUL character is cut off: "abc\0def" reads as "abc".
    const qsizetype nul = v.indexOf(QChar(0));
    return nul >= 0 ? v.left(nul) : v;
}

QString Settings::ReadSetting(const QString& section, const QString& valueName) const
{
    QString value = readBranch(*m_user, section, valueName);
    // A value that is only blanks counts as unset, yet a value that passes is returned untrimmed.
    if (value.trimmed().isEmpty())
        value = readBranch(*m_machine, section, valueName);
    if (value.trimmed().isEmpty())
        return QStringLiteral("ERROR");
    return value;
}

QString Settings::ReadMachineSetting(const QString& section, const QString& valueName) const
{
    const QString value = readBranch(*m_machine, section, valueName);
    return value.trimmed().isEmpty() ? QStringLiteral("ERROR") : value;
}

void Settings::WriteSetting(const QString& section, const QString& valueName, const QString& value)
{
    QString userError;
    // Both writes are always attempted, and neither result reaches the caller. Only a machine
    // failure that follows a user success leaves a trace.
    const bool userOk = m_user->write(keyPath(section), valueName, value, userError);
    QString machineError;
    const bool machineOk = m_machine->write(keyPath(section), valueName, value, machineError);
    if (!machineOk) {
        if (userOk) {
            QString ignored;
            // This key has no work-folder prefix, so every installation shares one error record;
            // the write's own result is ignored.
            m_user->write(makerKey + QStringLiteral("ERROR_WRITING_TO_LOCAL_MACHINE"), QStringLiteral("ErrorMsg"),
                          machineError, ignored);
        }
    }
}

} // namespace b2d
