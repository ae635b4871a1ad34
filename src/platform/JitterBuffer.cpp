#include "platform/JitterBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// A pause this long between two buffers starts a new stream.
constexpr uint64_t kNewStreamUs = 1000000;
// The jitter is the spread of arrival offsets over two buckets of this length.
constexpr uint64_t kBucketUs = 4000000;
// Room above the jitter and one buffer's length.
constexpr uint32_t kMarginMs = 30;

}  // namespace

void JitterBuffer::Reset(int bytesPerFrame, int framesPerSecond) {
    m_bytesPerFrame = static_cast<uint32_t>(std::max(1, bytesPerFrame));
    m_framesPerSecond = static_cast<uint32_t>(std::max(1, framesPerSecond));
    m_head.store(0);
    m_tail.store(0);
    m_playing.store(false);
    m_starving = false;
    m_starvedFrames = 0;
    m_streamOpen = false;
    m_delaySumMs = 0;
    m_underruns.store(0);
    m_droppedChunks.store(0);
    m_droppedFrames.store(0);
    m_lateChunks.store(0);
    m_chunks.store(0);
    m_targetMs.store(kMinTargetMs);
    m_maxDelayMs.store(0);
    m_meanDelayMs.store(0);
    m_targetBytes.store(MsToBytes(kMinTargetMs));
    m_boundBytes.store(std::min<uint32_t>(MsToBytes(kMinTargetMs + kBoundAboveTargetMs), kCapacityBytes));
    m_leadBytes = 0;
}

void JitterBuffer::SetDeviceLead(uint32_t ms) {
    m_leadBytes = std::min<uint32_t>(MsToBytes(ms), kCapacityBytes / 4);
    m_leadBytes -= m_leadBytes % m_bytesPerFrame;
}

uint32_t JitterBuffer::MsToBytes(uint32_t ms) const {
    const uint64_t frames = uint64_t{ms} * m_framesPerSecond / 1000;
    return static_cast<uint32_t>(frames * m_bytesPerFrame);
}

// Arrival bookkeeping; returns the new target in milliseconds.
uint32_t JitterBuffer::Track(uint32_t bytes, uint64_t nowUs, uint32_t queuedBytes) {
    const uint64_t bytesPerSecond = uint64_t{m_framesPerSecond} * m_bytesPerFrame;
    if (!m_streamOpen || nowUs - m_lastArrivalUs > kNewStreamUs) {
        m_streamOpen = true;
        m_streamStartUs = nowUs;
        m_streamBytes = 0;
        m_baseOffsetUs = 0;
        m_bucketStartUs = nowUs;
        m_bucketMin[0] = m_bucketMin[1] = 0;
        m_bucketMax[0] = m_bucketMax[1] = 0;
    }
    m_lastArrivalUs = nowUs;
    // How much later than the stream's own pace this buffer came.
    const int64_t offset = static_cast<int64_t>(nowUs - m_streamStartUs) -
                           static_cast<int64_t>(m_streamBytes * 1000000 / bytesPerSecond);
    m_streamBytes += bytes;
    if (nowUs - m_bucketStartUs > kBucketUs) {
        m_bucketMin[1] = m_bucketMin[0];
        m_bucketMax[1] = m_bucketMax[0];
        m_bucketMin[0] = m_bucketMax[0] = offset;
        m_bucketStartUs = nowUs;
    }
    m_bucketMin[0] = std::min(m_bucketMin[0], offset);
    m_bucketMax[0] = std::max(m_bucketMax[0], offset);
    // The earliest arrival seen sets the pace; a buffer later than that by
    // more than the target came after its time to play.
    m_baseOffsetUs = std::min(m_baseOffsetUs, offset);

    const uint32_t oldTarget = m_targetMs.load(std::memory_order_relaxed);
    if (offset - m_baseOffsetUs > int64_t{oldTarget} * 1000) m_lateChunks.fetch_add(1, std::memory_order_relaxed);

    const int64_t spread = std::max(m_bucketMax[0], m_bucketMax[1]) - std::min(m_bucketMin[0], m_bucketMin[1]);
    const auto chunkMs = static_cast<uint32_t>(uint64_t{bytes} * 1000 / bytesPerSecond);
    const uint64_t wanted = static_cast<uint64_t>(spread / 1000) + chunkMs + kMarginMs;
    const uint32_t target = static_cast<uint32_t>(std::clamp<uint64_t>(wanted, kMinTargetMs, kMaxTargetMs));
    m_targetMs.store(target, std::memory_order_relaxed);
    m_targetBytes.store(MsToBytes(target), std::memory_order_relaxed);
    // Room for two buffers above the target, so buffers longer than usual are not cut.
    const uint32_t above = std::max(kBoundAboveTargetMs, 2 * chunkMs);
    m_boundBytes.store(std::min<uint32_t>(MsToBytes(target + above), kCapacityBytes), std::memory_order_relaxed);

    // The delay this buffer meets: what is queued ahead of it, or the target
    // while the queue is still filling.
    const uint32_t queuedMs = static_cast<uint32_t>(uint64_t{queuedBytes} * 1000 / bytesPerSecond);
    const uint32_t delay = m_playing.load(std::memory_order_relaxed) ? queuedMs : std::max(queuedMs, target);
    const uint64_t n = m_chunks.fetch_add(1, std::memory_order_relaxed) + 1;
    m_delaySumMs += delay;
    m_meanDelayMs.store(static_cast<uint32_t>(m_delaySumMs / n), std::memory_order_relaxed);
    if (delay > m_maxDelayMs.load(std::memory_order_relaxed)) m_maxDelayMs.store(delay, std::memory_order_relaxed);
    return target;
}

