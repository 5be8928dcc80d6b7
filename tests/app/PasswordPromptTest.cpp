/*
 * Tests for how the database password is obtained. databasePassword chooses between an option
 * value, a file descriptor and the environment, and readPasswordLine reads one line from a
 * terminal with echo off. Pipes supply input that is not a terminal, and a pseudo-terminal from
 * openpty plays the typing user through its master side. The last test forks the built program
 * onto such a terminal and answers its prompt or sends it Ctrl-C.
 */
#include "app/PasswordPrompt.h"
#include "demo/DemoPractice.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace b2d;

namespace {

// A pipe holding input, read end returned (the write end closed: the input ends after it).
int inputPipe(const std::string& input)
{
    int fds[2];
    // Returns -1 when the pipe cannot be created.
    if (pipe(fds) != 0)
        return -1;
    // The short test inputs fit in the pipe's buffer, so a single write holds them all without a
    // reader. A short write is reported as a test failure.
    if (::write(fds[1], input.data(), input.size()) != ssize_t(input.size()))
        ADD_FAILURE() << "pipe write";
    ::close(fds[1]);
    return fds[0];
}

// Reports whether ECHO is set in the terminal's local modes, that is, whether typed characters are
// shown back.
bool echoes(int tty)
{
    termios t{};
    tcgetattr(tty, &t);
    return (t.c_lflag & ECHO) != 0;
}

// What the terminal's master side shows until text appears in it or `seconds` pass.
std::string readUntil(int master, const std::string& text, int seconds)
{
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // poll waits at most 100 ms per round so the deadline is rechecked often. A read of zero or an
    // error ends the loop early.
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, size_t(n));
    }
    return seen;
}

} // namespace

TEST(PasswordPrompt, TheOptionThenTheInputThenTheEnvironment)
{
    struct Case {
        std::optional<QString> option;
        std::optional<QString> environment;
        std::string input;
        std::optional<QString> expected;
    };
    // An option other than "-" wins outright. Without an option the environment is used and the
    // input is ignored. "-" reads one line and drops "\r\n" or "\n", also accepting a last line
    // with no line feed. An empty line gives an empty password, not none.
    const Case cases[] = {
        {"s3cret", "frommiljö", "", "s3cret"},
        {std::nullopt, "frommiljö", "ignored\n", "frommiljö"},
        {std::nullopt, std::nullopt, "ignored\n", std::nullopt},
        {"-", "frommiljö", "från indata\r\nnext line\n", "från indata"},
        {"-", std::nullopt, "no line feed", "no line feed"},
        {"-", std::nullopt, "\n", ""},
        {"-", "frommiljö", "", std::nullopt}, // the input ended: no password, not the environment's
    };
    for (const Case& c : cases) {
        const int fd = inputPipe(c.input);
        std::ostringstream prompt;
        EXPECT_EQ(databasePassword(c.option, c.environment, fd, "Password: ", prompt), c.expected) << c.input;
        EXPECT_EQ(prompt.str(), "") << "no prompt where nobody types";
        ::close(fd);
    }
}

// Typed at a terminal: the prompt is shown, the password is not echoed, echo is back afterwards.
TEST(PasswordPrompt, ATerminalDoesNotEchoThePassword)
{
    int master = -1, slave = -1;
    // The test types and reads on master, and the code under test reads the slave as its terminal.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(echoes(slave));
    // The typist runs on its own thread because readPasswordLine blocks on the slave until a line
    // arrives. It waits at most 500 × 10 ms = 5 s for echo to go off.
    std::thread typist([&] {
        // Typed only once echo is off: switching it off discards what was typed ahead.
        for (int i = 0; i < 500 && echoes(slave); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const char typed[] = "hemligt\r";
        EXPECT_EQ(::write(master, typed, std::strlen(typed)), ssize_t(std::strlen(typed)));
    });
    std::ostringstream prompt;
    const auto password = readPasswordLine(slave, "Lösenord: ", prompt);
    typist.join();
    EXPECT_EQ(password, QString("hemligt"));
    EXPECT_EQ(prompt.str(), "Lösenord: ");
    EXPECT_TRUE(echoes(slave));
    // Collects what the terminal showed after the prompt, up to the line end, to check that the
    // typed password is not among it.
    const std::string shown = readUntil(master, "\n", 2);
    EXPECT_EQ(shown.find("hemligt"), std::string::npos) << shown;
    ::close(slave);
    ::close(master);
}

// The program at a terminal: `--password -` asks on the terminal and goes on with the answer;
// Ctrl-C at the prompt ends it with the terminal echoing again.
TEST(PasswordPrompt, TheProgramAsksAtATerminalAndCtrlCLeavesItEchoing)
{
    QTemporaryDir dir;
    // One demo practice serves both runs, and its data-link file is passed with --udl.
    const DemoPracticeInfo demo = createDemoPractice(dir.filePath("demo"), false);
    for (const bool interrupt : {false, true}) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const std::string udl = demo.dataLinkFile.toStdString();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // In the child, a new session makes the slave the controlling terminal, so Ctrl-C reaches
        // the program as SIGINT. The slave also becomes standard input, output and error. If exec
        // fails, the child exits with 127.
        if (child == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            ::close(master);
            // The demo practice has no series 999, so once the password is given the run stops
            // with an error naming it and exit status 2.
            execl(B2D_BINARY, B2D_BINARY, "run", "--udl", udl.c_str(), "--series", "999", "--user", "vt",
                  "--password", "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string shown = readUntil(master, "Password of the database user vt: ", 30);
        ASSERT_NE(shown.find("Password of the database user vt: "), std::string::npos) << shown;
        // The prompt is written before echo goes off, so the test waits up to 5 s for echo to be
        // off before typing.
        for (int i = 0; i < 500 && echoes(slave); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(echoes(slave));
        if (interrupt) {
            const char ctrlC = 3; // the terminal turns it into SIGINT
            EXPECT_EQ(::write(master, &ctrlC, 1), 1);
        } else {
            EXPECT_EQ(::write(master, "hemligt\r", 8), 8);
            shown += readUntil(master, "no picture series 999", 30);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        // Echo must be back on in both runs, including after the program was killed by SIGINT.
        EXPECT_TRUE(echoes(slave));
        if (interrupt) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
            EXPECT_NE(shown.find("no picture series 999"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("hemligt"), std::string::npos) << shown;
        }
        ::close(slave);
        ::close(master);
    }
}
