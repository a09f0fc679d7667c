#pragma once
// MapGrid seen by a Qt view: every change to the grid goes through here so the view
// hears of it.

#include <QAbstractTableModel>
#include <QPixmap>
#include <QSet>

#include "kelvane/maplist/map_grid.h"
#include "kelvane/maplist/map_search.h"

class MapGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit MapGridModel(MapGrid& grid, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The tick cell of a row that is not Missing is user-checkable (through MainWindow).
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    MapGrid& grid() { return grid_; }
    void appendRows(QList<MapRow> rows);
    void clear();
    void selectAll();
    void selectNone();
    bool toggleRow(int index);
    // Ticks (`tick`) or unticks each of `rows` (from 0) that is not so already; Missing
    // rows stay as they are. The number of rows changed.
    int setTicked(const QList<int>& rows, bool tick);
    void sortByColumn(int column);
    bool search(const SearchSettings& settings);

    // Marks the rows whose file holds a map the receiver has (by full path); the Map Name
    // cell shows it.
    void setOnReceiver(const QSet<QString>& paths);
    bool onReceiver(int row) const;

    static const QColor HighlightColour;
    static const QColor OnReceiverColour;

private:
    void allChanged();
    MapGrid& grid_;
    QSet<QString> onReceiver_;
};
