// Proves that live chunks and recording pieces are handled without a single
// allocation: this test program's operator new counts while a flag is set.
// The replacements pair new with delete through malloc and free, which the
// sanitizers' own interceptors accept.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/LivePlayback.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "platform/Platform.h"
#include "protocol/Messages.h"

// The compiler cannot see that these deletes only ever get memory from the
// malloc-based news below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* CountedAlloc(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    return std::malloc(n ? n : 1);
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = CountedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = CountedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// An output that plays every buffer at once and keeps nothing.
class QuietDevice final : public IAudioOutput {
public:
    int DeviceCount() override { return 1; }
    bool DeviceName(int, char* name, int) override {
        if (name) name[0] = 0;
        return true;
    }
    AudioHandle Open(int, const PcmFormat&, AudioNotifyFn) override { return this; }
    bool Prepare(AudioHandle, AudioBufferDesc* b) override {
        b->prepared = true;
        return true;
    }
    bool Write(AudioHandle, AudioBufferDesc* b) override {
        b->done = true;
        return true;
    }
    bool Unprepare(AudioHandle, AudioBufferDesc* b) override {
        b->prepared = false;
        return true;
    }
    bool Close(AudioHandle) override { return true; }
    void Beep(int, int) override { ++beeps; }
    int beeps = 0;
};

}  // namespace

TEST(Allocation, NoneForLiveChunksOrRecordingPieces) {
    audiotest::TempWorkDir dir;
    (void)WorkDir();  // cached before counting
    QuietDevice device;
    InstallAudio(&device);
    audiotest::SetAudioSettings("секрет", true, true, 0);
    ASSERT_TRUE(OpenAudioOutput());
    {
        std::lock_guard<std::mutex> lock(g_callStoreLock);
        CallStore[0] = CallRecord{};
        CallStore[0].recordCode = 99;
        g_nCallCount = 1;
    }
    RequestRecording(0);

    // Messages made beforehand: a stream with gaps, a partial word, a far
    // offset, an oversize claim, and recording pieces of many sizes.
    std::vector<std::vector<uint8_t>> chunks;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < 300; ++i) {
        const uint32_t n = i % 10 == 3 ? 401 : 400;
        std::vector<uint8_t> m(16 + n, static_cast<uint8_t>(i));
        WriteLE32(m.data(), MSG_LIVE_AUDIO);
        WriteLE32(m.data() + 4, 5);
        WriteLE32(m.data() + 8, i % 50 == 49 ? 230400000 : offset);
        WriteLE32(m.data() + 12, i % 60 == 59 ? 100000 : n);
        chunks.push_back(std::move(m));
        offset += i % 25 == 24 ? 40000 : 404;
    }
    const auto piece = audiotest::RandomBytes(3000, 1);

    g_counting = true;
    for (size_t i = 0; i < chunks.size(); ++i) {
        DecodeLiveChunk(chunks[i].data(), static_cast<int>(chunks[i].size()));
        if (i % 3 == 0) OnPlaybackDone(&device, AudioNotice::BufferDone, nullptr);
    }
    for (int i = 0; i < 2000; ++i) AppendRecordChunk(piece.data(), 1 + (i * 37) % 3000);
    FinishRecording();
    g_counting = false;

    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GT(device.beeps, 0) << "the full ring was met";
    CloseAudioOutput();
    InstallAudio(nullptr);
    audiotest::SetAudioSettings("", false, false, -1);
    std::lock_guard<std::mutex> lock(g_callStoreLock);
    g_nCallCount = 0;
}
