// What the call data tells the window logic above it. The window logic
// installs its table at start; until then, and for members left null,
// nothing is called.
#pragma once

struct CallDataNotices {
    // The recorder answered a login: rules arrived (accepted) or none did (receive thread).
    void (*loginAnswered)(bool accepted) = nullptr;
    // The history list is about to be built: take the window's filter inputs into Settings.
    void (*captureSettings)() = nullptr;
    // The totals of the history list: visible calls and their talk time in seconds.
    void (*showTotals)(int rows, int seconds) = nullptr;
};

// notices must stay valid while in place; null removes them.
void SetCallDataNotices(const CallDataNotices* notices);
// The table in place (never null).
const CallDataNotices& CallDataNotice();
