/*
 * Stands in for a desktop window in memory. Each control identifier maps to a Control record made
 * on first use, and setters store into it for getters to read back. All of this runs at once on
 * the calling thread under one m_lock. Message boxes and Save dialogs are logged, and their
 * answers come from queues the test fills with QueueYesNo and QueueSavePath. When a queue is
 * empty, defaultYesNo answers message boxes and Save dialogs are cancelled. Inspection methods
 * return copies, and SelectRow stands in for the user picking a row.
 */
#include "platform/headless/HeadlessWindow.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// Copies up to maxChars characters and then a NUL: "abcdef" with maxChars 4 gives "abcd" and
// returns 4. A null buf or a negative maxChars writes nothing and returns 0.
int CopyOut(const std::string& s, char* buf, int maxChars) {
    if (!buf || maxChars < 0) return 0;
    int n = std::min(static_cast<int>(s.size()), maxChars);
    std::memcpy(buf, s.data(), static_cast<size_t>(n));
    buf[n] = 0;
    return n;
}

// A null pointer is stored as empty text.
std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

CHeadlessWindow::CHeadlessWindow() = default;

// The caller holds m_lock. An identifier never seen before gets a default record, so a getter on
// an unknown id creates one and returns its defaults.
CHeadlessWindow::Control& CHeadlessWindow::C(int id) {
    auto it = m_controls.find(id);
    if (it == m_controls.end()) {
        Control c;
        // Date pickers start at today, as on a real desktop.
        std::time_t now = std::time(nullptr);
        std::tm local{};
#ifdef _WIN32
        localtime_s(&local, &now);
#else
        localtime_r(&now, &local);
#endif
        // tm_year counts from 1900 and tm_mon from 0, so both are shifted to a calendar year and a
        // month of 1..12.
        c.year = local.tm_year + 1900;
        c.month = local.tm_mon + 1;
        c.day = local.tm_mday;
        it = m_controls.emplace(id, std::move(c)).first;
    }
    return it->second;
}

void CHeadlessWindow::SetText(int id, const char* text) {
    std::lock_guard<std::mutex> l(m_lock);
    C(id).text = Str(text);
}

int CHeadlessWindow::GetText(int id, char* buf, int maxChars) {
    std::lock_guard<std::mutex> l(m_lock);
    return CopyOut(C(id).text, buf, maxChars);
}

void CHeadlessWindow::SetCheck(int id, bool checked) {
    std::lock_guard<std::mutex> l(m_lock);
    C(id).checked = checked;
}

bool CHeadlessWindow::GetCheck(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    return C(id).checked;
}

void CHeadlessWindow::AddComboItem(int id, const char* text) {
    std::lock_guard<std::mutex> l(m_lock);
    C(id).comboItems.push_back(Str(text));
}

void CHeadlessWindow::InsertComboItem(int id, int pos, const char* text) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& items = C(id).comboItems;
    // A negative pos appends, and a pos past the end is clamped to it: with 3 items, pos 7 inserts
    // at 3.
    size_t at = pos < 0 ? items.size() : std::min(static_cast<size_t>(pos), items.size());
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), Str(text));
}

void CHeadlessWindow::SetComboSel(int id, int index) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& c = C(id);
    // An index out of range clears the selection to -1 instead of keeping the old one.
    c.comboSel = (index >= 0 && index < static_cast<int>(c.comboItems.size())) ? index : -1;
}

int CHeadlessWindow::GetComboSel(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    return C(id).comboSel;
}

void CHeadlessWindow::SetListFullRowSelect(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    C(id).fullRowSelect = true;
}

void CHeadlessWindow::SetListColors(int id, uint32_t rgbBackground) {
    std::lock_guard<std::mutex> l(m_lock);
    C(id).background = rgbBackground;
}

