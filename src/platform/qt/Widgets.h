// Small widgets the window needs beyond what Qt offers as is, and the
// conversion of the window template's dialog units to pixels.
#pragma once

#include <QCheckBox>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QValidator>

// A check box whose text stands left of the box: the text starts at the left
// edge, the box sits at the right edge, and a click anywhere toggles it.
// (A right-to-left layout would move the trailing colon of the captions.)
class CLeftTextCheckBox final : public QCheckBox {
    Q_OBJECT
public:
    explicit CLeftTextCheckBox(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// Accepts what may become a dotted IPv4 address while it is typed: at most
// four fields of at most three digits, each 0..255.
class CIpv4Validator final : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// The address as an IPv4 address field reports it: four decimal fields, an
// empty field counting as 0. Text that is no address at all gives "".
QString NormalizeIpv4(const QString& text);
// True when text is a complete dotted IPv4 address.
bool IsIpv4(const QString& text);

// Dialog units of the window's font: a horizontal unit is a quarter of the
// average width of the Latin letters, a vertical unit an eighth of the line
// height. Edges are mapped one by one, so neighbouring controls stay flush.
struct DialogUnits {
    double charWidth = 6.0;
    int charHeight = 13;

    static DialogUnits Of(const QFont& font);
    int X(int du) const;
    int Y(int du) const;
    QRect Rect(int x, int y, int w, int h) const;
};

// A Save dialog's filter in the classic form, pairs of a description and its
// patterns ("Файлы (*.wav)|*.wav||"), as Qt's name filters ("Файлы (*.wav)").
QStringList SaveDialogFilters(const QString& classic);

// The 8-point sans font of the window.
QFont DialogFont();

// The program's icon, drawn at the sizes desktops ask for.
QIcon OrvexIcon();
