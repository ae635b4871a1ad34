/*
 * Tests LoadSettings, which fills the Settings record and the controls from the settings file, and
 * CaptureSettings. The capture reads the controls back into Settings, stops listening, reopens
 * audio only when the device changes, and rewrites the file. The file has eight lines: address,
 * mix-to-mono flag, play-from-start flag, device, saved name, saved password, reverse order flag
 * and show-all flag. An empty name or password is written as "-". Settings is reset under
 * g_settingsLock, and NewWindow gives fresh controls to simulate a restart.
 */
#include "UiFixture.h"

#include <sys/stat.h>

namespace {

// A string of n copies of c, used to overflow the fixed-size fields.
std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

}  // namespace

TEST_F(UiTest, WithoutSettingsFileTheFirstCaptureWritesACompleteFile) {
    LoadSettings();
    EXPECT_EQ(Text(IDC_ADDRESS), "127.0.0.1");
    EXPECT_EQ(Text(IDC_ORDER), "-");
    EXPECT_EQ(Settings.m_nAudioDevice, -1);
    EXPECT_FALSE(win->GetCheck(IDC_MIX_TO_MONO));
    EXPECT_TRUE(Text(IDC_LOGIN_NAME).empty());

    CaptureSettings();
    // A device of -1 means none, and the empty name and password are written as "-".
    EXPECT_EQ(ReadFile(Path("Orvex.cfg")), "127.0.0.1\n0\n0\n-1\n-\n-\n0\n0\n");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(Path("Orvex.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds a password: its owner's only";
#endif
    EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(UiTest, SettingsSurviveARestartIncludingBlanksInNameAndPassword) {
    // The user's values, as a session would leave them.
    win->SetText(IDC_ADDRESS, "10.0.0.7");
    win->SetCheck(IDC_MIX_TO_MONO, true);
    win->SetCheck(IDC_SHOW_ALL, true);
    for (const auto& n : audio.names) win->AddComboItem(IDC_AUDIO_DEVICE, n.c_str());
    win->SetComboSel(IDC_AUDIO_DEVICE, 2);
    win->SetText(IDC_LOGIN_NAME, "ivan petrov");
    win->SetText(IDC_LOGIN_PASSWORD, "pass word 1");
    win->SetCheck(IDC_REMEMBER_NAME, true);
    win->SetCheck(IDC_REMEMBER_PASSWORD, true);
    // Takes the name, password and remember ticks, so the capture below saves them.
    dlg.OnLogin();
    // Switches to reverse order, which the reload shows as the "<" caption.
    dlg.OnToggleOrder();
    CaptureSettings();
    EXPECT_EQ(ReadFile(Path("Orvex.cfg")), "10.0.0.7\n1\n0\n2\nivan petrov\npass word 1\n1\n1\n");

    // A new run: fresh record, fresh window.
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        // Reset under the lock that guards Settings, as a new process would start.
        Settings = SettingsRecord{};
    }
    NewWindow();
    LoadSettings();
    EXPECT_STREQ(Settings.m_szAddress, "10.0.0.7");
    EXPECT_TRUE(Settings.m_bMixToMono);
    EXPECT_FALSE(Settings.m_bPlayFromStart);
    EXPECT_EQ(Settings.m_nAudioDevice, 2);
    EXPECT_STREQ(Settings.m_szSavedName, "ivan petrov");
    EXPECT_STREQ(Settings.m_szSavedPassword, "pass word 1");
    EXPECT_TRUE(Settings.m_bReverseOrder);
    EXPECT_EQ(Settings.m_nShowAll, 1);
    EXPECT_EQ(Text(IDC_ADDRESS), "10.0.0.7");
    EXPECT_TRUE(win->GetCheck(IDC_MIX_TO_MONO));
    EXPECT_FALSE(win->GetCheck(IDC_PLAY_FROM_START));
    EXPECT_EQ(Text(IDC_LOGIN_NAME), "ivan petrov");
    EXPECT_EQ(Text(IDC_LOGIN_PASSWORD), "pass word 1");
    EXPECT_EQ(Text(IDC_ORDER), "<");
    EXPECT_TRUE(win->GetCheck(IDC_SHOW_ALL));
}

TEST_F(UiTest, SettingsFilesReadTheSameWhateverWroteThem) {
    const struct {
        const char* file;
        const char* address;
        bool mix, fromStart;
        int device;
        const char* name;
        const char* password;
        bool reverse;
        int showAll;
    } cases[] = {
        // Windows line ends, "-" for an empty name.
        {"192.168.1.10\r\n1\r\n0\r\n1\r\n-\r\nsecret\r\n1\r\n1\r\n", "192.168.1.10", true, false, 1, "", "secret", true, 1},
        // Any nonzero number sets a flag.
        {"10.0.0.1\n7\n-3\n-1\nop\n-\n0\n2\n", "10.0.0.1", true, true, -1, "op", "", false, 1},
        // An empty address line does not shift the lines below it.
        {"\n0\n1\n0\nname\npw\n1\n0\n", "", false, true, 0, "name", "pw", true, 0},
        // A short file: the missing lines keep their start values; a device that is no number means none.
        {"10.0.0.2\n1\n1\nx\n", "10.0.0.2", true, true, -1, "", "", false, 0},
        // A line longer than the address field: no blank is left where it is cut.
        {"  10.0.0.3            # office\n", "10.0.0.3", false, false, -1, "", "", false, 0},
    };
    // Reset before each case, so a short file cannot inherit values from the case before.
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(g_settingsLock);
            Settings = SettingsRecord{};
        }
        // Lines are read in order: address, mix, play from start, device, name, password, reverse,
        // show all. Any nonzero number counts as set, and show-all is stored as 0 or 1, so "2"
        // reads as 1.
        WriteFile(Path("Orvex.cfg"), c.file);
        LoadSettings();
        SCOPED_TRACE(c.file);
        EXPECT_STREQ(Settings.m_szAddress, c.address);
        EXPECT_EQ(Settings.m_bMixToMono, c.mix);
        EXPECT_EQ(Settings.m_bPlayFromStart, c.fromStart);
        EXPECT_EQ(Settings.m_nAudioDevice, c.device);
        EXPECT_STREQ(Settings.m_szSavedName, c.name);
        EXPECT_STREQ(Settings.m_szSavedPassword, c.password);
        EXPECT_EQ(Settings.m_bReverseOrder, c.reverse);
        EXPECT_EQ(Settings.m_nShowAll, c.showAll);
    }
}

