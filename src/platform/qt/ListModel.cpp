/*
 * Keeps a flat table of Windows-1251 strings for a report-style list and converts a cell to
 * Unicode only when a view asks for its text or tooltip. Views attached to this model stay in step
 * because every change to the table is either wrapped in the matching begin/end pair or followed
 * by dataChanged on the cells it touched. Two display states lie over the table: a stale flag
 * greys every cell, and a marked key makes the row whose first cell equals it bold, with an icon
 * in column 0. Cell is the single read path, and it returns an empty string for any position that
 * holds no text.
 */
#include "platform/qt/ListModel.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>

#include "platform/qt/QtText.h"

namespace {
// Cell returns a reference, so positions outside the table need a string that outlives every
// caller.
const std::string kEmpty;
}

CListModel::CListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a request for children, and this table is flat, so it gets 0.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant CListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes from another model or outside the current row and column counts.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return FromCp1251(Cell(index.row(), index.column()).c_str());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::ForegroundRole:
        // The disabled text colour from the application palette; an empty variant lets the view
        // use its normal colour.
        if (m_stale) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
    case Qt::FontRole:
        if (IsMarked(index.row())) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::DecorationRole:
        if (index.column() == 0 && IsMarked(index.row())) {
            return QApplication::style()->standardIcon(QStyle::SP_MediaVolume);
        }
        return {};
    default:
        return {};
    }
}

// Without the empty check, a marked key of "" would mark every row whose first cell is empty.
bool CListModel::IsMarked(int row) const { return !m_markedKey.empty() && Cell(row, 0) == m_markedKey; }

// Linear scan from the top. A row with fewer cells than col reads as empty there, so an empty text
// matches it.
int CListModel::FindRow(int col, const std::string& text) const {
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (Cell(static_cast<int>(r), col) == text) return static_cast<int>(r);
    }
    return -1;
}

void CListModel::SetStale(bool stale) {
    // An unchanged flag emits nothing.
    if (stale == m_stale) return;
    m_stale = stale;
    if (!m_rows.empty()) {
        // One range covers the whole table, and only the foreground role is reported, so views
        // repaint colours without refetching text.
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::ForegroundRole});
    }
}

void CListModel::SetMarkedKey(const std::string& key) {
    if (key == m_markedKey) return;
    // Both the old and the new marked rows are looked up so the old row loses its bold and icon
    // and the new one gains them. A key found in no row gives -1 and is skipped.
    const int before = m_markedKey.empty() ? -1 : FindRow(0, m_markedKey);
    m_markedKey = key;
    const int after = m_markedKey.empty() ? -1 : FindRow(0, m_markedKey);
    for (int row : {before, after}) {
        if (row >= 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::FontRole, Qt::DecorationRole});
    }
}

QVariant CListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and unknown sections get no data.
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(m_columns.size())) return {};
    if (role == Qt::DisplayRole) return FromCp1251(m_columns[static_cast<size_t>(section)].c_str());
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

int CListModel::InsertColumn(int col, const char* caption) {
    const int n = static_cast<int>(m_columns.size());
    // Out-of-range positions append. For example, with 3 columns, col 7 or -1 gives 3.
    const int at = (col < 0 || col > n) ? n : col;
    beginInsertColumns(QModelIndex(), at, at);
    m_columns.insert(m_columns.begin() + at, caption ? caption : "");
    // Cells right of the new column move with it.
    for (auto& cells : m_rows) {
        // Rows too short to reach the new column are left as they are; their missing cells already
        // read as empty.
        if (static_cast<int>(cells.size()) > at) cells.insert(cells.begin() + at, std::string());
    }
    endInsertColumns();
    return at;
}

void CListModel::DeleteAllRows() {
    if (m_rows.empty()) return;
    // A model reset makes every view drop its rows at once.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int CListModel::InsertRow(int row, const char* firstCell) {
    const int n = static_cast<int>(m_rows.size());
    const int at = (row < 0 || row > n) ? n : row;
    beginInsertRows(QModelIndex(), at, at);
    // A new row holds only its first cell, and a null text becomes "".
    m_rows.insert(m_rows.begin() + at, std::vector<std::string>{firstCell ? firstCell : ""});
    endInsertRows();
    return at;
}

void CListModel::SetCell(int row, int col, const char* text) {
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || col < 0 || col >= static_cast<int>(m_columns.size())) {
        return;
    }
    auto& cells = m_rows[static_cast<size_t>(row)];
    // A short row is padded with empty strings. For example, a row with 1 cell set at col 3 grows
    // to 4 cells.
    if (cells.size() <= static_cast<size_t>(col)) cells.resize(static_cast<size_t>(col) + 1);
    cells[static_cast<size_t>(col)] = text ? text : "";
    const QModelIndex i = index(row, col);
    emit dataChanged(i, i, {Qt::DisplayRole, Qt::ToolTipRole});
}

const std::string& CListModel::Cell(int row, int col) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || col < 0) return kEmpty;
    const auto& cells = m_rows[static_cast<size_t>(row)];
    return static_cast<size_t>(col) < cells.size() ? cells[static_cast<size_t>(col)] : kEmpty;
}
