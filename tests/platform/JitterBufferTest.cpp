#include "platform/JitterBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// 8000 frames/s stereo 16-bit; every frame carries its own number, so the
// order and continuity of what is played can be read back.
constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kMs = 8;  // frames per millisecond

struct Stream {
    std::unique_ptr<JitterBuffer> jb = std::make_unique<JitterBuffer>();
    uint32_t nextFrame = 1;  // 0 is silence
    uint64_t nowUs = 1000000;

    Stream() { jb->Reset(kFrameBytes, 8000); }

    bool Send(uint32_t ms) {
        std::vector<uint8_t> bytes(ms * kMs * kFrameBytes);
        for (uint32_t f = 0; f < ms * kMs; ++f) {
            const uint32_t n = nextFrame++;
            std::memcpy(&bytes[f * kFrameBytes], &n, 4);
        }
        return jb->Push(bytes.data(), static_cast<uint32_t>(bytes.size()), nowUs);
    }
    std::vector<uint32_t> Play(uint32_t ms) {
        std::vector<uint32_t> frames(ms * kMs);
        jb->Pull(reinterpret_cast<uint8_t*>(frames.data()), ms * kMs);
        return frames;
    }
    void Wait(uint32_t ms) { nowUs += uint64_t{ms} * 1000; }
    // Audio arriving at its own pace in 20 ms buffers, nothing played meanwhile.
    void Fill(uint32_t ms) {
        for (uint32_t i = 0; i < ms / 20; ++i, Wait(20)) Send(20);
    }
};

size_t Silent(const std::vector<uint32_t>& f) { return static_cast<size_t>(std::count(f.begin(), f.end(), 0u)); }

}  // namespace

// Nothing plays until the target is queued; then every frame comes once, in
// order, across the wrap of the storage.
TEST(JitterBuffer, StartsAtTheTargetAndPlaysInOrder) {
    Stream s;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(s.Send(20));
        EXPECT_EQ(Silent(s.Play(10)), 10u * kMs) << "started below the target, chunk " << i;
        s.Wait(20);
    }
    EXPECT_FALSE(s.jb->Playing());
    s.Send(20);  // 160 ms queued: at or past the 150 ms target
    uint32_t expect = 1;
    for (int round = 0; round < 600; ++round) {  // 12 s: the 2 s storage wraps several times
        for (uint32_t f : s.Play(20)) ASSERT_EQ(f, expect++);
        s.Wait(20);
        ASSERT_TRUE(s.Send(20));
    }
    const JitterStats st = s.jb->Stats();
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.droppedFrames + st.droppedChunks + st.lateChunks, 0u);
    EXPECT_EQ(st.targetMs, JitterBuffer::kMinTargetMs);  // steady arrivals
    EXPECT_LE(st.maxDelayMs, 170u);
}

// A device with a 100 ms buffer takes 100 ms as soon as playing starts; the
// target must still be queued after that, so the start waits for target plus
// lead, and steady 20 ms arrivals then never run dry.
TEST(JitterBuffer, StartWaitsForTheDevicesLeadAboveTheTarget) {
    Stream s;
    s.jb->SetDeviceLead(100);
    s.Fill(240);
    EXPECT_EQ(Silent(s.Play(10)), 10u * kMs) << "240 ms is below 150 + 100";
    s.Fill(20);
    EXPECT_EQ(Silent(s.Play(100)), 0u) << "the device fills its buffer at once";
    EXPECT_GE(s.jb->QueuedMs(), JitterBuffer::kMinTargetMs);
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(Silent(s.Play(20)), 0u) << round;
        s.Wait(20);
        s.Send(20);
    }
    EXPECT_EQ(s.jb->Stats().underruns + s.jb->Stats().droppedFrames, 0u);
}

// A dry queue plays silence for exactly the missing time and goes on with the
// next audio; a queue past its bound loses its oldest audio down to the target.
TEST(JitterBuffer, UnderrunPlaysSilenceAndTheBoundDropsTheOldest) {
    Stream s;
    s.Fill(160);
    EXPECT_EQ(Silent(s.Play(160)), 0u);
    const auto gap = s.Play(30);
    EXPECT_EQ(Silent(gap), 30u * kMs);
    s.Fill(20);
    const auto after = s.Play(20);
    EXPECT_EQ(after.front(), 160u * kMs + 1);  // continues where it was, nothing skipped
    EXPECT_EQ(Silent(after), 0u);
    EXPECT_EQ(s.jb->Stats().underruns, 1u);

    // A burst: far more than target + bound arrives at once.
    const uint32_t first = s.nextFrame;
    for (int i = 0; i < 30; ++i) s.Send(20);
    const auto burst = s.Play(10);
    const uint32_t kept = s.jb->Stats().targetMs * kMs;
    EXPECT_EQ(burst.front(), first + 600 * kMs - kept);  // the newest target's worth is what remains
    EXPECT_EQ(s.jb->Stats().droppedFrames, 600u * kMs - kept);

    // Storage full: the buffer is refused whole.
    EXPECT_TRUE(s.Send(1500));
    EXPECT_FALSE(s.Send(700));
    EXPECT_EQ(s.jb->Stats().droppedChunks, 1u);
}

// The end of a stream is not an underrun, and the next stream waits for the
// target again.
TEST(JitterBuffer, EndOfStreamIsNotAnUnderrun) {
    Stream s;
    s.Fill(200);
    s.Play(200);
    for (int i = 0; i < 40; ++i) s.Play(20);  // 800 ms of nothing
    EXPECT_FALSE(s.jb->Playing());
    s.Wait(2000);
    s.Fill(100);
    EXPECT_EQ(Silent(s.Play(20)), 20u * kMs);
    EXPECT_EQ(s.jb->Stats().underruns, 0u);
    // A partial frame is dropped rather than swapping the channels of what follows.
    const uint8_t odd[6] = {1, 0, 0, 0, 9, 9};
    s.jb->Push(odd, 6, s.nowUs);
    EXPECT_EQ(s.jb->QueuedMs() * kMs * kFrameBytes, 100u * kMs * kFrameBytes);
}

// The target follows the arrival jitter, up to its limit, and buffers later
// than the target are counted.
TEST(JitterBuffer, TargetFollowsArrivalJitter) {
    struct Case {
        uint32_t lateMs;  // every fifth 20 ms buffer is this late (the next ones catch up)
        uint32_t minTarget, maxTarget;
        bool late;
    } cases[] = {{0, 150, 150, false}, {150, 195, 215, false}, {400, 240, 240, true}};
    for (const Case& c : cases) {
        JitterBuffer jb;
        jb.Reset(kFrameBytes, 8000);
        uint64_t t = 5000000;
        for (int i = 0; i < 100; ++i) {
            const uint64_t due = t + uint64_t(i) * 20000;
            jb.NoteArrival(20 * kMs * kFrameBytes, i % 5 == 4 ? due + c.lateMs * 1000 : due);
        }
        const JitterStats st = jb.Stats();
        EXPECT_GE(st.targetMs, c.minTarget) << c.lateMs;
        EXPECT_LE(st.targetMs, c.maxTarget) << c.lateMs;
        EXPECT_EQ(st.lateChunks > 0, c.late) << c.lateMs;
        EXPECT_EQ(st.chunks, 100u);
    }
}
