#pragma once

#include "common/Error.h"

namespace b2d {

// A failure of the database layer: the connection, a statement or a use of a query. The text
// is the driver's own where the driver gave one, so that it can be shown to the user as it is.
class DatabaseError : public Error {
public:
    // busy: the statement met another connection's lock, a lock time-out or a deadlock; the
    // same work may succeed when tried again.
    explicit DatabaseError(const QString& text, bool busy = false) : Error(text), m_busy(busy) {}
    bool busy() const { return m_busy; }

private:
    bool m_busy;
};

} // namespace b2d