TEST_F(UiTest, OverLongValuesAreCutToTheirFields) {
    WriteFile(Path("Orvex.cfg"), Repeat('a', 30) + "\n0\n0\n0\n" + Repeat('n', 40) + "\n" + Repeat('p', 5000) +
                                     "\n1\n1\n");
    LoadSettings();
    EXPECT_EQ(std::string(Settings.m_szAddress), Repeat('a', 19));
    EXPECT_EQ(std::string(Settings.m_szSavedName), Repeat('n', 31));
    EXPECT_EQ(std::string(Settings.m_szSavedPassword), Repeat('p', 31));
    // The 5000-byte line is cut without its rest spilling into the lines below.
    EXPECT_TRUE(Settings.m_bReverseOrder) << "the lines after a long one are read as themselves";
    EXPECT_EQ(Settings.m_nShowAll, 1);

    // The command-line address wins over the file, and is cut the same way.
    const std::string host = "recorder.branch-office.example";
    // Set only for this load and cleared at once, so later loads read the file again.
    g_szAddressOverride = host.c_str();
    LoadSettings();
    g_szAddressOverride = nullptr;
    EXPECT_EQ(std::string(Settings.m_szAddress), host.substr(0, 19));
    EXPECT_EQ(Text(IDC_ADDRESS), host.substr(0, 19));

    // The capture reads the controls within the same limits.
    win->SetText(IDC_ADDRESS, Repeat('b', 40).c_str());
    win->SetText(IDC_AUDIO_PASSWORD, Repeat('c', 40).c_str());
    win->SetText(IDC_NUMBER_FILTER, Repeat('d', 400).c_str());
    win->SetText(IDC_TIME_FROM, Repeat('e', 400).c_str());
    CaptureSettings();
    EXPECT_EQ(std::string(Settings.m_szAddress), Repeat('b', 19));
    EXPECT_EQ(std::string(Settings.m_szAudioPassword), Repeat('c', 19));
    EXPECT_EQ(std::string(Settings.m_szNumberFilter), Repeat('d', 199));
    EXPECT_EQ(std::string(Settings.m_szTimeFrom), Repeat('e', 199));
}

