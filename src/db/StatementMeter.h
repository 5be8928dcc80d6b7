#pragma once

#include <cstdint>

namespace b2d {

// Every statement the query layer sends to the database passes here: it is counted and, in the
// benchmark mode, held back by a fixed delay first, as a round trip to a database server across
// a network costs (B2D_STATEMENT_DELAY_MS: milliseconds per statement, read once).
class StatementMeter {
public:
    // A statement is about to be sent.
    static void sending();
    // Statements sent since the program started.
    static std::uint64_t count();
    // The benchmark mode's delay; negative when the mode is off.
    static int delayMilliseconds();
};

} // namespace b2d
