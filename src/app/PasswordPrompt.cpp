/*
 * Gets a database password for a command-line run. A command-line option wins; "-" means read a
 * line from inputFd, and without an option the environment value is used. When the input is a
 * Windows console or a POSIX terminal, the prompt is written, echo is turned off for the read and
 * the old mode is put back afterwards. A Ctrl-C handler or signal handlers also restore echo if
 * the program ends mid-prompt. Any other input is read as a plain line with no prompt, and end of
 * input with nothing read gives nullopt.
 */
#include "app/PasswordPrompt.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace b2d {

namespace {

// The line's bytes up to a line feed or the end of the input; false when nothing came.
bool readLine(int fd, QByteArray& line)
{
    // Reads one byte at a time, so nothing past the line feed is taken from the descriptor. A
    // trailing carriage return is dropped: "pw\r\n" gives "pw". A bare "\n" returns true with an
    // empty line, which keeps an empty password apart from end of input.
    bool any = false;
    char c = 0;
    for (;;) {
#ifdef _WIN32
        const int n = _read(fd, &c, 1);
#else
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        line.append(c);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return any;
}

#ifdef _WIN32

// The console's mode while echo is off, given back by the Ctrl-C handler.
HANDLE echoConsole = nullptr;
// Saved by readConsoleWithoutEcho for the handler; echoConsole is null outside a prompt.
DWORD echoConsoleMode = 0;

BOOL WINAPI restoreConsoleEcho(DWORD)
{
    if (echoConsole)
        SetConsoleMode(echoConsole, echoConsoleMode);
    return FALSE; // the default handler ends the program as always
}

// The handler is installed before echo is cleared, so Ctrl-C during the read puts the saved mode
// back. Input comes in chunks of up to 256 characters until one holds a line feed. A CR LF is then
// written to standard error, because the Enter key was not echoed.
std::optional<QString> readConsoleWithoutEcho(HANDLE console, DWORD mode)
{
    echoConsole = console;
    echoConsoleMode = mode;
    SetConsoleCtrlHandler(restoreConsoleEcho, TRUE);
    SetConsoleMode(console, mode & ~DWORD(ENABLE_ECHO_INPUT));
    std::wstring text;
    bool any = false;
    wchar_t buffer[256];
    DWORD got = 0;
    while (ReadConsoleW(console, buffer, 256, &got, nullptr) && got > 0) {
        any = true;
        text.append(buffer, got);
        if (text.find(L'\n') != std::wstring::npos)
            break;
    }
    SetConsoleMode(console, mode);
    SetConsoleCtrlHandler(restoreConsoleEcho, FALSE);
    echoConsole = nullptr;
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), L"\r\n", 2, nullptr, nullptr);
    if (!any)
        return std::nullopt;
    // Cut at the first CR or LF: L"pw\r\n" gives "pw".
    text = text.substr(0, text.find_first_of(L"\r\n"));
    return QString::fromStdWString(text);
}

#else

// The terminal's settings while echo is off, put back by a signal that ends the program there.
int echoTerminal = -1;
termios echoTerminalSettings{};
// Each of these gets restoreEchoAndDie while echo is off.
constexpr int promptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreEchoAndDie(int signal)
{
    if (echoTerminal >= 0)
        tcsetattr(echoTerminal, TCSANOW, &echoTerminalSettings);
    // Resets to the default action and raises the signal again, so the process ends by that same
    // signal.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#endif

} // namespace

std::optional<QString> readPasswordLine(int inputFd, const QString& promptText, std::ostream& prompt)
{
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(inputFd));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        prompt << promptText.toStdString() << std::flush;
        return readConsoleWithoutEcho(handle, mode);
    }
#else
    termios settings{};
    if (isatty(inputFd) && tcgetattr(inputFd, &settings) == 0) {
        prompt << promptText.toStdString() << std::flush;
        struct sigaction previous[std::size(promptSignals)];
        struct sigaction restore {};
        restore.sa_handler = restoreEchoAndDie;
        sigemptyset(&restore.sa_mask);
        // The saved settings are in place before the handlers that read them are installed.
        echoTerminalSettings = settings;
        echoTerminal = inputFd;
        for (size_t i = 0; i < std::size(promptSignals); ++i)
            sigaction(promptSignals[i], &restore, &previous[i]);
        termios silent = settings;
        silent.c_lflag &= ~tcflag_t(ECHO);
        silent.c_lflag |= ECHONL; // the Enter key still moves to the next line
        // TCSAFLUSH also discards input typed before echo went off.
        tcsetattr(inputFd, TCSAFLUSH, &silent);
        QByteArray line;
        const bool any = readLine(inputFd, line);
        // Echo comes back before the previous signal handlers do.
        tcsetattr(inputFd, TCSANOW, &settings);
        for (size_t i = 0; i < std::size(promptSignals); ++i)
            sigaction(promptSignals[i], &previous[i], nullptr);
        echoTerminal = -1;
        if (!any)
            return std::nullopt;
        return QString::fromUtf8(line);
    }
#endif
    // Not a console or terminal: no prompt is written and the line is read as it comes.
    QByteArray line;
    if (!readLine(inputFd, line))
        return std::nullopt;
    return QString::fromUtf8(line);
}

std::optional<QString> databasePassword(const std::optional<QString>& option, const std::optional<QString>& environment,
                                        int inputFd, const QString& promptText, std::ostream& prompt)
{
    // Any option value other than "-" is used as it stands; the environment is consulted only when
    // no option was given.
    if (option)
        return *option == QLatin1String("-") ? readPasswordLine(inputFd, promptText, prompt) : option;
    return environment;
}

} // namespace b2d
