// Temporary definitions so the other subsystems link while this one is built.
// Each goes as soon as its real definition exists.
#include "calldata/CallStore.h"
#include "calldata/HistoryList.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"

CallRecord CallStore[kCallStoreSize];
std::atomic<int32_t> g_nCallCount{0};
std::atomic<bool> g_bNewCallSound{true};

void StartHistoryDownload() {}
void StoreHistoryLine(const uint8_t*, int) {}
void NextHistoryDay() {}
void ShowLoadingDay() {}
void ResetCallStore() {}
void LoadRules(const uint8_t*, int) {}
bool HasRules() { return false; }
bool MatchRulePattern(const char*, const char*) { return false; }
uint8_t EvaluateRules(int, const char*, const char*) { return 0; }
bool IsCallPermitted(const char*, const char*, int) { return false; }
void ResetRules() {}
void OnLoginAccepted() {}
void OnLoginRefused() {}
void ApplyHistoryFilter() {}
bool MatchNumberFilter(const char*, const char*) { return false; }
void BuildHistoryList() {}
void StoreLineEntries(const uint8_t*, int) {}
void RefreshLiveList() {}
void SelectLiveLine() {}
void ToggleLiveListening() {}
void CopyLiveCaller() {}
