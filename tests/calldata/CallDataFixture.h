// The common ground of the call-data tests: a headless window with a main
// window object, a private work directory, empty stores, and builders for
// the recorder's messages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calldata/CallStore.h"
#include "calldata/HistoryList.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Messages.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"
#include "ui/WindowHandlers.h"
#include "shared/Settings.h"

namespace calldata_test {

// prefix followed by n in decimal, built by appending ("text" + std::string
// makes GCC 12 at -O3 see an impossible overlapping copy).
inline std::string Numbered(const char* prefix, long n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Writes a little-endian word into a message under construction.
inline void Put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
    // Byte k of the word goes to position at + k, least significant first, so 0x01020304 is
    // written as 04 03 02 01; m.at throws std::out_of_range if the four bytes run past the end of
    // the message.
    for (size_t k = 0; k < 4; ++k) m.at(at + k) = static_cast<uint8_t>(v >> (8 * k));
}

// One entry of a rules message as RulesMessage lays it out: result at offset 0, kind as a word at
// 4, and the own and peer numbers as 32-byte text fields at 8 and 40.
struct Rule {
    uint8_t result;
    int32_t kind;
    std::string own;
    std::string peer;
};

// MSG_RULES with the given rules; `extra` bytes of padding after them.
inline std::vector<uint8_t> RulesMessage(const std::vector<Rule>& rules, int extra = 0) {
    // A type word and 72 bytes per rule, all zeroed, so two rules without padding make 148 bytes
    // and rule i starts at 4 + 72 * i; text shorter than 32 bytes ends in zeros, longer text is
    // cut at 32 with no terminating zero.
    std::vector<uint8_t> m(4 + 72 * rules.size() + static_cast<size_t>(extra), 0);
    Put32(m, 0, MSG_RULES);
    for (size_t i = 0; i < rules.size(); ++i) {
        const size_t r = 4 + 72 * i;
        m.at(r) = rules[i].result;
        Put32(m, r + 4, static_cast<uint32_t>(rules[i].kind));
        std::copy_n(rules[i].own.begin(), std::min<size_t>(rules[i].own.size(), 32), m.begin() + static_cast<long>(r + 8));
        std::copy_n(rules[i].peer.begin(), std::min<size_t>(rules[i].peer.size(), 32), m.begin() + static_cast<long>(r + 40));
    }
    return m;
}

inline void Load(const std::vector<Rule>& rules) {
    auto m = RulesMessage(rules);
    LoadRules(m.data(), static_cast<int>(m.size()));
}

// MSG_HISTORY_LINE carrying `text` exactly (no terminator unless the text has one).
inline std::vector<uint8_t> HistoryLine(const std::string& text) {
    // Eight-byte head, type word then a flag word of 1, followed directly by the text; an empty
    // text gives an eight-byte message.
    std::vector<uint8_t> m(8 + text.size());
    Put32(m, 0, MSG_HISTORY_LINE);
    Put32(m, 4, 1);
    std::copy(text.begin(), text.end(), m.begin() + 8);
    return m;
}

inline void StoreLine(const std::string& text) {
    auto m = HistoryLine(text);
    StoreHistoryLine(m.data(), static_cast<int>(m.size()));
}

// The same head with flag 0 and no text; the download tests send it to close the day being
// received.
inline void EndOfDay() {
    uint8_t m[8];
    WriteLE32(m, MSG_HISTORY_LINE);
    WriteLE32(m + 4, 0);
    StoreHistoryLine(m, sizeof m);
}

// One entry of a lines message: the six numbers as words at offsets 0 to 20, then callee at 24 and
// caller at 56 as 32-byte text fields, 88 bytes in all.
struct Line {
    int32_t group, subgroup, channel, active, direction, talking;
    std::string callee, caller;
};

// MSG_LINES; `count` overrides the entry count written in the head.
inline std::vector<uint8_t> LinesMessage(const std::vector<Line>& lines, int64_t count = -1) {
    std::vector<uint8_t> m(8 + 88 * lines.size(), 0);
    Put32(m, 0, MSG_LINES);
    // A negative count writes the real number of entries; any other value is cast to 32 bits and
    // written as given, so a test can claim more or fewer entries than the frame holds.
    Put32(m, 4, static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(lines.size()) : count));
    for (size_t i = 0; i < lines.size(); ++i) {
        // Entry i sits after the eight-byte head at 8 + 88 * i; the third entry starts at 184.
        const size_t e = 8 + 88 * i;
        const Line& l = lines[i];
        const int32_t v[6] = {l.group, l.subgroup, l.channel, l.active, l.direction, l.talking};
        for (size_t k = 0; k < 6; ++k) Put32(m, e + 4 * k, static_cast<uint32_t>(v[k]));
        std::copy_n(l.callee.begin(), std::min<size_t>(l.callee.size(), 32), m.begin() + static_cast<long>(e + 24));
        std::copy_n(l.caller.begin(), std::min<size_t>(l.caller.size(), 32), m.begin() + static_cast<long>(e + 56));
    }
    return m;
}

