/*
 * Builds the min/max picture of a stereo recording and merges its spans for display. BuildOverview
 * splits the frames into n near-equal spans and takes each channel's lowest and highest sample per
 * span. MergeSpans then folds a range of those spans into one for a view column.
 */
#include "audio/player/Overview.h"

#include <algorithm>

void BuildOverview(const int16_t* samples, int64_t frameCount, Overview& out, int spans) {
    out.frames = frameCount > 0 ? frameCount : 0;
    // With no frames n is 0 and spans is left empty. A recording of 100 frames asked for 4096
    // spans gets 100 spans, one per frame.
    const int64_t n = std::min<int64_t>(std::max(spans, 1), out.frames);
    out.spans.assign(static_cast<size_t>(n), OverviewSpan{});
    for (int64_t i = 0; i < n; ++i) {
        // Integer division spreads the remainder over the spans. For 10 frames in 4 spans the
        // bounds are 0, 2, 5, 7, 10.
        const int64_t first = i * out.frames / n;
        const int64_t last = (i + 1) * out.frames / n;
        // Many lanes over the interleaved samples (even lanes left, odd
        // right) with a fixed inner count: the compiler turns it into vector
        // min/max, which is what lets an hour of sound open without a wait.
        constexpr int kLanes = 32;
        // Lanes start at 0, so a span's low is never above 0 and its high never below 0, even when
        // all its samples share one sign.
        int16_t low[kLanes] = {}, high[kLanes] = {};
        const int16_t* p = samples + 2 * first;
        const int64_t count = 2 * (last - first);
        int64_t k = 0;
        for (; k + kLanes <= count; k += kLanes) {
            for (int j = 0; j < kLanes; ++j) {
                low[j] = std::min(low[j], p[k + j]);
                high[j] = std::max(high[j], p[k + j]);
            }
        }
        // The tail keeps only lanes 0 and 1. Since count is even and k stays a multiple of the
        // even lane count, k & 1 still picks left for even k and right for odd k.
        for (; k < count; ++k) {
            low[k & 1] = std::min(low[k & 1], p[k]);
            high[k & 1] = std::max(high[k & 1], p[k]);
        }
        int16_t lowL = 0, highL = 0, lowR = 0, highR = 0;
        for (int j = 0; j < kLanes; j += 2) {
            lowL = std::min(lowL, low[j]);
            highL = std::max(highL, high[j]);
            lowR = std::min(lowR, low[j + 1]);
            highR = std::max(highR, high[j + 1]);
        }
        OverviewSpan& s = out.spans[static_cast<size_t>(i)];
        s.low[0] = lowL;
        s.high[0] = highL;
        s.low[1] = lowR;
        s.high[1] = highR;
    }
}

OverviewSpan MergeSpans(const Overview& o, int64_t first, int64_t last) {
    OverviewSpan m;
    const int64_t n = static_cast<int64_t>(o.spans.size());
    // Out-of-range bounds are clipped to the spans that exist. An empty or inverted range returns
    // the all-zero span.
    first = std::clamp<int64_t>(first, 0, n);
    last = std::clamp<int64_t>(last, first, n);
    for (int64_t i = first; i < last; ++i) {
        const OverviewSpan& s = o.spans[static_cast<size_t>(i)];
        for (int c = 0; c < 2; ++c) {
            m.low[c] = std::min(m.low[c], s.low[c]);
            m.high[c] = std::max(m.high[c], s.high[c]);
        }
    }
    return m;
}
