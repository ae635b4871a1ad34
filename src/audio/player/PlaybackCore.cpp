/*
 * Plays a loaded stereo PcmClip into caller buffers with volume, per-channel mute and speed. At
 * speed 100 Render copies frames straight from the clip and advances m_pos. At any other speed it
 * feeds chunks through m_stretch, then flushes it once and marks the stretch drained. Seek and
 * SetSpeed restart the stretch from m_pos, so Position is derived from the stretch start and the
 * frames output since. Load must come before Render, since Render reads m_clip.samples at m_pos.
 */
#include "audio/player/PlaybackCore.h"

#include <algorithm>
#include <cmath>

void CPlaybackCore::Load(PcmClip&& clip) {
    m_clip = std::move(clip);
    Seek(0);
}

int64_t CPlaybackCore::Position() const {
    if (m_speed == 100) return m_pos;
    if (m_drained) return Frames();
    // Output frame k of a stretch comes from about start + k * speed.
    const int64_t p = m_stretchStart + m_stretchOut * m_speed / 100;
    return std::min(p, Frames());
}

void CPlaybackCore::Seek(int64_t frame) {
    m_pos = std::clamp<int64_t>(frame, 0, Frames());
    RestartStretch();
}

bool CPlaybackCore::AtEnd() const {
    if (m_speed == 100) return m_pos >= Frames();
    return m_drained;
}

void CPlaybackCore::SetSpeed(int percent) {
    percent = std::clamp(percent, 25, 400);
    if (percent == m_speed) return;
    // The position is read before m_speed changes, because Position computes it from the old
    // speed.
    const int64_t at = Position();
    m_speed = percent;
    Seek(at);
}

void CPlaybackCore::SetVolume(int percent) { m_volume = std::clamp(percent, 0, 100); }

void CPlaybackCore::SetMute(int channel, bool muted) { m_muted[channel & 1] = muted; }

void CPlaybackCore::RestartStretch() {
    m_stretchStart = m_pos;
    m_stretchOut = 0;
    m_flushed = false;
    // A stretch started at or past the end renders nothing.
    m_drained = m_speed != 100 && m_pos >= Frames();
    if (m_speed != 100) m_stretch.Reset(m_clip.framesPerSecond, m_speed / 100.0);
}

int16_t CPlaybackCore::Apply(int channel, float sample) const {
    if (m_muted[channel]) return 0;
    // Volume scales, rounds, then clamps to the 16-bit range, so a full-scale float from the
    // stretch cannot wrap.
    const float v = std::round(sample * static_cast<float>(m_volume) / 100.0f);
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

int CPlaybackCore::Render(int16_t* out, int frames) {
    if (frames <= 0) return 0;
    if (m_speed == 100) {
        // At the end n is 0 and nothing is written.
        const int n = static_cast<int>(std::min<int64_t>(frames, Frames() - m_pos));
        const int16_t* in = m_clip.samples.data() + 2 * m_pos;
        const bool plain = m_volume == 100 && !m_muted[0] && !m_muted[1];
        for (int i = 0; i < 2 * n; ++i) out[i] = plain ? in[i] : Apply(i & 1, in[i]);
        m_pos += n;
        return n;
    }

    int done = 0;
    while (done < frames && !m_drained) {
        // Output already stretched is taken first. Only when none is ready is another source chunk
        // put in. After the last chunk comes one flush, and a further empty receive ends the
        // stretch.
        const int got = m_stretch.Receive(m_out, std::min(kChunk, frames - done));
        if (got > 0) {
            for (int i = 0; i < 2 * got; ++i) out[2 * done + i] = Apply(i & 1, m_out[i] * 32768.0f);
            done += got;
            m_stretchOut += got;
            continue;
        }
        if (m_pos < Frames()) {
            const int n = static_cast<int>(std::min<int64_t>(kChunk, Frames() - m_pos));
            const int16_t* in = m_clip.samples.data() + 2 * m_pos;
            for (int i = 0; i < 2 * n; ++i) m_in[i] = static_cast<float>(in[i]) / 32768.0f;
            m_stretch.Put(m_in, n);
            m_pos += n;
        } else if (!m_flushed) {
            m_stretch.Flush();
            m_flushed = true;
        } else {
            m_drained = true;
        }
    }
    // The flush pads with silence: stop where the stretched recording ends.
    if (m_flushed) {
        const int64_t want = Frames() - m_stretchStart;  // source frames this stretch covers
        // The frame limit rounds up. For example, 301 source frames at speed 200 allow (30100 +
        // 199) / 200 = 151 output frames.
        const int64_t limit = (want * 100 + m_speed - 1) / m_speed;
        if (m_stretchOut >= limit) {
            // Only frames rendered in this call can be taken back, so the trim never reaches
            // frames returned earlier.
            const int64_t over = std::min<int64_t>(m_stretchOut - limit, done);
            done -= static_cast<int>(over);
            m_stretchOut -= over;
            m_drained = true;
        }
    }
    return done;
}