TEST_F(UiTest, CaptureEndsListeningAndReadsEveryInput) {
    g_nListenPos.store(70);
    win->SetText(IDC_LISTEN, "Отключить прослушивание");
    win->SetText(IDC_AUDIO_PASSWORD, "key");
    win->SetCheck(IDC_PLAY_FROM_START, true);
    win->SetText(IDC_NUMBER_FILTER, "[123");
    win->AddComboItem(IDC_DIRECTION_FILTER, "a");
    win->AddComboItem(IDC_DIRECTION_FILTER, "b");
    win->AddComboItem(IDC_DIRECTION_FILTER, "c");
    win->SetComboSel(IDC_DIRECTION_FILTER, 2);
    win->SetText(IDC_TIME_FROM, "08:00");
    win->SetText(IDC_TIME_TO, "18:30");
    win->SetDate(IDC_DATE_FROM, 2012, 3, 5);
    win->SetDate(IDC_DATE_TO, 2013, 11, 30);

    CaptureSettings();

    // Capturing stops listening and puts the button caption back.
    EXPECT_EQ(g_nListenPos.load(), -1);
    EXPECT_EQ(Text(IDC_LISTEN), "Прослушать в реальном времени");
    EXPECT_STREQ(Settings.m_szAudioPassword, "key");
    EXPECT_TRUE(Settings.m_bPlayFromStart);
    EXPECT_STREQ(Settings.m_szNumberFilter, "[123");
    EXPECT_EQ(Settings.m_nDirection, 2);
    EXPECT_EQ(Settings.m_nNumberColumn, -1) << "no item selected";
    EXPECT_STREQ(Settings.m_szTimeFrom, "08:00");
    EXPECT_STREQ(Settings.m_szTimeTo, "18:30");
    // Dates from the pickers are stored as zero-padded YYYY-MM-DD.
    EXPECT_STREQ(Settings.m_szDateFrom, "2012-03-05");
    EXPECT_STREQ(Settings.m_szDateTo, "2013-11-30");
}

TEST_F(UiTest, CaptureReopensTheAudioDeviceOnlyWhenAnotherIsChosen) {
    for (const auto& n : audio.names) win->AddComboItem(IDC_AUDIO_DEVICE, n.c_str());
    WriteFile(Path("Orvex.cfg"), "127.0.0.1\n0\n0\n0\n-\n-\n0\n0\n");
    LoadSettings();
    win->SetComboSel(IDC_AUDIO_DEVICE, 0);
    // Opens device 0 so a later capture has something to keep or replace.
    OpenAudioOutput();
    ASSERT_EQ(audio.opened, std::vector<int>{0});

    // The same selection neither closes nor reopens the output.
    CaptureSettings();  // the same device
    EXPECT_EQ(audio.opened, std::vector<int>{0});
    EXPECT_EQ(audio.closes, 0);

    // A different device closes the output and opens the new one.
    win->SetComboSel(IDC_AUDIO_DEVICE, 2);
    CaptureSettings();
    EXPECT_EQ(audio.closes, 1);
    EXPECT_EQ(audio.opened, (std::vector<int>{0, 2}));
    EXPECT_EQ(Settings.m_nAudioDevice, 2);

    // No selection closes the output, opens nothing, and stores and writes -1.
    win->SetComboSel(IDC_AUDIO_DEVICE, -1);  // e.g. a stored device the list does not have
    CaptureSettings();
    EXPECT_EQ(audio.closes, 2);
    EXPECT_EQ(audio.opened.size(), 2u);
    EXPECT_EQ(Settings.m_nAudioDevice, -1);
    EXPECT_EQ(ReadFile(Path("Orvex.cfg")), "127.0.0.1\n0\n0\n-1\n-\n-\n0\n0\n");
}

TEST_F(UiTest, UnwritableSettingsFileIsReportedAndTheCaptureStillTakesEffect) {
    // A folder in the file's place makes every write fail.
    fs::create_directory(dir / "Orvex.cfg");  // a directory where the file belongs
    win->SetText(IDC_ADDRESS, "10.9.8.7");
    CaptureSettings();
    CaptureSettings();
    // Each capture reports the failure, and the values still reach Settings.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>(2, "Не удалось создать (перезаписать файл) '" +
                                                           Path("Orvex.cfg") + "'"));
    EXPECT_STREQ(Settings.m_szAddress, "10.9.8.7");
}

