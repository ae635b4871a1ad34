// The player window under Qt's offscreen platform: a recording delivered for
// playing opens it with its call, the overview seeks by click and drag, the
// keys move and pause, the side mutes and the buttons reach the platform.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "QtFixtures.h"
#include "audio/Recording.h"
#include "audio/player/Player.h"
#include "calldata/CallStore.h"
#include "platform/headless/HeadlessAudio.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/qt/PlayerWindow.h"
#include "platform/qt/WaveformView.h"
#include "protocol/Recorder.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 8000;
constexpr int kFrames = 10 * kRate;

template <size_t N>
void Fill(char (&field)[N], const char* text) {
    std::strncpy(field, text, N - 1);
}

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Ten seconds of 16-bit stereo, every frame told apart: left k % 20000 + 1, right -(k % 20000) - 1.
std::vector<uint8_t> RampWav() {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    for (uint32_t v : {1u, 2u}) Put16(b, v);
    for (uint32_t v : {kRate & 0xFFFF, kRate >> 16, (kRate * 4) & 0xFFFF, (kRate * 4) >> 16, 4, 16}) Put16(b, v);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put16(b, (kFrames * 4) & 0xFFFF);
    Put16(b, (kFrames * 4) >> 16);
    for (int k = 0; k < kFrames; ++k) {
        Put16(b, static_cast<uint16_t>(k % 20000 + 1));
        Put16(b, static_cast<uint16_t>(-(k % 20000) - 1));
    }
    return b;
}

class PlayerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallWindow(&m_window);
        InstallAudio(&m_audio);
        Settings.m_nAudioDevice = 0;
        g_bSaveInstead = false;
        g_nExportPos = -1;
        g_nListenPos = -1;
        InstallPlayerWindow(&m_owner);

        CallRecord r{};
        r.direction = 1;
        Fill(r.caller, "201");
        Fill(r.callee, "5550123");
        Fill(r.date, "2019-02-06");
        Fill(r.time, "14:05:09");
        r.talkSeconds = 65;
        r.recordCode = 4321;
        {
            std::lock_guard<std::mutex> lock(g_callStoreLock);
            CallStore[0] = r;
            g_nCallCount = 1;
        }
        RequestRecording(0);  // the call the next delivery belongs to (no recorder: nothing is sent)
        m_path = (fs::path(m_dir.Path().toStdString()) / "Orvex1.wav").string();
        const std::vector<uint8_t> wav = RampWav();
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<long>(wav.size()));
    }
    void TearDown() override {
        UninstallPlayerWindow();
        ResetRecordBuffer();
        InstallAudio(nullptr);
        InstallWindow(nullptr);
        Settings.m_nAudioDevice = -1;
        g_nListenPos = -1;
        std::lock_guard<std::mutex> lock(g_callStoreLock);
        g_nCallCount = 0;
    }

    // Delivers the file as the end of a download does and waits for the window.
    CPlayerWindow* Deliver() {
        DeliverRecordingFile(m_path.c_str());
        for (int i = 0; i < 100 && !(CurrentPlayerWindow() && CurrentPlayerWindow()->isVisible()); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        CPlayerWindow* w = CurrentPlayerWindow();
        if (w) QApplication::processEvents();
        return w;
    }

    // The left and right sample that the first buffer written from `from` on starts with (after the lead-in).
    std::pair<int16_t, int16_t> FirstFrameWrittenSince(size_t from) {
        const auto written = m_audio.Written();
        if (written.size() < from + 2) return {0, 0};
        const auto& b = written[from + 1];
        return {static_cast<int16_t>(b[0] | b[1] << 8), static_cast<int16_t>(b[2] | b[3] << 8)};
    }

    ScopedWorkDir m_dir;
    CHeadlessWindow m_window;
    CHeadlessAudio m_audio{{"Out"}};
    QWidget m_owner;
    std::string m_path;
};

}  // namespace

TEST_F(PlayerWindowTest, ADeliveredRecordingOpensThePlayerWithItsCallAndPlays) {
    CPlayerWindow* w = Deliver();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->parentWidget(), &m_owner);
    EXPECT_EQ(w->windowTitle(), U("Проигрыватель"));
    EXPECT_TRUE(m_window.ShellOpened().empty()) << "not handed to the desktop's player";

    const QString call = w->CallLabel()->text();
    for (const char* part : {"Исходящий", "201 → 5550123", "2019-02-06 14:05:09", "разговор 1 мин 05 сек"}) {
        EXPECT_TRUE(call.contains(U(part))) << call.toStdString() << " lacks " << part;
    }
    // The first side is the line's own party: the caller of an outgoing call.
    EXPECT_EQ(w->MuteBox(0)->text(), U("201"));
    EXPECT_EQ(w->MuteBox(1)->text(), U("5550123"));
    EXPECT_EQ(w->TimeLabel()->text(), U("0:00 / 0:10"));
    EXPECT_EQ(w->SaveButton()->text(), U("Сохранить как…"));
    EXPECT_EQ(w->ExternalButton()->text(), U("Открыть во внешнем проигрывателе"));
    QStringList speeds;
    for (int i = 0; i < w->SpeedBox()->count(); ++i) speeds << w->SpeedBox()->itemText(i);
    EXPECT_EQ(speeds.join(U(" ")), U("0,75× 1× 1,25× 1,5× 2×"));

    EXPECT_TRUE(w->Player().IsPlaying());
    ASSERT_EQ(m_audio.Opens().size(), 1u);
    EXPECT_EQ(m_audio.Opens()[0].device, 0);
    EXPECT_EQ(w->Player().GetOverview().frames, kFrames);
    EXPECT_EQ(FirstFrameWrittenSince(0), std::make_pair(int16_t{1}, int16_t{-1}));

    // Without a device chosen, it says so instead of playing.
    w->TogglePlay();
    Settings.m_nAudioDevice = -1;
    w->TogglePlay();
    EXPECT_FALSE(w->Player().IsPlaying());
    EXPECT_FALSE(w->StatusLabel()->text().isEmpty());
}

