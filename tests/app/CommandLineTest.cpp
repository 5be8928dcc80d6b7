/*
 * Tests for runCommandLine and the built program: the version, help and unknown-command output
 * with their exit statuses, and the refusal of an unusable UID root before any work is done.
 * runCommandLine is driven with in-memory streams so that both its output and its error text can
 * be searched. The last test instead runs B2D_BINARY through test::runTextProcess.
 */
#include "app/CommandLine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <sstream>

using namespace b2d;

TEST(CommandLine, VersionHelpAndUnknownCommand)
{
    // Each case gives the arguments, the expected exit status and a fragment that must appear in
    // each stream. An empty fragment always matches, because find("") returns 0.
    struct Case {
        QStringList args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--version"}, ExitOk, std::string("bild2dicom ") + B2D_VERSION + "\n", ""},
        {{"--help"}, ExitOk, "Usage: bild2dicom [COMMAND [OPTION]...]", ""},
        {{"frobnicate"}, ExitUsage, "", "unknown command or option 'frobnicate'"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(runCommandLine(c.args, out, err), c.status) << c.args.join(' ').toStdString();
        EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
        EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    }
}

// A root that cannot be one is a usage error before anything is done: run does not look for
// its data link, demo makes no practice.
TEST(CommandLine, AnUnusableUidRootIsAUsageError)
{
    QTemporaryDir dir;
    const QString demoDir = dir.filePath("demo");
    // Each root breaks a different rule, and its reason text must follow the message word for
    // word. In the last root, "1.2.752." (8 characters) plus 25 nines plus "." makes 34
    // characters, which is over 32.
    const std::pair<QString, std::string> roots[] = {
        {"1.2.752.99999", "(slutar inte med punkt)"},
        {"", "(tom)"},
        {"1.2.752.099.", "(komponent med inledande nolla)"},
        {"1.2.752." + QString(25, '9') + ".", "(längre än 32 tecken)"},
    };
    for (const auto& [root, reason] : roots) {
        // run gets a data-link path that was never created, so a "does not exist" message would
        // show the link was looked for before the root was checked.
        for (const QStringList& args : {QStringList{"run", "--udl", dir.filePath("x.udl"), "--series", "1", "--uid-root", root},
                                        QStringList{"demo", demoDir, "--uid-root", root}}) {
            std::ostringstream out, err;
            EXPECT_EQ(runCommandLine(args, out, err), ExitUsage) << args.join(' ').toStdString();
            const std::string expected = "--uid-root " + root.toStdString() + " is not a usable UID root " + reason;
            EXPECT_NE(err.str().find(expected), std::string::npos) << err.str();
            EXPECT_EQ(err.str().find("does not exist"), std::string::npos) << err.str();
        }
    }
    // demo was given a folder path that was never created, so its absence shows that no practice
    // was made.
    EXPECT_FALSE(QFileInfo::exists(demoDir));
}

TEST(CommandLine, TheProgramPrintsItsVersionWithoutADisplay)
{
    const auto r = test::runTextProcess(B2D_BINARY, {"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The output must be exactly the version line, with nothing more.
    EXPECT_EQ(r.out, QByteArray("bild2dicom " B2D_VERSION "\n"));
}
