#pragma once

#include <QString>

#include <stdexcept>

namespace b2d {

// A failure of the database layer: the connection, a statement or a use of a query. The text
// is the driver's own where the driver gave one, so that it can be shown to the user as it is.
class DatabaseError : public std::runtime_error {
public:
    // busy: the statement met another connection's lock, a lock time-out or a deadlock; the
    // same work may succeed when tried again.
    explicit DatabaseError(const QString& text, bool busy = false)
        : std::runtime_error(text.toStdString()), m_text(text), m_busy(busy)
    {
    }
    const QString& text() const { return m_text; }
    bool busy() const { return m_busy; }

private:
    QString m_text;
    bool m_busy;
};

} // namespace b2d
