#pragma once

#include "common/Messages.h"

class QWidget;

namespace b2d {

// Messages as the platform's standard modal boxes, owned by a parent window.
class QtMessages : public Messages {
public:
    explicit QtMessages(QWidget* parent = nullptr) : m_parent(parent) {}

    // On Windows: a running progress window of the maker's progress program (window class
    // "TProgressFormG4") is sent the registered message "VT_INACTIVATE_PROGRESSAPP", with the
    // parent's window handle, and waited for. Elsewhere there is no such window.
    void DeactivateProgressWindow() override;
    void show(MessageKind kind, const QString& text) override;
    bool askYesNo(const QString& text) override;

private:
    QWidget* m_parent;
};

} // namespace b2d
