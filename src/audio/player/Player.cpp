#include "audio/player/Player.h"

#include <algorithm>

#include "platform/Platform.h"

std::atomic<CPlayer*> CPlayer::s_playing{nullptr};

CPlayer::~CPlayer() {
    CloseStream();
    CPlayer* self = this;
    s_playing.compare_exchange_strong(self, nullptr);
}

void CPlayer::Load(PcmClip&& clip) {
    CloseStream();
    BuildOverview(clip.samples.data(), clip.Frames(), m_overview);
    std::lock_guard<std::mutex> lock(m_lock);
    m_core.Load(std::move(clip));
    m_frames = m_core.Frames();
    m_rate = m_core.FramesPerSecond();
    m_bufferFrames = std::clamp(m_rate * kBufferMs / 1000, 1, kMaxBufferFrames);
    ++m_generation;
    m_heard.store(0);
    m_ended.store(false);
}

bool CPlayer::Play(int device) {
    if (IsPlaying()) return true;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_core.Frames() == 0) return false;
        if (m_core.AtEnd()) m_core.Seek(0);
    }
    if (device < 0 || device >= Audio().DeviceCount()) return false;
    CPlayer* other = s_playing.exchange(this);
    if (other && other != this) other->Pause();
    m_device = device;
    return OpenStream();
}

bool CPlayer::OpenStream() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_heard.store(m_core.Position());
        m_ended.store(false);
        m_tailLeft = m_rate * kTailMs / 1000;
        ++m_generation;
        for (Slot& s : m_slots) s.queued = false;
    }
    PcmFormat format;
    format.framesPerSecond = m_rate;
    const AudioHandle h = Audio().Open(m_device, format, &CPlayer::Notify);
    if (!h) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    m_handle.store(h);
    // A stream that starts beside another on a busy sound server may lose its
    // first moments: they are silence, so no word of the recording is lost.
    Slot& lead = m_slots[0];
    const int leadFrames = std::min(m_rate * kLeadInMs / 1000, kMaxBufferFrames);
    std::fill(lead.samples, lead.samples + 2 * leadFrames, int16_t{0});
    if (!WriteSlotLocked(h, lead, leadFrames, m_core.Position())) return true;
    for (Slot& s : m_slots) {
        if (!s.queued && !QueueLocked(h, s)) break;
    }
    return true;
}

void CPlayer::Pause() {
    CloseStream();
    std::lock_guard<std::mutex> lock(m_lock);
    // Go on later from what was heard, not from what was made ready.
    if (!m_ended.load()) m_core.Seek(m_heard.load());
}

void CPlayer::CloseStream() {
    const AudioHandle h = m_handle.exchange(nullptr);
    if (h) Audio().Close(h);  // without m_lock: it waits for a notice in progress
}

// While playing, a jump starts the stream anew, so that what was already
// queued at the old place is not heard first.
void CPlayer::Seek(int64_t frame) {
    const bool playing = IsPlaying();
    if (playing) CloseStream();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_core.Seek(frame);
        ++m_generation;
        m_heard.store(m_core.Position());
        m_ended.store(false);
    }
    if (playing) OpenStream();
}

void CPlayer::SetSpeed(int percent) {
    const bool playing = IsPlaying();
    if (playing) CloseStream();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // From what was heard: the buffers already made were at the old speed.
        m_core.Seek(m_heard.load());
        m_core.SetSpeed(percent);
        ++m_generation;
    }
    if (playing) OpenStream();
}

void CPlayer::SetVolume(int percent) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core.SetVolume(percent);
}

void CPlayer::SetMute(int channel, bool muted) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core.SetMute(channel, muted);
}

bool CPlayer::PollEnd() {
    if (!m_ended.load() || !IsPlaying()) return false;
    CloseStream();
    m_heard.store(m_frames);
    return true;
}

bool CPlayer::QueueLocked(AudioHandle h, Slot& slot) {
    const int n = m_core.Render(slot.samples, m_bufferFrames);
    if (n > 0) return WriteSlotLocked(h, slot, n, m_core.Position());
    // After the end, silence: what the device still holds of the recording
    // is heard out before the stream is closed.
    const int tail = std::min(m_tailLeft, kMaxBufferFrames);
    if (tail == 0) return false;
    m_tailLeft -= tail;
    std::fill(slot.samples, slot.samples + 2 * tail, int16_t{0});
    return WriteSlotLocked(h, slot, tail, m_core.Position());
}

bool CPlayer::WriteSlotLocked(AudioHandle h, Slot& slot, int frames, int64_t endFrame) {
    slot.desc = AudioBufferDesc{};
    slot.desc.data = reinterpret_cast<const uint8_t*>(slot.samples);
    slot.desc.length = static_cast<uint32_t>(frames) * 4;
    slot.desc.loops = 1;
    slot.endFrame = endFrame;
    slot.generation = m_generation;
    if (!Audio().Prepare(h, &slot.desc)) return false;
    slot.queued = Audio().Write(h, &slot.desc);
    return slot.queued;
}

void CPlayer::Notify(AudioHandle device, AudioNotice notice, AudioBufferDesc* buffer) {
    if (notice != AudioNotice::BufferDone || !buffer) return;
    if (CPlayer* p = s_playing.load()) p->OnBufferDone(device, buffer);
}

void CPlayer::OnBufferDone(AudioHandle device, AudioBufferDesc* buffer) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (device != m_handle.load()) return;
    Slot* slot = nullptr;
    for (Slot& s : m_slots) {
        if (&s.desc == buffer) slot = &s;
    }
    if (!slot || !slot->queued) return;
    slot->queued = false;
    Audio().Unprepare(device, buffer);
    if (slot->generation == m_generation) m_heard.store(slot->endFrame);
    if (QueueLocked(device, *slot)) return;
    const bool anyQueued = std::any_of(std::begin(m_slots), std::end(m_slots), [](const Slot& s) { return s.queued; });
    if (!anyQueued && m_core.AtEnd()) m_ended.store(true);
}
