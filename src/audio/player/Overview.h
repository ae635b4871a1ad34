// The picture of a whole recording: for each of a fixed number of equal
// spans of frames, the lowest and highest sample of each channel. Computed
// once when a recording is opened; a view scales it to its width.
#pragma once

#include <cstdint>
#include <vector>

struct OverviewSpan {
    int16_t low[2] = {0, 0};   // left, right
    int16_t high[2] = {0, 0};
};

struct Overview {
    int64_t frames = 0;               // frames of the recording
    std::vector<OverviewSpan> spans;  // span i covers frames [i*frames/n, (i+1)*frames/n)
};

constexpr int kOverviewSpans = 4096;

// samples: frameCount stereo frames, left first. A recording shorter than
// `spans` frames gets one span per frame.
void BuildOverview(const int16_t* samples, int64_t frameCount, Overview& out, int spans = kOverviewSpans);

// The spans [first, last) merged into one (what a view draws in one column).
OverviewSpan MergeSpans(const Overview& o, int64_t first, int64_t last);