TEST_F(PlayerWindowTest, ClickAndDragOnTheOverviewSeek) {
    CPlayerWindow* w = Deliver();
    ASSERT_NE(w, nullptr);
    CWaveformView* wave = w->Waveform();
    const int y = wave->height() / 2;

    const int half = wave->width() / 2;
    size_t mark = m_audio.Written().size();
    QTest::mouseClick(wave, Qt::LeftButton, {}, QPoint(half, y));
    const int64_t target = wave->FrameAt(half);
    EXPECT_NEAR(static_cast<double>(target), kFrames / 2.0, kFrames / 50.0);
    EXPECT_EQ(w->Player().Position(), target);
    EXPECT_TRUE(w->Player().IsPlaying());
    EXPECT_EQ(FirstFrameWrittenSince(mark).first, static_cast<int16_t>(target % 20000 + 1)) << "heard from there";
    w->Refresh();
    EXPECT_EQ(w->TimeLabel()->text(), QStringLiteral("0:0%1 / 0:10").arg(target / kRate));

    // A drag moves the line only; the player goes there when the button is let go.
    const int quarter = wave->width() / 4, threeQuarters = 3 * wave->width() / 4;
    QTest::mousePress(wave, Qt::LeftButton, {}, QPoint(quarter, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(threeQuarters, y), wave->mapToGlobal(QPointF(threeQuarters, y)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wave, &move);
    EXPECT_EQ(wave->Position(), wave->FrameAt(threeQuarters));
    EXPECT_EQ(w->Player().Position(), target) << "not yet";
    QTest::mouseRelease(wave, Qt::LeftButton, {}, QPoint(threeQuarters, y));
    EXPECT_EQ(w->Player().Position(), wave->FrameAt(threeQuarters));
}

TEST_F(PlayerWindowTest, KeysMoveAndPauseAndLiveListeningPauses) {
    CPlayerWindow* w = Deliver();
    ASSERT_NE(w, nullptr);
    struct Step {
        Qt::Key key;
        int64_t position;
        bool playing;
    };
    const Step steps[] = {
        {Qt::Key_Right, 5 * kRate, true}, {Qt::Key_Right, 10 * kRate, true}, {Qt::Key_Left, 5 * kRate, true},
        {Qt::Key_Space, 5 * kRate, false}, {Qt::Key_Left, 0, false},        {Qt::Key_Right, 5 * kRate, false},
        {Qt::Key_Home, 0, false},          {Qt::Key_Space, 0, true},
    };
    for (const Step& s : steps) {
        QTest::keyClick(w, s.key);
        EXPECT_EQ(w->Player().Position(), s.position) << QTest::toString(s.key);
        EXPECT_EQ(w->Player().IsPlaying(), s.playing) << QTest::toString(s.key);
    }

    // Live listening that starts pauses the player; once on, the player may play beside it.
    g_nListenPos = 3;
    w->Refresh();
    EXPECT_FALSE(w->Player().IsPlaying());
    QTest::keyClick(w, Qt::Key_Space);
    w->Refresh();
    EXPECT_TRUE(w->Player().IsPlaying());
}

TEST_F(PlayerWindowTest, MuteSaveAsAndTheDesktopPlayer) {
    CPlayerWindow* w = Deliver();
    ASSERT_NE(w, nullptr);

    // The left side muted: what is written from the next jump on has a silent left.
    w->MuteBox(0)->click();
    size_t mark = m_audio.Written().size();
    QTest::keyClick(w, Qt::Key_Home);
    EXPECT_EQ(FirstFrameWrittenSince(mark), std::make_pair(int16_t{0}, int16_t{-1}));

    // Save As: the dialog of the history's Save As, and a copy with the record's code.
    const fs::path chosen = fs::path(m_dir.Path().toStdString()) / "record.wav";
    m_window.QueueSavePath(chosen.string());
    QTest::mouseClick(w->SaveButton(), Qt::LeftButton);
    ASSERT_EQ(m_window.SaveDialogs().size(), 1u);
    EXPECT_STREQ(m_window.SaveDialogs()[0].initialName, "record");
    EXPECT_TRUE(fs::exists(chosen.parent_path() / "record-004321.wav"));
    EXPECT_EQ(fs::file_size(chosen.parent_path() / "record-004321.wav"), fs::file_size(m_path));

    // The desktop's player, one click away: the same file, and this one pauses.
    QTest::mouseClick(w->ExternalButton(), Qt::LeftButton);
    ASSERT_EQ(m_window.ShellOpened().size(), 1u);
    EXPECT_EQ(m_window.ShellOpened()[0], m_path);
    EXPECT_FALSE(w->Player().IsPlaying());

    // Closing hides it and stops the sound; the next recording shows it again.
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(Deliver(), w);
    EXPECT_TRUE(w->isVisible());
}
