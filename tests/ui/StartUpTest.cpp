/*
 * Tests the main window's start-up, progress bar, totals line and command-line address override
 * against the headless window and fake audio of UiFixture.h. Each window test builds its dialog
 * with OnInitDialog and calls OnDestroy before it ends, then waits for the protocol client to
 * disappear so no thread outlives the test. The command-line tests need no window; the last one
 * resets g_szAddressOverride so later tests start without an override.
 */
#include "UiFixture.h"

#include "ui/ClientLink.h"

#include <chrono>
#include <thread>

namespace {

using Columns = std::vector<std::pair<std::string, int>>;

// The client's receive thread deletes it shortly after Stop; wait so nothing
// outlives the test.
void WaitForClientGone() {
    // Polls every 10 ms for at most 300 rounds, so a client that never goes away costs about three
    // seconds before the caller's check fails.
    for (int i = 0; i < 300 && ProtocolClientExists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST_F(UiTest, SetUpFillsTheWindowWithoutSettingsFile) {
    // Twelve named devices, two more than the device list accepts.
    audio.names.assign(12, "");
    for (int i = 0; i < 12; ++i) audio.names[static_cast<size_t>(i)] = "Device " + std::to_string(i);

    EXPECT_NE(dlg.OnInitDialog(), 0);

    // SetUp already stored the dialog here; start-up must leave it in place.
    EXPECT_EQ(g_pMainDlg.load(), &dlg);
    EXPECT_EQ(win->Title(), "Orvex");
    EXPECT_EQ(Text(IDC_STATUS), "Соединение устанавливается ...");
    EXPECT_EQ(Text(IDC_TOTALS), "Всего: 0 строк, 0:00 мин");
    EXPECT_EQ(Text(IDC_VERSION), "Система записи Orvex, версия 7.04.34");
    EXPECT_EQ(Text(IDC_ADDRESS_LABEL), "IP адрес сервера Orvex:");
    EXPECT_FALSE(Text(IDC_MAKER).empty());
    EXPECT_FALSE(Text(IDC_CONTACT).empty());
    EXPECT_FALSE(win->IsControlVisible(IDC_PROGRESS));
    EXPECT_TRUE(fs::is_directory(dir));

    // No settings file: the default address, nothing else set, the order button keeps "-".
    EXPECT_EQ(Text(IDC_ADDRESS), "127.0.0.1");
    EXPECT_STREQ(Settings.m_szAddress, "127.0.0.1");
    EXPECT_EQ(Text(IDC_ORDER), "-");
    // With no stored device, none is selected and none is opened.
    EXPECT_EQ(win->Get(IDC_AUDIO_DEVICE).comboSel, -1);
    EXPECT_TRUE(audio.opened.empty());

    for (int list : {IDC_HISTORY_LIST, IDC_LIVE_LIST}) {
        EXPECT_TRUE(win->Get(list).fullRowSelect);
        EXPECT_EQ(win->Get(list).background, 0xE6E6E6u);
    }
    // Column captions and pixel widths must match in order; the comparison fails on any
    // reordering.
    EXPECT_EQ(win->Get(IDC_HISTORY_LIST).columns,
              (Columns{{"Дата", 80}, {"Время", 80}, {"Напр.", 50}, {"Кто", 190}, {"Кому", 190},
                       {"Длит.", 120}, {"Ожид.", 90}, {"Отбой", 60}, {"Код", 40}, {"Длина", 60}}));
    EXPECT_EQ(win->Get(IDC_LIVE_LIST).columns,
              (Columns{{"Линия", 80}, {"Состояние", 80}, {"Напр.", 50}, {"Кто", 190}, {"Кому", 190}}));
    EXPECT_EQ(win->Get(IDC_DIRECTION_FILTER).comboItems,
              (std::vector<std::string>{"в обе стороны", "только входящие", "только исходящие"}));
    EXPECT_EQ(win->Get(IDC_DIRECTION_FILTER).comboSel, 0);
    EXPECT_EQ(win->Get(IDC_NUMBER_COLUMN).comboItems,
              (std::vector<std::string>{"колонка Кто или Кому", "только колонка Кому", "только колонка Кто"}));
    EXPECT_EQ(win->Get(IDC_NUMBER_COLUMN).comboSel, 0);

    // At most ten devices reach the list.
    const auto devices = win->Get(IDC_AUDIO_DEVICE).comboItems;
    ASSERT_EQ(devices.size(), 10u);
    EXPECT_EQ(devices.front(), "Device 0");
    EXPECT_EQ(devices.back(), "Device 9");

    EXPECT_EQ(Text(IDC_TIME_FROM), "00:00");
    EXPECT_EQ(Text(IDC_TIME_TO), "23:59");
    // The main timer fires once a second.
    EXPECT_EQ(win->TimerPeriod(kMainTimerId), 1000);

    dlg.OnDestroy();
    WaitForClientGone();
    EXPECT_FALSE(ProtocolClientExists());
}

TEST_F(UiTest, SetUpSelectsAndOpensTheStoredDeviceAndStopsAtAnEmptyName) {
    WriteFile(Path("Orvex.cfg"), "10.1.1.1\n0\n0\n1\n-\n-\n1\n0\n");
    // The empty third name ends the listing, so "Never listed" must not appear even though the
    // fake reports four devices.
    audio.names = {"Speakers", "Headset", "", "Never listed"};

    dlg.OnInitDialog();

    EXPECT_EQ(win->Get(IDC_AUDIO_DEVICE).comboItems, (std::vector<std::string>{"Speakers", "Headset"}));
    EXPECT_EQ(win->Get(IDC_AUDIO_DEVICE).comboSel, 1);
    EXPECT_EQ(audio.opened, std::vector<int>{1});
    EXPECT_EQ(Text(IDC_ADDRESS), "10.1.1.1");
    EXPECT_EQ(Text(IDC_ORDER), "<");

    dlg.OnDestroy();
    // OnDestroy closes the one device opened at start-up.
    EXPECT_EQ(audio.closes, 1) << "destroying the window closes the open device";
    WaitForClientGone();
}

TEST_F(UiTest, ProgressShortensTheHistoryListOnceAndGivesItBack) {
    const WinRect start = win->GetControlRect(IDC_HISTORY_LIST);

    dlg.HideProgress();
    EXPECT_EQ(win->GetControlRect(IDC_HISTORY_LIST).height, start.height) << "hide without show moves nothing";

    // A total of 123999 gives a bar range of 0 to 123 and a position of 45999 gives 45, so both
    // are whole thousands with the remainder dropped.
    dlg.m_nProgressTotal.store(123999);
    dlg.ShowProgress(0);
    // The second show must not shorten the list again: the height stays 45 below the start after
    // two calls.
    dlg.ShowProgress(45999);
    const WinRect shortened = win->GetControlRect(IDC_HISTORY_LIST);
    EXPECT_EQ(shortened.height, start.height - 45);
    EXPECT_EQ(shortened.top, start.top);
    EXPECT_EQ(shortened.width, start.width);
    const auto bar = win->Get(IDC_PROGRESS);
    EXPECT_TRUE(bar.visible);
    EXPECT_EQ(bar.progressLow, 0);
    EXPECT_EQ(bar.progressHigh, 123);
    EXPECT_EQ(bar.progressPos, 45);

    // Two hides in a row restore the height only once.
    dlg.HideProgress();
    dlg.HideProgress();
    EXPECT_EQ(win->GetControlRect(IDC_HISTORY_LIST).height, start.height);
    EXPECT_FALSE(win->IsControlVisible(IDC_PROGRESS));
}

// Seconds are rounded up to whole minutes and shown as hours:minutes; for example 61 s gives 2
// minutes, "0:02", and 36540 s gives 609 minutes, "10:09".
TEST_F(UiTest, TotalsCountAStartedMinuteAsWhole) {
    const struct {
        int rows, seconds;
        const char* text;
    } cases[] = {
        {0, 0, "Всего: 0 строк, 0:00 мин"},     {1, 1, "Всего: 1 строк, 0:01 мин"},
        {2, 60, "Всего: 2 строк, 0:01 мин"},    {3, 61, "Всего: 3 строк, 0:02 мин"},
        {999, 3600, "Всего: 999 строк, 1:00 мин"}, {1000, 3601, "Всего: 1000 строк, 1:01 мин"},
        {5, 36000 + 540, "Всего: 5 строк, 10:09 мин"},
    };
    for (const auto& c : cases) {
        dlg.ShowHistoryTotals(c.rows, c.seconds);
        EXPECT_EQ(Text(IDC_TOTALS), c.text) << c.rows << " rows, " << c.seconds << " s";
    }
}

// A quoted program name ends at its closing quote, an unquoted one at the first space. Only spaces
// are then skipped, and the rest, trailing blanks included, is the address. An empty rest or an
// unclosed quote gives no override.
TEST(CommandLine, EverythingAfterTheProgramNameAndItsBlanksIsTheAddress) {
    const struct {
        const char* line;
        const char* address;  // null: no override
    } cases[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {"orvex.exe", nullptr},
        {"orvex.exe    ", nullptr},
        {"\"C:\\Program Files\\Orvex\\orvex.exe\"", nullptr},
        {"\"C:\\Program Files\\Orvex\\orvex.exe\"  10.0.0.5", "10.0.0.5"},
        {"\"prog\"10.0.0.5", "10.0.0.5"},
        {"\"unterminated 10.0.0.5", nullptr},
        {"orvex.exe 10.0.0.5 more  words ", "10.0.0.5 more  words "},
        {"orvex.exe\t10.0.0.5", nullptr},  // a tab is no blank: still the program name
        {"orvex.exe \t10.0.0.5", "\t10.0.0.5"},
    };
    for (const auto& c : cases) {
        const char* got = AddressOverrideFromCommandLine(c.line);
        if (c.address == nullptr) {
            EXPECT_EQ(got, nullptr) << (c.line ? c.line : "(null)");
        } else {
            ASSERT_NE(got, nullptr) << c.line;
            EXPECT_STREQ(got, c.address);
        }
    }
}

// Arguments after the program name are joined with single spaces; a quote inside the program name
// changes nothing.
TEST(CommandLine, ArgumentVectorGivesTheSameRule) {
    const char* onlyName[] = {"/opt/my orvex/orvex"};
    TakeAddressOverride(1, onlyName);
    EXPECT_EQ(g_szAddressOverride, nullptr);

    const char* words[] = {"/opt/my orvex/orvex", "recorder.local", "b"};
    TakeAddressOverride(3, words);
    ASSERT_NE(g_szAddressOverride, nullptr);
    EXPECT_STREQ(g_szAddressOverride, "recorder.local b");

    const char* quoted[] = {"or\"vex", "10.0.0.9"};
    TakeAddressOverride(2, quoted);
    ASSERT_NE(g_szAddressOverride, nullptr);
    EXPECT_STREQ(g_szAddressOverride, "10.0.0.9");
    g_szAddressOverride = nullptr;
}