void CHeadlessWindow::InsertColumn(int id, int col, const char* caption, int widthPx) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& cols = C(id).columns;
    size_t at = col < 0 ? cols.size() : std::min(static_cast<size_t>(col), cols.size());
    // Columns hold caption and width and are placed with the same clamping as combo items.
    cols.insert(cols.begin() + static_cast<std::ptrdiff_t>(at), {Str(caption), widthPx});
}

void CHeadlessWindow::DeleteAllRows(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& c = C(id);
    c.rows.clear();
    // The selection goes with the rows, so GetSelectedRow gives -1 afterwards.
    c.selectedRow = -1;
}

int CHeadlessWindow::InsertRow(int id, int row, const char* firstCell) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& c = C(id);
    // A negative row, or one past the end, appends: with 2 rows, row 5 becomes row 2.
    int at = (row < 0 || row > static_cast<int>(c.rows.size())) ? static_cast<int>(c.rows.size()) : row;
    c.rows.insert(c.rows.begin() + at, std::vector<std::string>{Str(firstCell)});
    // Keeps the same row selected: if row 1 is selected and a row is inserted at 0, the selection
    // becomes 2.
    if (c.selectedRow >= at) ++c.selectedRow;
    return at;
}

void CHeadlessWindow::SetCell(int id, int row, int col, const char* text) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& c = C(id);
    // A row out of range or a negative column is ignored without notice.
    if (row < 0 || row >= static_cast<int>(c.rows.size()) || col < 0) return;
    auto& cells = c.rows[static_cast<size_t>(row)];
    // Grows the row with empty cells: setting column 3 of a one-cell row leaves cells 1 and 2
    // empty.
    if (cells.size() <= static_cast<size_t>(col)) cells.resize(static_cast<size_t>(col) + 1);
    cells[static_cast<size_t>(col)] = Str(text);
}

int CHeadlessWindow::GetCellText(int id, int row, int col, char* buf, int maxChars) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& c = C(id);
    if (row < 0 || row >= static_cast<int>(c.rows.size()) || col < 0 ||
        static_cast<size_t>(col) >= c.rows[static_cast<size_t>(row)].size()) {
        // A missing cell reads as empty text: 0 is returned and buf gets a NUL.
        return CopyOut(std::string(), buf, maxChars);
    }
    return CopyOut(c.rows[static_cast<size_t>(row)][static_cast<size_t>(col)], buf, maxChars);
}

int CHeadlessWindow::GetRowCount(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    return static_cast<int>(C(id).rows.size());
}

int CHeadlessWindow::GetSelectedRow(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    return C(id).selectedRow;
}

void CHeadlessWindow::GetDate(int id, int* year, int* month, int* day) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& c = C(id);
    *year = c.year;
    *month = c.month;
    *day = c.day;
}

void CHeadlessWindow::SetDate(int id, int year, int month, int day) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& c = C(id);
    c.year = year;
    c.month = month;
    c.day = day;
}

void CHeadlessWindow::SetProgressRange(int id, int low, int high) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& c = C(id);
    c.progressLow = low;
    c.progressHigh = high;
}

void CHeadlessWindow::SetProgressPos(int id, int pos) {
    std::lock_guard<std::mutex> l(m_lock);
    C(id).progressPos = pos;
}

void CHeadlessWindow::ShowControl(int id, bool show) {
    std::lock_guard<std::mutex> l(m_lock);
    C(id).visible = show;
}

bool CHeadlessWindow::IsControlVisible(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    return C(id).visible;
}

WinRect CHeadlessWindow::GetControlRect(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    return C(id).rect;
}

void CHeadlessWindow::SetControlRect(int id, const WinRect& r) {
    std::lock_guard<std::mutex> l(m_lock);
    C(id).rect = r;
}

void CHeadlessWindow::SetTitle(const char* title) {
    std::lock_guard<std::mutex> l(m_lock);
    m_title = Str(title);
}

void CHeadlessWindow::SetIcon() {}
void CHeadlessWindow::Repaint() {}

