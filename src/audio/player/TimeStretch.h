// Changes the speed of stereo sound without changing its pitch. The one
// place that knows the time-stretching library.
#pragma once

#include <memory>

class CTimeStretch {
public:
    CTimeStretch();
    ~CTimeStretch();
    CTimeStretch(const CTimeStretch&) = delete;
    CTimeStretch& operator=(const CTimeStretch&) = delete;

    // Starts anew: drops everything held.
    void Reset(int framesPerSecond, double tempo);
    // Interleaved stereo frames in [-1, 1].
    void Put(const float* frames, int count);
    // After the last Put: lets the held tail out (padded with silence).
    void Flush();
    // Takes up to max frames; returns how many it gave.
    int Receive(float* frames, int max);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
