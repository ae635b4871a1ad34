// Set-up of the main window, the small window operations other subsystems
// use, and the layout that follows the window's size.
#include "ui/MainDlg.h"

#include <cstdio>

#include "OrvexVersion.h"
#include "audio/LivePlayback.h"
#include "platform/Platform.h"
#include "ui/ClientLink.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "shared/Settings.h"

// Code on other threads reaches the window through this pointer. It is set in `OnInitDialog` and
// cleared by the destructor.
std::atomic<CORVEXDlg*> g_pMainDlg{nullptr};

namespace {

constexpr uint32_t kListBackground = 0xE6E6E6;
// How far the history list gives way to the progress bar below it.
constexpr int kProgressGapPx = 45;
// At most this many output devices are offered in the device box.
constexpr int kMaxAudioDevices = 10;

struct ColumnSpec {
    const char* caption;
    int widthPx;
};

constexpr ColumnSpec kHistoryColumns[] = {
    {"Дата", 80}, {"Время", 80}, {"Напр.", 50}, {"Кто", 190}, {"Кому", 190},
    {"Длит.", 120}, {"Ожид.", 90}, {"Отбой", 60}, {"Код", 40}, {"Длина", 60},
};
constexpr ColumnSpec kLiveColumns[] = {
    {"Линия", 80}, {"Состояние", 80}, {"Напр.", 50}, {"Кто", 190}, {"Кому", 190},
};

constexpr const char* kDirectionItems[] = {"в обе стороны", "только входящие", "только исходящие"};
constexpr const char* kNumberColumnItems[] = {"колонка Кто или Кому", "только колонка Кому", "только колонка Кто"};

template <size_t N>
void InsertColumns(int listId, const ColumnSpec (&columns)[N]) {
    for (size_t i = 0; i < N; ++i) Win().InsertColumn(listId, static_cast<int>(i), columns[i].caption, columns[i].widthPx);
}

template <size_t N>
void FillCombo(int comboId, const char* const (&items)[N]) {
    for (const char* item : items) Win().AddComboItem(comboId, item);
    Win().SetComboSel(comboId, 0);
}

// Stops at the first device whose name cannot be read or is empty. Combo item n therefore always
// matches device number n, and a saved device index can be used directly as a selection.
void FillAudioDevices() {
    int count = Audio().DeviceCount();
    if (count > kMaxAudioDevices) count = kMaxAudioDevices;
    for (int n = 0; n < count; ++n) {
        char name[256] = {};
        if (!Audio().DeviceName(n, name, static_cast<int>(sizeof name) - 1) || name[0] == 0) break;
        Win().InsertComboItem(IDC_AUDIO_DEVICE, n, name);
    }
}

}  // namespace

CORVEXDlg::CORVEXDlg() { InstallWindowNotices(); }

// Clears the global pointer only if it still points at this dialog, so destroying any other
// instance cannot remove a live registration.
CORVEXDlg::~CORVEXDlg() {
    CORVEXDlg* self = this;
    g_pMainDlg.compare_exchange_strong(self, nullptr);
}

// `LoadSettings` must run before the saved audio device is read below, and the device box must be
// filled before that device is selected. The timer and the protocol client start last, once the
// lists, combos and settings are in place. Returns 1.
int CORVEXDlg::OnInitDialog() {
    Win().SetListFullRowSelect(IDC_HISTORY_LIST);
    Win().SetListFullRowSelect(IDC_LIVE_LIST);
    Win().SetIcon();
    g_pMainDlg.store(this);
    Win().SetText(IDC_STATUS, "Соединение устанавливается ...");
    ShowHistoryTotals(0, 0);
    HideProgress();

    Win().SetTitle("Orvex");
    Win().SetText(IDC_ADDRESS_LABEL, "IP адрес сервера Orvex:");
    Win().SetText(IDC_MAKER, "© 2009-2024 Orvex Systems");
    Win().SetText(IDC_CONTACT, "support@orvex.example");
    char version[80];
    // 7.4.34 reads 7.04.34: the minor and patch numbers two digits each.
    std::snprintf(version, sizeof version, "Система записи Orvex, версия %d.%d%d.%d%d", ORVEX_VERSION_MAJOR,
                  ORVEX_VERSION_MINOR / 10, ORVEX_VERSION_MINOR % 10, ORVEX_VERSION_PATCH / 10,
                  ORVEX_VERSION_PATCH % 10);
    Win().SetText(IDC_VERSION, version);

    CreateWorkDir();  // usually there already
    LoadSettings();

    Win().SetListColors(IDC_HISTORY_LIST, kListBackground);
    Win().SetListColors(IDC_LIVE_LIST, kListBackground);
    InsertColumns(IDC_HISTORY_LIST, kHistoryColumns);
    InsertColumns(IDC_LIVE_LIST, kLiveColumns);
    FillCombo(IDC_DIRECTION_FILTER, kDirectionItems);
    FillCombo(IDC_NUMBER_COLUMN, kNumberColumnItems);

    FillAudioDevices();
    // A negative saved device means none was chosen, so no output is opened.
    if (Settings.m_nAudioDevice >= 0) {
        Win().SetComboSel(IDC_AUDIO_DEVICE, Settings.m_nAudioDevice);
        OpenAudioOutput();
    }

    Win().SetText(IDC_TIME_FROM, "00:00");
    Win().SetText(IDC_TIME_TO, "23:59");
    Win().StartTimer(kMainTimerId, kMainTimerPeriodMs);
    CreateProtocolClient();
    return 1;
}

