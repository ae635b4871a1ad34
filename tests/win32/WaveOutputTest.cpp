// The wave-out output on whatever device the system (Wine: its PulseAudio
// driver) offers; skipped where there is none.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/WaveOutput.h"

namespace {

// Everything the notice callback saw, guarded by lock; changed wakes WaitDone.
struct Notices {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<AudioBufferDesc*> done;
    int opens = 0;
    int closes = 0;
    // Set when any notice arrives after a Close notice has been counted.
    bool afterClose = false;
};
// OnNotice is a plain function, so its record is global and reset by each SetUp.
Notices g_notices;

void OnNotice(AudioHandle, AudioNotice notice, AudioBufferDesc* buffer) {
    std::lock_guard<std::mutex> lock(g_notices.lock);
    if (g_notices.closes > 0) g_notices.afterClose = true;
    if (notice == AudioNotice::Open) ++g_notices.opens;
    if (notice == AudioNotice::Close) ++g_notices.closes;
    if (notice == AudioNotice::BufferDone) g_notices.done.push_back(buffer);
    g_notices.changed.notify_all();
}

class WaveOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_notices.lock);
        g_notices.done.clear();
        g_notices.opens = g_notices.closes = 0;
        g_notices.afterClose = false;
        // Skips only after the reset, so a skipped test leaves clean counters behind.
        if (out.DeviceCount() == 0) GTEST_SKIP() << "no wave-out device";
    }
    // Waits up to ten seconds for at least n returned buffers; false on time-out.
    bool WaitDone(size_t n) {
        std::unique_lock<std::mutex> lock(g_notices.lock);
        return g_notices.changed.wait_for(lock, std::chrono::seconds(10), [&] { return g_notices.done.size() >= n; });
    }
    CWaveOutput out;
};

// 100 ms of 8 kHz stereo 16-bit.
constexpr uint32_t kBufferBytes = 800 * 4;

}  // namespace

TEST_F(WaveOutputTest, BuffersComeBackInTheOrderWrittenAndCanBeReused) {
    char name[64];
    // A 64-byte buffer with maxChars 63 leaves room for the terminator.
    ASSERT_TRUE(out.DeviceName(0, name, 63));
    EXPECT_NE(name[0], 0);
    // DeviceCount itself is one past the last valid device number.
    EXPECT_FALSE(out.DeviceName(out.DeviceCount(), name, 63));

    AudioHandle h = out.Open(0, PcmFormat{}, OnNotice);
    ASSERT_NE(h, nullptr);
    // Four silent buffers of 3200 bytes each, that is 800 stereo 16-bit frames.
    std::vector<std::vector<uint8_t>> data(4, std::vector<uint8_t>(kBufferBytes, 0));
    std::vector<AudioBufferDesc> ring(4);
    for (size_t i = 0; i < ring.size(); ++i) {
        ring[i].data = data[i].data();
        ring[i].length = kBufferBytes;
        ASSERT_TRUE(out.Prepare(h, &ring[i]));
        EXPECT_TRUE(ring[i].prepared);
    }
    for (AudioBufferDesc& d : ring) ASSERT_TRUE(out.Write(h, &d));
    // Unprepare fails while the buffer is still queued on the device.
    EXPECT_FALSE(out.Unprepare(h, &ring[3])) << "a queued buffer stays prepared";
    ASSERT_TRUE(WaitDone(4));
    {
        std::lock_guard<std::mutex> lock(g_notices.lock);
        // Buffers must come back in the exact order they were written.
        for (size_t i = 0; i < ring.size(); ++i) EXPECT_EQ(g_notices.done[i], &ring[i]);
    }
    // A played buffer is written again, as the live ring does.
    ASSERT_TRUE(out.Write(h, &ring[0]));
    ASSERT_TRUE(WaitDone(5));
    for (AudioBufferDesc& d : ring) EXPECT_TRUE(out.Unprepare(h, &d));
    EXPECT_TRUE(out.Close(h));
    // A second Close on the same handle and any later Write are refused.
    EXPECT_FALSE(out.Close(h)) << "a closed handle is refused";
    EXPECT_FALSE(out.Write(h, &ring[0]));
    std::lock_guard<std::mutex> lock(g_notices.lock);
    EXPECT_EQ(g_notices.opens, 1);
    EXPECT_EQ(g_notices.closes, 1);
    EXPECT_FALSE(g_notices.afterClose);
}

TEST_F(WaveOutputTest, CloseGivesBackQueuedBuffersWithoutNotices) {
    AudioHandle h = out.Open(0, PcmFormat{}, OnNotice);
    ASSERT_NE(h, nullptr);
    // Ten seconds queued: Close must not wait for it.
    std::vector<uint8_t> data(kBufferBytes * 100, 0);
    AudioBufferDesc d;
    d.data = data.data();
    d.length = static_cast<uint32_t>(data.size());
    ASSERT_TRUE(out.Prepare(h, &d));
    ASSERT_TRUE(out.Write(h, &d));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(out.Close(h));
    // Five seconds leaves room for device latency while still proving Close did not play the queue
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(d.done);
    EXPECT_FALSE(d.prepared);
    std::lock_guard<std::mutex> lock(g_notices.lock);
    // The buffer given back by Close carries done and is unprepared, yet no BufferDone notice is
    // sent.
    EXPECT_TRUE(g_notices.done.empty());
    EXPECT_FALSE(g_notices.afterClose);
}

TEST_F(WaveOutputTest, BeepReturnsAfterItsTone) {
    const auto start = std::chrono::steady_clock::now();
    out.Beep(5000, 100);
    // Ninety of the 100 ms allows for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}
