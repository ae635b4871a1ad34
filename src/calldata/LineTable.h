// The live line table and the choice of the line listened to.
#pragma once

#include <atomic>
#include <cstdint>

struct LineEntry {
    int32_t group;
    int32_t subgroup;
    int32_t channel;
    int32_t active;
    int32_t direction;
    int32_t talking;
    char callee[32];
    char caller[32];
};
static_assert(sizeof(LineEntry) == 88, "wire layout");

constexpr int kLineTableSize = 1280;

extern std::atomic<bool> g_bNewCallSound;
// The number of rows the previous refresh of list 1019 showed.
extern std::atomic<int32_t> g_nPrevShownCount;

// Only the receive thread stores entries and refreshes the list (it keeps
// the rows it builds in one static buffer); the window's commands on the
// list read the list's texts, not the table.

void StoreLineEntries(const uint8_t* message, int length);
void RefreshLiveList();
// Every position idle, as at start, with the sound and the count of shown
// rows back to their initial values. Not while the receive thread runs.
void ResetLineTable();