inline void StoreLines(const std::vector<Line>& lines) {
    auto m = LinesMessage(lines);
    StoreLineEntries(m.data(), static_cast<int>(m.size()));
}

// The filter as the user sets it in the window, and the same values in
// Settings, so a rebuild sees them whether or not it captures the window.
struct Filter {
    // The defaults pick the first direction and number-column items, show every call, set no
    // number filter and cover the whole day from 00:00 to 23:59.
    int direction = 0;
    bool showAll = true;
    std::string number;
    int column = 0;
    std::string from = "00:00";
    std::string to = "23:59";
    bool reverse = false;
};

// The window controls are set before the settings lock is taken, so no window call is made while
// g_settingsLock is held; the reverse flag has no control here and goes only to Settings.
inline void ApplyFilterInputs(CHeadlessWindow& win, const Filter& f) {
    win.SetComboSel(IDC_DIRECTION_FILTER, f.direction);
    win.SetCheck(IDC_SHOW_ALL, f.showAll);
    win.SetText(IDC_NUMBER_FILTER, f.number.c_str());
    win.SetComboSel(IDC_NUMBER_COLUMN, f.column);
    win.SetText(IDC_TIME_FROM, f.from.c_str());
    win.SetText(IDC_TIME_TO, f.to.c_str());
    std::lock_guard<std::mutex> lock(g_settingsLock);
    Settings.m_nDirection = f.direction;
    Settings.m_nShowAll = f.showAll ? 1 : 0;
    CopyText(Settings.m_szNumberFilter, f.number.c_str());
    Settings.m_nNumberColumn = f.column;
    CopyText(Settings.m_szTimeFrom, f.from.c_str());
    CopyText(Settings.m_szTimeTo, f.to.c_str());
    Settings.m_bReverseOrder = f.reverse;
}

class CallDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the suite and test names give each test in each process its own
        // directory; anything left by an earlier run of the same test is removed first.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("orvex-calldata-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(dir);
        SetEnvironmentValue("ORVEX_DIR", dir.string().c_str());
        ResetWorkDir();
        ASSERT_TRUE(CreateWorkDir());

        ResetClientState();

        // Three items in each combo box so the selections 0 to 2 used by the filter cases exist.
        for (const char* item : {"в обе стороны", "только входящие", "только исходящие"}) win.AddComboItem(IDC_DIRECTION_FILTER, item);
        for (const char* item : {"колонка Кто или Кому", "только колонка Кому", "только колонка Кто"}) win.AddComboItem(IDC_NUMBER_COLUMN, item);
        ApplyFilterInputs(win, Filter{});
        InstallWindow(&win);
        g_pMainDlg = &dlg;
    }

    // Undoes SetUp in reverse order: the window is uninstalled before the client state is reset.
    void TearDown() override {
        InstallWindow(nullptr);
        ResetClientState();
        std::filesystem::remove_all(dir);
        SetEnvironmentValue("ORVEX_DIR", nullptr);
        ResetWorkDir();
    }

    std::vector<std::string> MessageTexts() {
        std::vector<std::string> out;
        for (const auto& m : win.Messages()) out.push_back(m.text);
        return out;
    }

    std::string Cell(int list, int row, int col) {
        auto rows = win.Get(list).rows;
        if (row < 0 || row >= static_cast<int>(rows.size()) || col >= static_cast<int>(rows[row].size())) return "<none>";
        return rows[row][col];
    }

    std::filesystem::path dir;
    CHeadlessWindow win;
    CORVEXDlg dlg;
};

}  // namespace calldata_test
