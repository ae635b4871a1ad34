/*
 * Draws two stacked strips, one per side, from an Overview's spans, with a red line at the current
 * frame. Left-click and drag move the line locally; release emits SeekRequested with the frame.
 * While dragging, SetPosition is ignored, so position updates from outside do not move the line
 * under the mouse. SetOverview stores only the pointer, which paintEvent and FrameAt read later,
 * and resets the position and any drag.
 */
#include "platform/qt/WaveformView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "audio/player/Overview.h"

namespace {

constexpr int kMargin = 4;
constexpr int kStripGap = 6;

}  // namespace

CWaveformView::CWaveformView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(false);
    setCursor(Qt::PointingHandCursor);
}

void CWaveformView::SetOverview(const Overview* overview, const QString& topName, const QString& bottomName) {
    m_overview = overview;
    m_names[0] = topName;
    m_names[1] = bottomName;
    m_position = 0;
    m_dragging = false;
    update();
}

void CWaveformView::SetPosition(int64_t frame) {
    // Skipping repeats of the same frame avoids needless repaints.
    if (m_dragging || frame == m_position) return;
    m_position = frame;
    update();
}

QSize CWaveformView::sizeHint() const { return {640, 8 * fontMetrics().height()}; }
QSize CWaveformView::minimumSizeHint() const { return {200, 5 * fontMetrics().height()}; }

QRect CWaveformView::Plot() const { return rect().adjusted(kMargin, kMargin, -kMargin, -kMargin); }

int64_t CWaveformView::FrameAt(int x) const {
    if (!m_overview || m_overview->frames == 0) return 0;
    const QRect p = Plot();
    // x is clamped to the plot, so a point left or right of it maps to the first or last frame.
    const int at = std::clamp(x - p.left(), 0, p.width());
    // The frame is proportional to the offset: with 8000 frames, a plot 400 px wide and x 100 px
    // in, the result is 2000.
    return m_overview->frames * at / std::max(1, p.width());
}

void CWaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Base));
    const QRect p = Plot();
    // Two equal strips with a gap between them; any odd pixel is left at the bottom.
    const int stripHeight = (p.height() - kStripGap) / 2;
    const QColor sideColor[2] = {QColor(0x2a, 0x6f, 0xb5), QColor(0x2e, 0x8b, 0x57)};

    for (int side = 0; side < 2; ++side) {
        const QRect strip(p.left(), p.top() + side * (stripHeight + kStripGap), p.width(), stripHeight);
        painter.fillRect(strip, pal.color(QPalette::AlternateBase));
        const int mid = strip.top() + strip.height() / 2;
        painter.setPen(pal.color(QPalette::Mid));
        painter.drawLine(strip.left(), mid, strip.right(), mid);
        if (m_overview && !m_overview->spans.empty()) {
            // One column per pixel: the extremes of the spans under it.
            const int64_t n = static_cast<int64_t>(m_overview->spans.size());
            const double half = strip.height() / 2.0 - 1;
            painter.setPen(sideColor[side]);
            for (int x = 0; x < strip.width(); ++x) {
                const int64_t first = n * x / strip.width();
                // Each pixel covers its share of the spans and at least one: with 100 spans over
                // 400 px, x = 0 takes span 0 alone.
                const int64_t last = std::max(first + 1, n * (x + 1) / strip.width());
                const OverviewSpan s = MergeSpans(*m_overview, first, last);
                // Samples are scaled from the 16-bit range to half the strip height; positive
                // values are drawn above the midline.
                const int top = mid - static_cast<int>(s.high[side] / 32768.0 * half);
                const int bottom = mid - static_cast<int>(s.low[side] / 32768.0 * half);
                painter.drawLine(strip.left() + x, top, strip.left() + x, bottom);
            }
        }
        if (!m_names[side].isEmpty()) {
            painter.setPen(pal.color(QPalette::Text));
            painter.drawText(strip.adjusted(4, 2, -4, 0), Qt::AlignLeft | Qt::AlignTop, m_names[side]);
        }
    }

    if (m_overview && m_overview->frames > 0) {
        // The position is clamped to the length, so the line stays inside the plot.
        const int x = p.left() + static_cast<int>(p.width() * std::clamp<int64_t>(m_position, 0, m_overview->frames) /
                                                  m_overview->frames);
        painter.setPen(QPen(QColor(0xc0, 0x39, 0x2b), 2));
        painter.drawLine(x, p.top(), x, p.bottom());
    }
}

void CWaveformView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_overview || m_overview->frames == 0) return;
    m_dragging = true;
    m_position = FrameAt(event->position().toPoint().x());
    update();
}

void CWaveformView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return;
    m_position = FrameAt(event->position().toPoint().x());
    update();
}

void CWaveformView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging || event->button() != Qt::LeftButton) return;
    m_dragging = false;
    m_position = FrameAt(event->position().toPoint().x());
    update();
    // A seek is emitted only on release, so dragging itself requests nothing.
    emit SeekRequested(m_position);
}