MsgBoxAnswer CHeadlessWindow::ShowMessageBox(const char* text, MsgBoxKind kind) {
    MsgBoxAnswer answer = MsgBoxAnswer::Ok;
    // Copied under the lock and called after it is released, so the hook can call back into the
    // window.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_messages.push_back({Str(text), kind});
        // Ok boxes always answer Ok. YesNo boxes take queued answers in order, then defaultYesNo.
        if (kind == MsgBoxKind::YesNo) {
            if (!m_yesNo.empty()) {
                answer = m_yesNo.front();
                m_yesNo.pop_front();
            } else {
                answer = defaultYesNo;
            }
        }
        hook = onMessageBox;
    }
    if (hook) hook(Str(text));
    return answer;
}

bool CHeadlessWindow::SaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) {
    std::lock_guard<std::mutex> l(m_lock);
    m_saveDialogs.push_back(spec);
    std::string chosen;
    if (!m_savePaths.empty()) {
        chosen = m_savePaths.front();
        m_savePaths.pop_front();
    }
    // An empty queue, an empty path or a path longer than maxChars counts as a cancel: a
    // 10-character path with maxChars 8 gives false and "".
    if (chosen.empty() || static_cast<int>(chosen.size()) > maxChars) {
        if (path && maxChars >= 0) path[0] = 0;
        return false;
    }
    CopyOut(chosen, path, maxChars);
    return true;
}

bool CHeadlessWindow::CopyToClipboard(const char* text) {
    std::lock_guard<std::mutex> l(m_lock);
    // clipboardAvailable lets a test act out a clipboard that cannot be had.
    if (!clipboardAvailable) return false;
    m_clipboard = Str(text);
    return true;
}

void CHeadlessWindow::ShellOpen(const char* path) {
    std::lock_guard<std::mutex> l(m_lock);
    m_shellOpened.push_back(Str(path));
}

void CHeadlessWindow::StartTimer(int timerId, int periodMs) {
    std::lock_guard<std::mutex> l(m_lock);
    // Only records the period, and a second start with the same id replaces it. OnTimer has to be
    // driven from outside.
    m_timers[timerId] = periodMs;
}

void CHeadlessWindow::EndDialog(int result) {
    std::lock_guard<std::mutex> l(m_lock);
    // Only records the result; nothing else ends here.
    m_endResult = result;
}

void CHeadlessWindow::QueueYesNo(MsgBoxAnswer answer) {
    std::lock_guard<std::mutex> l(m_lock);
    m_yesNo.push_back(answer);
}

void CHeadlessWindow::QueueSavePath(const std::string& path) {
    std::lock_guard<std::mutex> l(m_lock);
    m_savePaths.push_back(path);
}

CHeadlessWindow::Control CHeadlessWindow::Get(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    // Returns a copy, and creates a default record for an unknown id.
    return C(id);
}

std::vector<CHeadlessWindow::MessageRecord> CHeadlessWindow::Messages() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_messages;
}

std::vector<SaveDialogSpec> CHeadlessWindow::SaveDialogs() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_saveDialogs;
}

std::vector<std::string> CHeadlessWindow::ShellOpened() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_shellOpened;
}

std::string CHeadlessWindow::Clipboard() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_clipboard;
}

std::string CHeadlessWindow::Title() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_title;
}

int CHeadlessWindow::EndResult() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_endResult;
}

int CHeadlessWindow::TimerPeriod(int timerId) {
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_timers.find(timerId);
    // 0 for a timer never started.
    return it == m_timers.end() ? 0 : it->second;
}

// Clears only the logs; controls, clipboard, title and queued answers stay.
void CHeadlessWindow::ClearLog() {
    std::lock_guard<std::mutex> l(m_lock);
    m_messages.clear();
    m_saveDialogs.clear();
    m_shellOpened.clear();
}

void CHeadlessWindow::SelectRow(int id, int row) {
    std::lock_guard<std::mutex> l(m_lock);
    auto& c = C(id);
    // A row out of range clears the selection to -1.
    c.selectedRow = (row >= 0 && row < static_cast<int>(c.rows.size())) ? row : -1;
}
