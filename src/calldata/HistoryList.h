// The history filter and the rows of history list 1000.
#pragma once

void ApplyHistoryFilter();
bool MatchNumberFilter(const char* filter, const char* number);
void BuildHistoryList();
