// The step-back message to the maker's progress program exists on Windows only.
#include "gui/QtMessages.h"

#include <gtest/gtest.h>

#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>

using namespace b2d;

namespace {

// The window procedure fills this record. second starts at -1, so a message carrying 0 can be told
// apart from no message at all.
struct Received {
    int count = 0;
    WPARAM first = 0;
    LPARAM second = -1;
} received;

// Only the registered message is counted and its parameters kept; every other message gets default
// handling, so creating and destroying the window works.
LRESULT CALLBACK progressWindowProc(HWND window, UINT message, WPARAM first, LPARAM second)
{
    if (message == RegisterWindowMessageW(L"VT_INACTIVATE_PROGRESSAPP")) {
        ++received.count;
        received.first = first;
        received.second = second;
        return 0;
    }
    return DefWindowProcW(window, message, first, second);
}

} // namespace

TEST(ProgressWindow, IsSentTheRegisteredMessageWithTheWindowsHandleWhenItExists)
{
    QWidget mainWindow;
    QtMessages messages(&mainWindow);
    received = {};
    messages.DeactivateProgressWindow(); // no progress window: nothing is sent
    EXPECT_EQ(received.count, 0);

    // Registers a window class under the name the sender looks for, handled by progressWindowProc.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = progressWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TProgressFormG4";
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    // Hidden, with a title of its own: the class alone is what counts.
    HWND progress = CreateWindowW(L"TProgressFormG4", L"Bearbetar...", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(progress, nullptr) << "CreateWindowW failed, error " << GetLastError();

    // The count is read right after the call, so the message must be delivered before the call
    // returns. wParam carries the main window's native handle and lParam carries 0.
    messages.DeactivateProgressWindow();
    EXPECT_EQ(received.count, 1);
    EXPECT_EQ(received.first, static_cast<WPARAM>(mainWindow.winId()));
    EXPECT_EQ(received.second, 0);

    DestroyWindow(progress);
    UnregisterClassW(L"TProgressFormG4", windowClass.hInstance);
    // With the window gone, the count stays at 1.
    messages.DeactivateProgressWindow();
    EXPECT_EQ(received.count, 1);
}

#endif
