#include "audio/player/TimeStretch.h"

#include <soundtouch/SoundTouch.h>

struct CTimeStretch::Impl {
    soundtouch::SoundTouch st;
};

CTimeStretch::CTimeStretch() : m_impl(std::make_unique<Impl>()) { Reset(8000, 1.0); }
CTimeStretch::~CTimeStretch() = default;

void CTimeStretch::Reset(int framesPerSecond, double tempo) {
    soundtouch::SoundTouch& st = m_impl->st;
    st.clear();
    st.setChannels(2);
    st.setSampleRate(static_cast<unsigned>(framesPerSecond));
    st.setTempo(tempo);
    // Short sequences and overlaps suit speech: the splices fall inside
    // pitch periods and syllables are not doubled or dropped. A full search
    // for the splice point is cheap at telephone rates.
    st.setSetting(SETTING_SEQUENCE_MS, 40);
    st.setSetting(SETTING_SEEKWINDOW_MS, 15);
    st.setSetting(SETTING_OVERLAP_MS, 8);
    st.setSetting(SETTING_USE_QUICKSEEK, 0);
}

void CTimeStretch::Put(const float* frames, int count) {
    if (count > 0) m_impl->st.putSamples(frames, static_cast<unsigned>(count));
}

void CTimeStretch::Flush() { m_impl->st.flush(); }

int CTimeStretch::Receive(float* frames, int max) {
    return max > 0 ? static_cast<int>(m_impl->st.receiveSamples(frames, static_cast<unsigned>(max))) : 0;
}
