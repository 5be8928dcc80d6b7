/*
 * Tests how a database login is prepared from a data link file. The cases cover loading the
 * startup provider named in settings, completing a connection string with a stored login read and
 * deciphered through the cipher, and keeping a login the file already holds. They also cover
 * falling back to the built-in login, and picking or failing to find the link file. Each test gets
 * its own temporary settings branches and links folder, a scripted message sink, and a reader that
 * records every connection string it is asked to use before handing it to the test's own reader.
 */
#include "common/Messages.h"
#include "common/Settings.h"
#include "db/StoredLoginCipher.h"
#include "run/DatabaseLogin.h"
#include "db/DbTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace b2d;
using b2d::test::testKey;
using b2d::test::utf16;

namespace {

struct LoginFixture : ::testing::Test {
    QTemporaryDir dir;
    // Both settings branches are ini files inside the temporary folder, so a test's writes never
    // outlive it.
    Settings settings{"/srv/conv/", std::make_unique<IniSettingsBranch>(dir.path() + "/u"),
                      std::make_unique<IniSettingsBranch>(dir.path() + "/m")};
    ScriptedMessages messages;
    StoredLoginCipher cipher{testKey()};
    QStringList attempts; // connection strings the stored-login reader was asked to use
    // Each test sets this itself. One test leaves it empty and expects preparation to stop before
    // any stored login is read.
    std::function<std::pair<QString, QString>(const QString&)> reader;
    DataProviderState state;

    QString links() const { return dir.path() + "/links/"; }
    // The file is written with utf16() and holds an [oledb] header and a comment line before the
    // Provider line. The reader must skip both, and the rest of the connection string rides on the
    // Provider value.
    void writeUdl(const QString& name, const QString& provider)
    {
        QDir().mkpath(links());
        test::writeAll(links() + name, utf16("[oledb]\r\n; comment\r\nProvider=" + provider + "\r\n", true));
    }
    bool prepare(const QString& user = "typed", const QString& password = "secret")
    {
        // The lambda reaches reader through this at call time, so a test may replace reader
        // between two prepare() calls.
        LoginServices services{settings, messages, nullptr, cipher, [this](const QString& cs) {
                                   attempts << cs;
                                   return reader(cs);
                               }};
        return PrepareDatabaseLogin(state, services, user, password);
    }
};

} // namespace

TEST_F(LoginFixture, StartupFindsTheDefaultInTheDataLinksFolder)
{
    // With no default in settings, loading fails and leaves the links folder plus "ERROR" as the
    // file and an empty connection string.
    EXPECT_FALSE(LoadStartupDataProvider(state, settings, links()));
    EXPECT_EQ(state.DataProviderFile, links() + "ERROR");
    EXPECT_EQ(state.CurrentConnectionString, "");

    writeUdl("demo.udl", "SQLite;Data Source=/tmp/x.db");
    settings.WriteSetting("DataProvider", "DefaultDataProvider", "demo.udl");
    // The default is stored as a bare name and resolved against the folder given. The Provider
    // value becomes the string with "Provider=" put back, e.g. "SQLite;Data Source=/tmp/x.db"
    // gives "Provider=SQLite;Data Source=/tmp/x.db".
    EXPECT_TRUE(LoadStartupDataProvider(state, settings, links()));
    EXPECT_EQ(state.DataProviderFile, links() + "demo.udl");
    EXPECT_EQ(state.CurrentConnectionString, "Provider=SQLite;Data Source=/tmp/x.db");
}

TEST_F(LoginFixture, TheStoredLoginCompletesAFileWithoutOne)
{
    // Refusing the integrated-security attempt makes the second attempt, with the typed user and
    // password, the one whose stored login is used.
    reader = [this](const QString& cs) -> std::pair<QString, QString> {
        if (cs.contains("Integrated Security=SSPI"))
            throw std::runtime_error("no Windows account here");
        return {cipher.encipher("dbuser"), cipher.encipher("dbpass")};
    };
    writeUdl("a.udl", "SQLOLEDB.1;Persist Security Info=False;User Id=x;Initial Catalog=Db;Data Source=Srv");
    state.DataLinksFolder = links();
    state.DataProviderFile = "a.udl";
    ASSERT_TRUE(prepare());
    ASSERT_EQ(attempts.size(), 2);
    // The first attempt puts Integrated Security=SSPI after the provider and drops the file's User
    // Id. The second replaces it with Password=secret, Persist Security Info=True and User
    // ID=typed.
    EXPECT_EQ(attempts[0], "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=Db;Data Source=Srv");
    EXPECT_EQ(attempts[1], "Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=typed;Initial Catalog=Db;Data Source=Srv");
    EXPECT_EQ(state.login.Username, "dbuser");
    EXPECT_EQ(state.login.Password, "dbpass");
    // The result keeps the file's own fields, turns Persist Security Info to True and appends the
    // deciphered login at the end.
    EXPECT_EQ(state.CurrentConnectionString,
              "Provider=SQLOLEDB.1;Persist Security Info=True;User Id=x;Initial Catalog=Db;Data Source=Srv;"
              "User ID=dbuser;Password=dbpass");
    EXPECT_TRUE(messages.shown.empty());

    // The completed string holds the login: a second call reads nothing again.
    attempts.clear();
    ASSERT_TRUE(prepare());
    EXPECT_TRUE(attempts.empty());
}

