// The main window's 50 controls as data: the toolkit layer builds its widgets
// from this table and the resize logic moves them by its rules.
#pragma once

#include <cstdint>

enum class ControlKind { ListView, Edit, CheckBox, PushButton, StaticText, GroupBox, DatePicker, IpAddress, ComboBox, ProgressBar };

// How a control follows a change of the window's size.
enum class ResizeRule { Fixed, Stretch, MoveRight, MoveDown, MoveRightDown };

enum ControlStyle : uint32_t {
    kStyleNone = 0,
    kStyleHidden = 1u << 0,        // not shown at start
    kStyleMasked = 1u << 1,        // password input
    kStyleAutoHScroll = 1u << 2,
    kStyleBorder = 1u << 3,
    kStyleTextLeft = 1u << 4,      // check box text left of the box
    kStyleVCenter = 1u << 5,       // static text centred vertically
    kStyleRaisedFrame = 1u << 6,   // raised double frame (lists, group boxes)
    kStyleSingleSel = 1u << 7,     // list: single selection, shown without focus
    kStyleEditableCombo = 1u << 8, // combo: drop-down with an editable field
};

struct ControlSpec {
    int id;
    ControlKind kind;
    const char* caption;  // Windows-1251
    int x, y, w, h;       // dialog units
    uint32_t style;
    ResizeRule resize;
};

constexpr int kControlCount = 50;
// In the window's tab and stacking order.
extern const ControlSpec kControlTable[kControlCount];
const ControlSpec* FindControl(int id);

// The window template: size in dialog units and font.
constexpr int kDialogWidthDu = 680;
constexpr int kDialogHeightDu = 433;
