#include "common/Settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#ifdef _WIN32
#include <QUuid>

#include <windows.h>
#endif

using namespace b2d;

namespace {

struct SettingsFixture : ::testing::Test {
    QTemporaryDir dir;
    QString userRoot() const { return dir.path() + "/user"; }
    QString machineRoot() const { return dir.path() + "/machine"; }

    std::unique_ptr<Settings> make(const QString& machine = {}) const
    {
        return std::make_unique<Settings>("/opt/A B/conv/", std::make_unique<IniSettingsBranch>(userRoot()),
                                          std::make_unique<IniSettingsBranch>(machine.isEmpty() ? machineRoot() : machine));
    }
    void put(const QString& root, const QString& value) const
    {
        IniSettingsBranch branch(root);
        QString err;
        ASSERT_TRUE(branch.write("SOFTWARE/Veltaron/_opt_A_B_conv/DataProvider", "DefaultDataProvider", value, err))
            << err.toStdString();
    }
};

} // namespace

TEST(SettingsKeyPrefix, DerivedFromTheWorkFolder)
{
    const std::pair<QString, QString> cases[] = {
        {"/opt/A B/", "_opt_A_B/"},
        {"D:\\A B\\", "D_A_B/"},
        {"C:\\Program Files\\Conv\\", "C_Program_Files_Conv/"},
        {"/", "/"},
        {"/srv/conv", "_srv_conv/"},
    };
    for (const auto& [folder, prefix] : cases)
        EXPECT_EQ(settingsKeyPrefixFor(folder), prefix) << folder.toStdString();
}

TEST(SettingsKeyPrefix, WorkFolderEndsInASeparator)
{
    EXPECT_TRUE(currentWorkFolder().endsWith('/'));
}

// ReadSetting takes the user's branch, then the machine's; ReadMachineSetting the machine's
// alone (a user's value does not stand in for the installation's). Blank values count as none.
TEST_F(SettingsFixture, ReadsUserBranchFirstThenMachineThenErrorAndMachineSettingsFromTheMachineAlone)
{
    struct Case {
        bool machineOnly;
        const char* user;
        const char* machine;
        const char* expected;
    };
    const Case cases[] = {
        {false, "u.udl", "m.udl", "u.udl"},
        {false, "   ", "m", "m"},
        {false, " a ", nullptr, " a "},
        {false, nullptr, nullptr, "ERROR"},
        {false, "", "   ", "ERROR"},
        {true, "u", "m", "m"},
        {true, "u", nullptr, "ERROR"},
        {true, nullptr, " m ", " m "},
        {true, "u", "  ", "ERROR"},
    };
    for (const Case& c : cases) {
        QDir(userRoot()).removeRecursively();
        QDir(machineRoot()).removeRecursively();
        if (c.user)
            put(userRoot(), c.user);
        if (c.machine)
            put(machineRoot(), c.machine);
        const auto settings = make();
        EXPECT_EQ(c.machineOnly ? settings->ReadMachineSetting("DataProvider", "DefaultDataProvider")
                                : settings->ReadSetting("DataProvider", "DefaultDataProvider"),
                  c.expected)
            << c.machineOnly << ": " << (c.user ? c.user : "-") << " / " << (c.machine ? c.machine : "-");
    }
}

TEST_F(SettingsFixture, OverlongValueReadsAsMissing)
{
    put(userRoot(), QString(512, 'x'));
    put(machineRoot(), QString(511, 'y'));
    EXPECT_EQ(make()->ReadSetting("DataProvider", "DefaultDataProvider"), QString(511, 'y'));
    put(machineRoot(), QString(512, 'x'));
    EXPECT_EQ(make()->ReadMachineSetting("DataProvider", "DefaultDataProvider"), "ERROR");
}

