/*
 * Holds the main window's layout as one constant table with an entry for each control: its id,
 * kind, caption, position and size in dialog units, style bits and resize rule. The window set-up
 * builds its widgets from these entries. `CORVEXDlg::OnSize` walks the same table on every size
 * change and moves each control by its `ResizeRule`. Only the list with id 1000 stretches with the
 * window. The entries that start hidden (the login fields, their labels and check boxes, the login
 * button and the progress bar) are shown later by the window logic. Entries with an empty caption
 * are either filled at set-up or have no caption to show.
 */
#include "ui/ControlTable.h"

// Captions that are set during set-up (version, maker, contact) start empty
// here; the window logic fills them.
const ControlSpec kControlTable[kControlCount] = {
    {1000, ControlKind::ListView, "", 6, 156, 667, 174, kStyleBorder | kStyleRaisedFrame | kStyleSingleSel, ResizeRule::Stretch},
    {1025, ControlKind::Edit, "", 259, 223, 76, 14, kStyleHidden | kStyleAutoHScroll | kStyleBorder, ResizeRule::Fixed},
    {1028, ControlKind::CheckBox, "запомнить", 343, 223, 53, 14, kStyleHidden | kStyleTextLeft, ResizeRule::Fixed},
    {1026, ControlKind::Edit, "", 259, 247, 76, 14, kStyleHidden | kStyleMasked | kStyleAutoHScroll | kStyleBorder, ResizeRule::Fixed},
    {1027, ControlKind::CheckBox, "запомнить", 343, 247, 53, 14, kStyleHidden | kStyleTextLeft, ResizeRule::Fixed},
    {1015, ControlKind::PushButton, "Авторизация", 226, 275, 170, 14, kStyleHidden, ResizeRule::Fixed},
    {1036, ControlKind::PushButton, "yes / no", 186, 7, 150, 15, kStyleNone, ResizeRule::Fixed},
    {1003, ControlKind::IpAddress, "", 564, 22, 96, 12, kStyleNone, ResizeRule::MoveRight},
    {1004, ControlKind::Edit, "", 564, 45, 96, 12, kStyleMasked | kStyleAutoHScroll | kStyleBorder, ResizeRule::MoveRight},
    {1005, ControlKind::CheckBox, "Проигрывать запись с начала (иначе после ответа):", 456, 68, 204, 12, kStyleTextLeft, ResizeRule::MoveRight},
    {1006, ControlKind::CheckBox, "Микшировать стерео в моно (сложить каналы):", 456, 91, 204, 12, kStyleTextLeft, ResizeRule::MoveRight},
    {1048, ControlKind::StaticText, "Аудио выход:", 456, 114, 54, 12, kStyleVCenter, ResizeRule::MoveRight},
    // The device box only lists the devices: nothing typed there could name one.
    {1017, ControlKind::ComboBox, "", 516, 114, 144, 167, 0, ResizeRule::MoveRight},
    {1007, ControlKind::DatePicker, "", 114, 138, 55, 15, kStyleNone, ResizeRule::Fixed},
    {1008, ControlKind::DatePicker, "", 186, 138, 56, 15, kStyleNone, ResizeRule::Fixed},
    {1013, ControlKind::PushButton, "Загрузить список", 257, 137, 72, 15, kStyleNone, ResizeRule::Fixed},
    {1011, ControlKind::Edit, "", 99, 360, 99, 14, kStyleAutoHScroll | kStyleBorder, ResizeRule::MoveDown},
    {1012, ControlKind::ComboBox, "", 99, 378, 99, 53, kStyleEditableCombo, ResizeRule::MoveDown},
    {1009, ControlKind::ComboBox, "", 99, 394, 99, 53, kStyleEditableCombo, ResizeRule::MoveDown},
    {1018, ControlKind::Edit, "", 241, 376, 24, 14, kStyleAutoHScroll | kStyleBorder, ResizeRule::MoveDown},
    {1035, ControlKind::Edit, "", 275, 376, 24, 14, kStyleAutoHScroll | kStyleBorder, ResizeRule::MoveDown},
    {1014, ControlKind::PushButton, "Применить фильтр", 209, 392, 90, 14, kStyleNone, ResizeRule::MoveDown},
    {1010, ControlKind::CheckBox, "Показать все вызовы (включая вызовы без ответа или на занятого абонента):", 18, 408, 282, 14, kStyleTextLeft, ResizeRule::MoveDown},
    {1038, ControlKind::PushButton, "?", 209, 360, 14, 14, kStyleNone, ResizeRule::MoveDown},
    {1039, ControlKind::PushButton, "-", 231, 360, 14, 14, kStyleNone, ResizeRule::MoveDown},
    {1050, ControlKind::PushButton, "E", 253, 360, 14, 14, kStyleNone, ResizeRule::MoveDown},
    {1051, ControlKind::PushButton, "V", 275, 360, 14, 14, kStyleNone, ResizeRule::MoveDown},
    {1046, ControlKind::GroupBox, "Настройки:", 446, 6, 227, 126, kStyleRaisedFrame, ResizeRule::MoveRight},
    {1031, ControlKind::StaticText, "IP адрес сервера Orvex:", 456, 22, 102, 12, kStyleVCenter, ResizeRule::MoveRight},
    {1047, ControlKind::StaticText, "Пароль к аудио записям:", 456, 45, 102, 12, kStyleVCenter, ResizeRule::MoveRight},
    {1041, ControlKind::GroupBox, "Фильтр, накладываемый на историю вызовов:", 7, 342, 305, 84, kStyleRaisedFrame, ResizeRule::MoveDown},
    {1022, ControlKind::StaticText, "по", 174, 138, 8, 15, kStyleVCenter, ResizeRule::Fixed},
    {1045, ControlKind::StaticText, "Направление вызова:", 18, 392, 75, 14, kStyleVCenter, ResizeRule::MoveDown},
    {1043, ControlKind::StaticText, "Номер/имя абонента:", 18, 360, 75, 14, kStyleVCenter, ResizeRule::MoveDown},
    {1044, ControlKind::StaticText, "Тип фильтра номера:", 18, 376, 74, 14, kStyleVCenter, ResizeRule::MoveDown},
    {1016, ControlKind::StaticText, "Состояние:", 456, 140, 204, 8, kStyleVCenter, ResizeRule::MoveRight},
    {1019, ControlKind::ListView, "", 6, 23, 420, 94, kStyleRaisedFrame | kStyleSingleSel | kStyleBorder, ResizeRule::Fixed},
    {1020, ControlKind::StaticText, "Вызовы, происходящие в данный момент:", 7, 11, 153, 8, kStyleNone, ResizeRule::Fixed},
    {1021, ControlKind::StaticText, "История вызовов за период с", 6, 138, 108, 15, kStyleVCenter, ResizeRule::Fixed},
    {1023, ControlKind::StaticText, "--->", 244, 138, 12, 15, kStyleVCenter, ResizeRule::Fixed},
    {1042, ControlKind::GroupBox, "О программе:", 367, 342, 306, 84, kStyleRaisedFrame, ResizeRule::MoveRightDown},
    {1024, ControlKind::StaticText, "", 425, 368, 189, 11, kStyleNone, ResizeRule::MoveRightDown},
    {1032, ControlKind::StaticText, "", 425, 384, 189, 11, kStyleNone, ResizeRule::MoveRightDown},
    {1033, ControlKind::StaticText, "", 425, 400, 189, 11, kStyleNone, ResizeRule::MoveRightDown},
    {1029, ControlKind::StaticText, "Имя:", 226, 223, 25, 14, kStyleHidden | kStyleVCenter, ResizeRule::Fixed},
    {1030, ControlKind::StaticText, "Пароль:", 226, 247, 28, 14, kStyleHidden | kStyleVCenter, ResizeRule::Fixed},
    {1034, ControlKind::ProgressBar, "", 7, 309, 666, 14, kStyleHidden | kStyleBorder, ResizeRule::MoveDown},
    {1040, ControlKind::StaticText, "Время:", 210, 376, 26, 14, kStyleVCenter, ResizeRule::MoveDown},
    {1049, ControlKind::StaticText, "-", 267, 376, 8, 14, kStyleVCenter, ResizeRule::MoveDown},
    {1037, ControlKind::StaticText, "Всего:", 333, 140, 107, 8, kStyleVCenter, ResizeRule::Fixed},
};

// Finds the table entry for a control id by scanning all 50 entries in order. The ids in the table
// are all different, so the first match is the only one.
const ControlSpec* FindControl(int id) {
    for (const auto& c : kControlTable) {
        // The pointer refers into the static table, so it stays valid for the whole run of the
        // program and must not be freed.
        if (c.id == id) return &c;
    }
    // An id that is not in the table gives `nullptr`, and callers must check for it before using
    // the result.
    return nullptr;
}