void JitterBuffer::NoteArrival(uint32_t bytes, uint64_t nowUs) { Track(bytes, nowUs, 0); }

bool JitterBuffer::Push(const uint8_t* data, uint32_t bytes, uint64_t nowUs) {
    // Whole frames only: a half frame would swap the channels of all that follows.
    bytes -= bytes % m_bytesPerFrame;
    const uint64_t tail = m_tail.load(std::memory_order_relaxed);
    const uint64_t queued = tail - m_head.load(std::memory_order_acquire);
    Track(bytes, nowUs, static_cast<uint32_t>(queued));
    if (bytes == 0) return true;
    if (!data || bytes > kCapacityBytes - queued) {
        m_droppedChunks.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const size_t at = static_cast<size_t>(tail % kCapacityBytes);
    const size_t first = std::min<size_t>(bytes, kCapacityBytes - at);
    std::memcpy(m_data + at, data, first);
    if (first < bytes) std::memcpy(m_data, data + first, bytes - first);
    m_tail.store(tail + bytes, std::memory_order_release);
    return true;
}

void JitterBuffer::Pull(uint8_t* out, uint32_t frames) {
    const uint32_t need = frames * m_bytesPerFrame;
    uint64_t head = m_head.load(std::memory_order_relaxed);
    uint64_t fill = m_tail.load(std::memory_order_acquire) - head;

    if (!m_playing.load(std::memory_order_relaxed)) {
        if (fill == 0 || fill < uint64_t{m_targetBytes.load(std::memory_order_relaxed)} + m_leadBytes) {
            std::memset(out, 0, need);
            return;
        }
        m_playing.store(true, std::memory_order_relaxed);
        m_starving = false;
    }

    // What the device takes while it fills up is not counted against the bound.
    const uint64_t bound = uint64_t{m_boundBytes.load(std::memory_order_relaxed)} + m_leadBytes;
    if (fill > bound) {
        const uint32_t target = m_targetBytes.load(std::memory_order_relaxed);
        uint64_t drop = fill - target;
        drop -= drop % m_bytesPerFrame;
        head += drop;
        fill -= drop;
        m_droppedFrames.fetch_add(drop / m_bytesPerFrame, std::memory_order_relaxed);
    }

    const auto take = static_cast<uint32_t>(std::min<uint64_t>(fill, need));
    const size_t at = static_cast<size_t>(head % kCapacityBytes);
    const size_t first = std::min<size_t>(take, kCapacityBytes - at);
    std::memcpy(out, m_data + at, first);
    if (first < take) std::memcpy(out + first, m_data, take - first);
    m_head.store(head + take, std::memory_order_release);

    if (take > 0 && m_starving) {
        m_underruns.fetch_add(1, std::memory_order_relaxed);
        m_starving = false;
    }
    if (take < need) {
        std::memset(out + take, 0, need - take);
        if (!m_starving) {
            m_starving = true;
            m_starvedFrames = 0;
        }
        m_starvedFrames += (need - take) / m_bytesPerFrame;
        // Half a second without audio: the stream has ended, not stalled.
        if (m_starvedFrames > m_framesPerSecond / 2) {
            m_playing.store(false, std::memory_order_relaxed);
            m_starving = false;
        }
    }
}

uint32_t JitterBuffer::QueuedMs() const {
    const uint64_t fill = m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire);
    return static_cast<uint32_t>(fill * 1000 / (uint64_t{m_framesPerSecond} * m_bytesPerFrame));
}

JitterStats JitterBuffer::Stats() const {
    JitterStats s;
    s.underruns = m_underruns.load(std::memory_order_relaxed);
    s.droppedChunks = m_droppedChunks.load(std::memory_order_relaxed);
    s.droppedFrames = m_droppedFrames.load(std::memory_order_relaxed);
    s.lateChunks = m_lateChunks.load(std::memory_order_relaxed);
    s.chunks = m_chunks.load(std::memory_order_relaxed);
    s.targetMs = m_targetMs.load(std::memory_order_relaxed);
    s.maxDelayMs = m_maxDelayMs.load(std::memory_order_relaxed);
    s.meanDelayMs = m_meanDelayMs.load(std::memory_order_relaxed);
    return s;
}