// ShowProgress and HideProgress also run on the receive thread. The flag is
// flipped with one atomic exchange so the list is shortened and given back
// exactly once per change, whichever thread gets there first.
void CORVEXDlg::ShowProgress(int bytes) {
    Win().ShowControl(IDC_PROGRESS, true);
    if (!m_bProgressShown.exchange(true)) {
        WinRect r = Win().GetControlRect(IDC_HISTORY_LIST);
        r.height -= kProgressGapPx;
        Win().SetControlRect(IDC_HISTORY_LIST, r);
    }
    // Range and position are both in thousands of bytes. For example, a total of 2,500,000 with
    // 1,200,000 received sets the range to 0..2500 and the position to 1200.
    Win().SetProgressRange(IDC_PROGRESS, 0, m_nProgressTotal.load() / 1000);
    Win().SetProgressPos(IDC_PROGRESS, bytes / 1000);
}

void CORVEXDlg::HideProgress() {
    Win().ShowControl(IDC_PROGRESS, false);
    if (m_bProgressShown.exchange(false)) {
        WinRect r = Win().GetControlRect(IDC_HISTORY_LIST);
        r.height += kProgressGapPx;
        Win().SetControlRect(IDC_HISTORY_LIST, r);
    }
}

void CORVEXDlg::ShowHistoryTotals(int rows, int seconds) {
    // A started minute counts as a whole one.
    int minutes = (seconds + 59) / 60;
    char text[96];
    std::snprintf(text, sizeof text, "Всего: %d строк, %d:%02d мин", rows, minutes / 60, minutes % 60);
    Win().SetText(IDC_TOTALS, text);
}

void CORVEXDlg::CopyToClipboard(const char* text) { Win().CopyToClipboard(text ? text : ""); }

// Moves every control by the change from the last accepted size. Sizes below the first one seen
// are raised to it, so the layout never shrinks past its starting arrangement. For example, with a
// first width of 1000 and a last width of 1200, a new width of 900 counts as 1000: dW is -200, and
// controls with `MoveRight` go 200 left.
void CORVEXDlg::OnSize(int sizeType, int width, int height) {
    // Minimising, or a 0×0 size, would otherwise count as shrinking to the minimum and shift the
    // controls.
    if (sizeType == kSizeMinimized || (width == 0 && height == 0)) return;
    if (m_nLastWidth == 0) {
        // The first notice comes while the window is created: it fixes the minimum.
        m_nInitialWidth = m_nLastWidth = width;
        m_nInitialHeight = m_nLastHeight = height;
        return;
    }
    int w = width > m_nInitialWidth ? width : m_nInitialWidth;
    int h = height > m_nInitialHeight ? height : m_nInitialHeight;
    int dW = w - m_nLastWidth;
    int dH = h - m_nLastHeight;
    for (const ControlSpec& c : kControlTable) {
        switch (c.resize) {
            case ResizeRule::Stretch: MoveControl(c.id, 0, 0, dW, dH); break;
            case ResizeRule::MoveRight: MoveControl(c.id, dW, 0, 0, 0); break;
            case ResizeRule::MoveDown: MoveControl(c.id, 0, dH, 0, 0); break;
            case ResizeRule::MoveRightDown: MoveControl(c.id, dW, dH, 0, 0); break;
            // Zero deltas return at once in `MoveControl`, so fixed controls are never touched.
            case ResizeRule::Fixed: MoveControl(c.id, 0, 0, 0, 0); break;
        }
    }
    m_nLastWidth = w;
    m_nLastHeight = h;
    Win().Repaint();
}

// Reads the control's current rectangle and adds the deltas to its position and size. Movement is
// therefore relative and builds up over successive size changes.
void CORVEXDlg::MoveControl(int id, int dx, int dy, int dw, int dh) {
    if (dx == 0 && dy == 0 && dw == 0 && dh == 0) return;  // nothing to place
    WinRect r = Win().GetControlRect(id);
    r.left += dx;
    r.top += dy;
    r.width += dw;
    r.height += dh;
    Win().SetControlRect(id, r);
}
