// The overview of a recording: one strip per side of the call (the left
// channel on top), the played position as a line across both, and seeking
// by a click or a drag. While the mouse is held only the line moves; the
// player is asked to go there when the button is let go.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

struct Overview;

class CWaveformView final : public QWidget {
    Q_OBJECT
public:
    explicit CWaveformView(QWidget* parent = nullptr);

    // The picture to draw (owned elsewhere; nullptr: nothing) and its strips' names.
    void SetOverview(const Overview* overview, const QString& topName, const QString& bottomName);
    void SetPosition(int64_t frame);
    int64_t Position() const { return m_position; }
    bool Dragging() const { return m_dragging; }
    // The frame under x (widget pixels); for tests.
    int64_t FrameAt(int x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void SeekRequested(qint64 frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect Plot() const;

    const Overview* m_overview = nullptr;
    QString m_names[2];
    int64_t m_position = 0;
    bool m_dragging = false;
};
