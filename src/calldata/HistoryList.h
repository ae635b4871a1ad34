// The history filter and the rows of history list 1000.
#pragma once

struct CallRecord;

void ApplyHistoryFilter();
bool MatchNumberFilter(const char* filter, const char* number);
void BuildHistoryList();

// The ten texts of a record's row in list 1000, exactly as the list shows
// them; also for front ends that list more than the list's 1000 rows.
constexpr int kHistoryColumnCount = 10;
constexpr int kHistoryCellSize = 48;
using HistoryRowTexts = char[kHistoryColumnCount][kHistoryCellSize];
void FormatHistoryRow(const CallRecord& r, HistoryRowTexts& cells);
