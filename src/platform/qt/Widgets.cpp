/*
 * Paints a check box with its caption on the left, checks and normalizes dotted IPv4 text, turns
 * classic pipe-separated Save filters into Qt name filters, and maps dialog units to pixels for a
 * given font. The IPv4 validator also backs IsIpv4, so typing and later checks follow one rule.
 * NormalizeIpv4 reads the same text more loosely, counting empty fields as 0. DialogUnits::Of must
 * be taken from the font the layout uses before X, Y or Rect give pixels.
 */
#include "platform/qt/Widgets.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

CLeftTextCheckBox::CLeftTextCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

// The indicator sits one pixel in from the right edge, centred vertically. The caption gets
// everything left of it minus the style's label spacing, clamped at 0 for narrow widgets.
void CLeftTextCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);

    const int boxW = style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, this);
    const int boxH = style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, this);
    const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);

    QStyleOptionButton box = opt;
    box.rect = QRect(width() - boxW - 1, (height() - boxH) / 2, boxW, boxH);
    p.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

    // For example, with width 100, boxW 13 and gap 4, the box starts at x 86 and the text rect is
    // 82 pixels wide.
    const QRect textRect(0, 0, std::max(0, box.rect.left() - gap), height());
    p.drawItemText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, opt.palette,
                   isEnabled(), text(), QPalette::WindowText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        const int textW = fontMetrics().horizontalAdvance(text());
        // The focus frame covers the caption's width plus 2, but never extends past the text area,
        // so it cannot overlap the box.
        focus.rect = QRect(0, 0, std::min(textW + 2, textRect.width()), height());
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// The whole widget rect counts as the button, so a click on the caption or on the gap toggles it
// too.
bool CLeftTextCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

QValidator::State CIpv4Validator::validate(QString& input, int&) const {
    if (input.isEmpty()) return Intermediate;
    const QStringList fields = input.split(QLatin1Char('.'));
    if (fields.size() > 4) return Invalid;
    bool complete = fields.size() == 4;
    for (const QString& f : fields) {
        if (f.size() > 3) return Invalid;
        for (QChar c : f) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
        }
        if (f.isEmpty()) {
            complete = false;
        } else if (f.toInt() > 255) {
            return Invalid;
        }
    }
    return complete ? Acceptable : Intermediate;
}

QString NormalizeIpv4(const QString& text) {
    const QStringList fields = text.split(QLatin1Char('.'));
    if (fields.size() > 4) return {};
    int values[4] = {0, 0, 0, 0};
    for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
        const QString& f = fields[i];
        if (f.isEmpty()) continue;
        bool ok = false;
        const int v = f.toInt(&ok);
        if (!ok || v < 0 || v > 255 || f.size() > 3) return {};
        values[i] = v;
    }
    return QStringLiteral("%1.%2.%3.%4").arg(values[0]).arg(values[1]).arg(values[2]).arg(values[3]);
}

// validate takes a non-const reference, so it works on a copy and leaves the caller's text
// untouched.
bool IsIpv4(const QString& text) {
    QString copy = text;
    int pos = 0;
    return CIpv4Validator().validate(copy, pos) == QValidator::Acceptable;
}

// Parts are read in description/pattern pairs, and an unpaired last part is ignored. "Файлы
// (*.wav)|*.wav||" splits into four parts: the first pair is kept as its description, and the
// empty second pair ends the loop.
QStringList SaveDialogFilters(const QString& classic) {
    QStringList filters;
    const QStringList parts = classic.split(QLatin1Char('|'));
    for (int i = 0; i + 1 < static_cast<int>(parts.size()); i += 2) {
        const QString& description = parts[i];
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (description.isEmpty() && patterns.isEmpty()) break;  // the closing "||"
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");  // every file, as the classic dialog means it
        }
        const QString joined = patterns.join(QLatin1Char(' '));
        // Qt takes the patterns from the parentheses; keep a description that already shows them.
        if (joined.isEmpty() || description.contains(QLatin1Char('(') + parts[i + 1] + QLatin1Char(')'))) {
            filters << description;
        } else {
            filters << QStringLiteral("%1 (%2)").arg(description, joined);
        }
    }
    // With no usable pair the dialog still gets one filter, which matches every file.
    if (filters.isEmpty()) filters << QStringLiteral("*");
    return filters;
}

DialogUnits DialogUnits::Of(const QFont& font) {
    DialogUnits u;
    // The width is averaged over all 52 Latin letters as a fraction. The height is the font's
    // whole line height in pixels.
    u.charWidth = QFontMetricsF(font).horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    u.charHeight = QFontMetrics(font).height();
    return u;
}

// With the default charWidth 6.0, X(10) = lround(15.0) = 15. With charHeight 13, Y(8) = 13.
int DialogUnits::X(int du) const { return static_cast<int>(std::lround(du * charWidth / 4.0)); }
int DialogUnits::Y(int du) const { return static_cast<int>(std::lround(du * charHeight / 8.0)); }

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
    const int left = X(x);
    const int top = Y(y);
    // Width and height are differences of rounded edges, not rounded sizes, so a control ending at
    // x + w shares its edge with one starting there.
    return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

QFont DialogFont() {
    // Arial-like metrics come closest to the classic dialog font the layout
    // was drawn for; DejaVu Sans is the fallback every Debian desktop has.
    QFont font;
    // The families are tried in order, and the style hint covers a system that has none of them.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

// The installed application icon's PNG sizes, built into the program as
// resources so the window shows the same picture without an installation.
QIcon OrvexIcon() {
    // Nothing else refers to the resources of this static library, so the
    // linker would leave them out unless they are asked for by name.
    Q_INIT_RESOURCE(orvex_icons);
    QIcon icon;
    // Each size is added as its own file, so the icon can hand out the closest drawn size.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/orvex-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
