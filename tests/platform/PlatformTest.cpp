#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/Platform.h"
#include "platform/headless/HeadlessWindow.h"

namespace fs = std::filesystem;

class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orvex-platform-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        SetEnvironmentValue("ORVEX_DIR", dir.string().c_str());
        ResetWorkDir();
    }
    void TearDown() override {
        fs::remove_all(dir);
        SetEnvironmentValue("ORVEX_DIR", nullptr);
        ResetWorkDir();
    }
    void Touch(const fs::path& p, const std::string& content = "x") { std::ofstream(p) << content; }
    fs::path dir;
};

TEST_F(WorkDirTest, WorkDirComesFromEnvironmentAndIsCreated) {
    EXPECT_EQ(std::string(WorkDir()), dir.string());
    ASSERT_TRUE(CreateWorkDir());
    EXPECT_TRUE(fs::is_directory(dir));
    char path[16];
    EXPECT_FALSE(WorkPath("Orvex.cfg", path, sizeof path)) << "a path that does not fit is refused";
}

TEST_F(WorkDirTest, MoveNeverReplacesButCopyDoes) {
    ASSERT_TRUE(CreateWorkDir());
    Touch(dir / "a", "A");
    Touch(dir / "b", "B");
    EXPECT_FALSE(MoveFileNoReplace((dir / "a").string().c_str(), (dir / "b").string().c_str()));
    EXPECT_TRUE(fs::exists(dir / "a"));
    EXPECT_TRUE(MoveFileNoReplace((dir / "a").string().c_str(), (dir / "c").string().c_str()));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(CopyFileReplace((dir / "c").string().c_str(), (dir / "b").string().c_str()));
    std::ifstream in(dir / "b");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "A");
}

TEST_F(WorkDirTest, MoveAcrossFileSystemsLeavesNoPartialFile) {
    ASSERT_TRUE(CreateWorkDir());
    fs::path shm = "/dev/shm";
    std::error_code ec;
    if (!fs::is_directory(shm, ec) || fs::status(shm).type() != fs::file_type::directory) GTEST_SKIP() << "no /dev/shm";
    fs::path src = shm / ("orvex-move-" + std::to_string(::getpid()));
    Touch(src, "payload");
    EXPECT_TRUE(MoveFileNoReplace(src.string().c_str(), (dir / "moved").string().c_str()));
    EXPECT_FALSE(fs::exists(src));
    std::ifstream in(dir / "moved");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "payload");
    // An existing target is kept and the source stays where it was.
    Touch(src, "other");
    EXPECT_FALSE(MoveFileNoReplace(src.string().c_str(), (dir / "moved").string().c_str()));
    EXPECT_TRUE(fs::exists(src));
    fs::remove(src, ec);
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
}

TEST_F(WorkDirTest, EnumeratesOnlyMatchingNames) {
    ASSERT_TRUE(CreateWorkDir());
    for (const char* n : {"Orvex1.wav", "Orvex.wav", "Orvex22.wav.bak", "orvex3.wav", "Orvex.cfg"}) Touch(dir / n);
    std::set<std::string> found;
    ForEachFileMatching(dir.string().c_str(), "Orvex*.wav",
                        [](const char* name, void* ctx) { static_cast<std::set<std::string>*>(ctx)->insert(name); },
                        &found);
    EXPECT_EQ(found, (std::set<std::string>{"Orvex1.wav", "Orvex.wav"}));
}

TEST(PlatformTest, PortFromEnvironment) {
    SetEnvironmentValue("ORVEX_PORT", "23456");
    EXPECT_EQ(RecorderPort(), 23456);
    for (const char* bad : {"0", "70000", "12a", ""}) {
        SetEnvironmentValue("ORVEX_PORT", bad);
        EXPECT_EQ(RecorderPort(), 12345) << bad;
    }
    SetEnvironmentValue("ORVEX_PORT", nullptr);
    EXPECT_EQ(RecorderPort(), 12345);
}

TEST(PlatformTest, NullWindowDropsCallsSafely) {
    InstallWindow(nullptr);
    char buf[8] = "junk";
    EXPECT_EQ(Win().GetText(1016, buf, 7), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(Win().ShowMessageBox("x", MsgBoxKind::YesNo), MsgBoxAnswer::No);
    EXPECT_EQ(Audio().DeviceCount(), 0);
    Audio().Beep(1000, 200);  // returns at once
}

TEST(HeadlessWindowTest, ListRowsTextsAndScriptedAnswers) {
    CHeadlessWindow w;
    w.InsertRow(1000, 0, "a");
    w.InsertRow(1000, 5, "b");  // past the end: appended
    w.SetCell(1000, 1, 3, "cell");
    char buf[8];
    EXPECT_EQ(w.GetCellText(1000, 1, 3, buf, 2), 2);
    EXPECT_STREQ(buf, "ce");
    EXPECT_EQ(w.GetCellText(1000, 9, 0, buf, 7), 0);
    w.SelectRow(1000, 1);
    EXPECT_EQ(w.GetSelectedRow(1000), 1);
    w.DeleteAllRows(1000);
    EXPECT_EQ(w.GetSelectedRow(1000), -1);

    w.QueueYesNo(MsgBoxAnswer::No);
    EXPECT_EQ(w.ShowMessageBox("q1", MsgBoxKind::YesNo), MsgBoxAnswer::No);
    EXPECT_EQ(w.ShowMessageBox("q2", MsgBoxKind::YesNo), MsgBoxAnswer::Yes);
    ASSERT_EQ(w.Messages().size(), 2u);

    char path[64];
    EXPECT_FALSE(w.SaveFileDialog({}, path, 63));
    w.QueueSavePath("/tmp/x.wav");
    EXPECT_TRUE(w.SaveFileDialog({}, path, 63));
    EXPECT_STREQ(path, "/tmp/x.wav");
}
