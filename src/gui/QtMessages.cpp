/*
 * Shows the program's messages and yes/no questions in Qt's standard modal boxes over the parent
 * window, with the application's display name as caption and the text turned to plain text first;
 * on Windows it can also send a running progress window a registered message carrying the parent's
 * window handle.
 */
#include "gui/QtMessages.h"

#include <QApplication>
#include <QMessageBox>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace b2d {

void QtMessages::DeactivateProgressWindow()
{
#ifdef Q_OS_WIN
    // A message number every program that registers the name shares.
    static const UINT inactivate = RegisterWindowMessageW(L"VT_INACTIVATE_PROGRESSAPP");
    HWND progress = FindWindowW(L"TProgressFormG4", nullptr);
    // Nothing is sent when no such window exists or the message name could not be registered
    // (number 0).
    if (!progress || inactivate == 0)
        return;
    // The handle is the parent's top-level window, else the application's active window; 0 when
    // neither exists.
    QWidget* window = m_parent ? m_parent->window() : QApplication::activeWindow();
    SendMessageW(progress, inactivate, window ? static_cast<WPARAM>(window->winId()) : 0, 0);
#endif
}

void QtMessages::show(MessageKind kind, const QString& text)
{
    const QString plain = messageToPlainText(text);
    const QString caption = QApplication::applicationDisplayName();
    // Only Warning gets the warning box; every other kind is shown as information.
    if (kind == MessageKind::Warning)
        QMessageBox::warning(m_parent, caption, plain);
    else
        QMessageBox::information(m_parent, caption, plain);
}

bool QtMessages::askYesNo(const QString& text)
{
    // Escape and closing the box answer No.
    return QMessageBox::question(m_parent, QApplication::applicationDisplayName(), messageToPlainText(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
           == QMessageBox::Yes;
}

} // namespace b2d