// A new device or audio password takes effect while listening, and listening goes on.
TEST_F(UiTest, AudioSettingChangedWhileListeningTakesEffectAtOnce) {
    for (const auto& n : audio.names) win->AddComboItem(IDC_AUDIO_DEVICE, n.c_str());
    win->SetComboSel(IDC_AUDIO_DEVICE, 0);
    CaptureSettings();
    ASSERT_EQ(audio.opened, std::vector<int>{0});
    g_nListenPos.store(241);

    // With nothing changed, the output is not touched.
    dlg.OnAudioSettingChanged();  // nothing changed: nothing done
    EXPECT_EQ(audio.closes, 0);

    // A new audio password is stored without reopening the device.
    win->SetText(IDC_AUDIO_PASSWORD, "1234");
    dlg.OnAudioSettingChanged();
    EXPECT_STREQ(Settings.m_szAudioPassword, "1234");
    EXPECT_EQ(audio.closes, 0);

    // A new device is reopened while listening, and g_nListenPos keeps its value.
    win->SetComboSel(IDC_AUDIO_DEVICE, 1);
    dlg.OnAudioSettingChanged();
    EXPECT_EQ(audio.closes, 1);
    EXPECT_EQ(audio.opened, (std::vector<int>{0, 1}));
    EXPECT_EQ(Settings.m_nAudioDevice, 1);
    EXPECT_EQ(g_nListenPos.load(), 241) << "listening goes on";
    g_nListenPos.store(-1);
}

TEST_F(UiTest, SettingsFileThatIsNoFileGivesTheDefaultsAndSaysSoOnce) {
    const std::string path = Path("Orvex.cfg");
    const std::string said = "Файл настроек '" + path + "' пуст или не является обычным файлом; используются "
                             "настройки по умолчанию.";
    const struct {
        const char* what;
        std::function<void()> make;
        bool message;
    } cases[] = {
        {"missing", [] {}, false},
        {"empty", [&] { WriteFile(path, ""); }, true},
        {"directory", [&] { fs::create_directory(path); }, true},
#ifndef _WIN32  // named pipes and devices in the file tree are POSIX's
        {"named pipe without a writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true},
        {"endless device", [&] { fs::create_symlink("/dev/zero", path); }, true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Removes whatever the previous case left, file or folder alike.
        fs::remove_all(path, ec);
        c.make();
        // A fresh window, so an unchanged "-" order caption proves nothing was read.
        NewWindow();
        {
            std::lock_guard<std::mutex> lock(g_settingsLock);
            Settings = SettingsRecord{};
        }
        LoadSettings();
        EXPECT_STREQ(Settings.m_szAddress, "127.0.0.1");
        EXPECT_EQ(Text(IDC_ADDRESS), "127.0.0.1");
        EXPECT_EQ(Text(IDC_ORDER), "-") << "the template's caption: nothing was read";
        // A missing file gives the defaults silently; every other case gives them with the
        // message, shown once.
        EXPECT_EQ(MessageTexts(), c.message ? std::vector<std::string>{said} : std::vector<std::string>{});
        EXPECT_EQ(SettingsFileIgnored(), c.message);
    }
}

TEST_F(UiTest, SettingsFileIsReplacedWholeOrLeftAsItWas) {
    win->SetText(IDC_ADDRESS, "10.1.1.1");
    CaptureSettings();
    const std::string before = ReadFile(Path("Orvex.cfg"));
    // rfind from position 0 succeeds only if the file starts with the new address line.
    ASSERT_EQ(before.rfind("10.1.1.1\n", 0), 0u);
#ifndef _WIN32  // file modes are POSIX's
    EXPECT_EQ(fs::status(Path("Orvex.cfg")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    // The disk fills up in the middle of the file.
    SetSafeFileWriteLimit(12);
    win->SetText(IDC_ADDRESS, "10.2.2.2");
    CaptureSettings();
    SetSafeFileWriteLimit(-1);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Не удалось создать (перезаписать файл) '" + Path("Orvex.cfg") + "'"});
    // The failed write leaves the previous file as it was.
    EXPECT_EQ(ReadFile(Path("Orvex.cfg")), before);
    EXPECT_STREQ(Settings.m_szAddress, "10.2.2.2") << "the capture itself took effect";
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    // Only the settings file is left, so no temporary file stays behind.
    EXPECT_EQ(files, 1u) << "no temporary file left behind";
}
