// Running the Win32 window's messages from a test or a driver program, as
// its run loop does: Tab, Enter and Esc through the dialog manager.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "platform/Window.h"

// Runs the messages waiting now, until none is left.
inline void Pump(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Runs the window's messages (its timer included) until cond holds; false
// when timeoutMs passed first.
inline bool RunUntil(HWND dialog, const std::function<bool()>& cond, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        Pump(dialog);
        if (cond()) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return false;
}

// The row of a list whose first cell is text; -1 when none is.
inline int FindRow(IWindow& window, int listId, const char* text) {
    char cell[64];
    for (int row = 0; row < window.GetRowCount(listId); ++row) {
        window.GetCellText(listId, row, 0, cell, sizeof cell - 1);
        if (std::strcmp(cell, text) == 0) return row;
    }
    return -1;
}
