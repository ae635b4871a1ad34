// The rows of a report-view list: Windows-1251 cell texts kept as the window
// logic wrote them, turned into Unicode only when a cell is shown.
#pragma once

#include <QAbstractTableModel>

#include <string>
#include <vector>

class CListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Inserts a column at col (clamped to the column count); returns where it went.
    int InsertColumn(int col, const char* caption);
    void DeleteAllRows();
    // Inserts a row at row (clamped to the row count); returns where it went.
    int InsertRow(int row, const char* firstCell);
    // Ignored outside the rows and columns.
    void SetCell(int row, int col, const char* text);
    // The cell's Windows-1251 text; empty outside the rows and columns.
    const std::string& Cell(int row, int col) const;
    // The first row whose cell in col holds text (Windows-1251), or -1.
    int FindRow(int col, const std::string& text) const;

    // Rows that no longer describe the present (nobody logged in) are drawn greyed.
    void SetStale(bool stale);
    // The row whose first cell holds key is drawn bold with a speaker icon
    // (the line being heard); an empty key marks nothing.
    void SetMarkedKey(const std::string& key);

private:
    bool IsMarked(int row) const;

    std::vector<std::string> m_columns;             // captions, Windows-1251
    std::vector<std::vector<std::string>> m_rows;   // cells, Windows-1251; a row may be shorter than the columns
    bool m_stale = false;
    std::string m_markedKey;
};
