/*
 * Keeps one process-wide tally of sent statements, plus an optional sleep before each one whose
 * length is read from the environment once.
 */
#include "db/StatementMeter.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <thread>

namespace b2d {

namespace {

std::atomic<std::uint64_t> sent{0};

int readDelay()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("B2D_STATEMENT_DELAY_MS", &ok);
    // An unset, non-numeric or negative value gives -1 (the mode is off). A value of 0 is kept,
    // but sending only sleeps when the value is above 0.
    return ok && ms >= 0 ? ms : -1;
}

} // namespace

void StatementMeter::sending()
{
    sent.fetch_add(1, std::memory_order_relaxed);
    if (const int ms = delayMilliseconds(); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint64_t StatementMeter::count()
{
    return sent.load(std::memory_order_relaxed);
}

int StatementMeter::delayMilliseconds()
{
    // A function-local static, so the variable is read on the first call only, and that read
    // happens once even if several threads call at the same time.
    static const int delay = readDelay();
    return delay;
}

} // namespace b2d