TEST_F(LoginFixture, FileLoginAndIntegratedSecurityAreUsedAsTheyAre)
{
    reader = [](const QString&) -> std::pair<QString, QString> { throw std::runtime_error("must not be called"); };
    // A file with its own User ID and Password only gets Persist Security Info=True appended.
    // Integrated security is recognised in lower case and left untouched.
    const std::pair<QString, QString> cases[] = {
        {"SQLOLEDB.1;User ID=sa;Password=pw;Initial Catalog=Db;Data Source=Srv",
         "Provider=SQLOLEDB.1;User ID=sa;Password=pw;Initial Catalog=Db;Data Source=Srv;Persist Security Info=True"},
        {"SQLOLEDB.1;integrated security=sspi;Initial Catalog=Db;Data Source=Srv",
         "Provider=SQLOLEDB.1;integrated security=sspi;Initial Catalog=Db;Data Source=Srv"},
    };
    for (const auto& [provider, expected] : cases) {
        writeUdl("a.udl", provider);
        // Resetting the state makes each case start again from the file rather than from the
        // string the previous case completed.
        state = {};
        state.DataLinksFolder = links();
        state.DataProviderFile = links() + "a.udl";
        ASSERT_TRUE(prepare());
        EXPECT_EQ(state.CurrentConnectionString, expected);
    }
    EXPECT_TRUE(attempts.empty());
}

// The login layer shows nothing; it says why the built-in login stands in.
TEST_F(LoginFixture, AnUnreadableStoredLoginFallsBackAndSaysWhy)
{
    // Three ways the stored login can be unusable: the read throws, it returns empty strings, or
    // it returns text that is not base64.
    const std::function<std::pair<QString, QString>(const QString&)> readers[] = {
        [](const QString&) -> std::pair<QString, QString> { throw std::runtime_error("no table"); },
        [](const QString&) { return std::pair<QString, QString>{"", ""}; },
        [](const QString&) { return std::pair<QString, QString>{"not*base64", "x"}; },
    };
    for (const auto& r : readers) {
        reader = r;
        writeUdl("a.udl", "SQLOLEDB.1;Initial Catalog=Db;Data Source=Srv");
        state = {};
        state.DataLinksFolder = links();
        state.DataProviderFile = links() + "a.udl";
        ASSERT_TRUE(prepare());
        EXPECT_EQ(state.login.Username, fallbackLogin().first);
        EXPECT_EQ(state.login.Password, fallbackLogin().second);
        EXPECT_FALSE(state.login.fallbackReason.isEmpty());
        EXPECT_TRUE(messages.shown.empty());
    }
}

TEST_F(LoginFixture, TheOnlyDataLinkFileBecomesTheDefault)
{
    reader = [](const QString&) -> std::pair<QString, QString> { throw std::runtime_error("none"); };
    writeUdl("only.udl", "SQLite;Data Source=/tmp/db;User ID=u;Password=p");
    state.DataLinksFolder = links();
    // The "ERROR" name is what a failed startup load leaves. With one .udl in the folder that file
    // is chosen and stored in settings as a full path.
    state.DataProviderFile = links() + "ERROR";
    ASSERT_TRUE(prepare());
    EXPECT_EQ(state.DataProviderFile, links() + "only.udl");
    EXPECT_EQ(settings.ReadSetting("DataProvider", "DefaultDataProvider"), links() + "only.udl");
}

TEST_F(LoginFixture, NoDataLinkFileAndNoChooserIsAnErrorNamingTheFile)
{
    state.DataLinksFolder = links();
    state.DataProviderFile = links() + "missing.udl";
    // No .udl was ever written, so the folder itself does not exist. Two messages follow: the file
    // is not found, then the login cannot be fetched, both naming the file.
    EXPECT_FALSE(prepare());
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_TRUE(messages.shown[0].text.startsWith("Kunde inte hitta den angivna DataProvider-filen \"" + links() + "missing.udl\"!\r"));
    EXPECT_TRUE(messages.shown[1].text.startsWith("Det gick inte att hämta användarnamn och lösenord till databasen!\r\r"));
    EXPECT_TRUE(messages.shown[1].text.contains("missing.udl"));
}
