/*
 * The handler only sets an atomic flag and restores the default action, so a second signal of the
 * same kind ends the program.
 */
#include "run/StopSignals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace b2d {

namespace {

std::atomic<bool> signalled{false};

extern "C" void onStopSignal(int signal)
{
    signalled = true;
    std::signal(signal, SIG_DFL);
}

constexpr std::initializer_list<int> stopSignalNumbers = {
    SIGINT, SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

} // namespace

void watchStopSignals()
{
    // Cleared before installing, so a flag left from an earlier run does not stop the new one.
    signalled = false;
    for (int signal : stopSignalNumbers)
        std::signal(signal, onStopSignal);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void unwatchStopSignals()
{
    for (int signal : stopSignalNumbers)
        std::signal(signal, SIG_DFL);
    signalled = false;
}

bool stopSignalled()
{
    return signalled;
}

} // namespace b2d