TEST_F(SettingsFixture, WriteStoresBothBranchesUnderTheFolderKey)
{
    auto s = make();
    s->WriteSetting("DataProvider", "DefaultDataProvider", "demo.udl");
    QSettings user(IniSettingsBranch(userRoot()).fileName(), QSettings::IniFormat);
    EXPECT_EQ(user.value("SOFTWARE/Veltaron/_opt_A_B_conv/DataProvider/DefaultDataProvider").toString(), "demo.udl");
    QSettings machine(IniSettingsBranch(machineRoot()).fileName(), QSettings::IniFormat);
    EXPECT_EQ(machine.value("SOFTWARE/Veltaron/_opt_A_B_conv/DataProvider/DefaultDataProvider").toString(), "demo.udl");
    EXPECT_FALSE(user.contains("SOFTWARE/Veltaron/ERROR_WRITING_TO_LOCAL_MACHINE/ErrorMsg"));
    // Another work folder does not see it.
    Settings other("/opt/other/", std::make_unique<IniSettingsBranch>(userRoot()),
                   std::make_unique<IniSettingsBranch>(machineRoot()));
    EXPECT_EQ(other.ReadSetting("DataProvider", "DefaultDataProvider"), "ERROR");
}

TEST_F(SettingsFixture, UnwritableMachineBranchRecordsTheReasonAndKeepsTheUserValue)
{
    // Tests run as root, so permission bits would not stop the write: make the root a file.
    const QString blocked = dir.path() + "/not-a-folder";
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    auto s = make(blocked);
    s->WriteSetting("DataProvider", "DefaultDataProvider", "x.udl");
    EXPECT_EQ(s->ReadSetting("DataProvider", "DefaultDataProvider"), "x.udl");
    QSettings user(IniSettingsBranch(userRoot()).fileName(), QSettings::IniFormat);
    EXPECT_FALSE(user.value("SOFTWARE/Veltaron/ERROR_WRITING_TO_LOCAL_MACHINE/ErrorMsg").toString().isEmpty());
}

// On every system the variables move both default branches into INI files below the folders
// they name; the test programs set them, so no test reads or writes the machine's own settings.
TEST(DefaultSettings, KeepsBothBranchesBelowTheFoldersTheVariablesName)
{
    Settings::createDefault("/opt/A B/default/")->WriteSetting("DataProvider", "DefaultDataProvider", "d.udl");
    for (const char* variable : {"B2D_USER_SETTINGS_ROOT", "B2D_MACHINE_SETTINGS_ROOT"}) {
        const QString root = qEnvironmentVariable(variable);
        ASSERT_FALSE(root.isEmpty()) << variable;
        QSettings ini(IniSettingsBranch(root).fileName(), QSettings::IniFormat);
        EXPECT_EQ(ini.value("SOFTWARE/Veltaron/_opt_A_B_default/DataProvider/DefaultDataProvider").toString(), "d.udl")
            << variable;
    }
}

#ifndef _WIN32 // group and other write bits are Unix file modes
TEST_F(SettingsFixture, CreatedFilesAreNotWritableByOthers)
{
    make()->WriteSetting("DataProvider", "DefaultDataProvider", "x.udl");
    const QFile::Permissions p = QFile::permissions(IniSettingsBranch(machineRoot()).fileName());
    EXPECT_FALSE(p & QFile::WriteOther);
    EXPECT_FALSE(p & QFile::WriteGroup);
}
#endif

#ifdef _WIN32 // the registry is Windows'
// The registry branch itself, which the test programs' default settings do not use (they are
// moved into INI files): a key of the test's own below the current user's, removed at the end.
TEST(RegistrySettingsBranch, WritesAStringValueBelowTheKeyPathAndReadsItBack)
{
    const QString ownKey = QStringLiteral("b2d-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString keyPath = "SOFTWARE/Veltaron/" + ownKey + "/DataProvider";
    RegistrySettingsBranch branch(QStringLiteral("HKEY_CURRENT_USER"));
    EXPECT_EQ(branch.read(keyPath, "DefaultDataProvider"), "");
    QString error;
    EXPECT_TRUE(branch.write(keyPath, "DefaultDataProvider", "demo 1.udl", error)) << error;
    EXPECT_EQ(branch.read(keyPath, "DefaultDataProvider"), "demo 1.udl");
    // As the registry's own API finds it.
    const std::wstring subKey = ("SOFTWARE\\Veltaron\\" + ownKey + "\\DataProvider").toStdWString();
    wchar_t text[64] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, subKey.c_str(), L"DefaultDataProvider", RRF_RT_REG_SZ, nullptr, text,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(QString::fromWCharArray(text), "demo 1.udl");
    RegDeleteTreeW(HKEY_CURRENT_USER, ("SOFTWARE\\Veltaron\\" + ownKey).toStdWString().c_str());
}
#endif
