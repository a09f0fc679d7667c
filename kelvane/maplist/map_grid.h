#pragma once
// The map grid's rows and the selection kept beside them: how many rows are ticked, their
// bytes, and the per-row paths the uploader command and the copy step read.
// Invariant after every operation: selectedCount() is the number of Ticked rows,
// selectedBytes() the sum of their bytes, and there is exactly one selection entry per
// Ticked row, in the order the rows were ticked.

#include <QList>
#include <QString>
#include <QStringList>
#include <array>

#include "kelvane/maplist/map_row.h"

class MapGrid {
public:
    enum Column { TickColumn = 0, FileColumn, FolderColumn, MapNameColumn, BytesColumn, ColumnCount };
    static constexpr int WideMapNameTwips = 3990;
    static constexpr int NarrowMapNameTwips = 3740;  // leaves room for the vertical scroll bar
    static constexpr int RowsBeforeScrollBar = 18;

    // A cell's text as stored (a map name keeps its header's zero padding).
    static QString cellText(const MapRow& row, int column);

    MapGrid();

    // Header texts and column widths as at start-up.
    void resetLayout();

    int rowCount() const { return int(rows_.size()); }
    const MapRow& row(int index) const { return rows_[index]; }

    void appendRow(MapRow row);
    void appendRows(QList<MapRow> rows);
    // Removes every row and empties the selection; the tick column's header text and the
    // sort state stay.
    void clear();
    void selectAll();
    void selectNone();
    // Ticks an Unticked row or unticks a Ticked one; false for a Missing row.
    bool toggleRow(int index);
    // Ticks an Unticked row; false when the row was Ticked or Missing.
    bool tickRow(int index);
    // Unticks a Ticked row; false when the row was Unticked or Missing.
    bool untickRow(int index);
    // Ticks (`tick`) each Unticked row of `indexes`, in the order given, or unticks each
    // Ticked one: as tickRow or untickRow on each, the selection entries of unticked rows
    // taken out in one pass. The number of rows changed.
    int setTicked(const QList<int>& indexes, bool tick);
    // Sorts by `column`: ascending, or descending when that column was just sorted ascending.
    void sortByColumn(int column);
    void setHighlight(int index, int column, bool on);

    QString headerText(int column) const { return headers_[column]; }
    int columnWidthTwips(int column) const { return widths_[column]; }

    int selectedCount() const { return int(selected_.size()); }
    qint64 selectedBytes() const { return selectedBytes_; }
    // Each ticked row's short path followed by one space.
    QString fileArgs() const;
    // Each ticked row's full path followed by "|".
    QString selectedPaths() const;
    // The same per row, for building an argument vector and for copying.
    QStringList selectedShortPaths() const;
    QStringList selectedFullPaths() const;
    int loadedMapCount() const { return loadedMapCount_; }
    int sortColumn() const { return sortColumn_; }
    int sortOrder() const { return sortOrder_; }

    QString countLabelText() const;
    QString sizeLabelText() const;
    static QString clearedSizeLabelText() { return QStringLiteral("Total Bytes: 0 (0MB)"); }

    static qint64 bytesOf(const MapRow& row);

private:
    struct Entry {
        quint64 rowId;
        QString shortPath;
        QString fullPath;
    };
    void tick(MapRow& row);
    void resetColumns();

    QList<MapRow> rows_;
    QList<Entry> selected_;
    qint64 selectedBytes_ = 0;
    int loadedMapCount_ = 0;
    int sortColumn_ = 0;
    int sortOrder_ = 0;
    quint64 nextId_ = 1;
    std::array<QString, ColumnCount> headers_;
    std::array<int, ColumnCount> widths_{};
};
