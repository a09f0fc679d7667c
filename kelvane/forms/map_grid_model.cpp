#include "kelvane/forms/map_grid_model.h"

#include <QColor>
#include <algorithm>

const QColor MapGridModel::HighlightColour(255, 255, 0);
const QColor MapGridModel::OnReceiverColour(200, 235, 205);

MapGridModel::MapGridModel(MapGrid& grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid) {}

int MapGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : grid_.rowCount();
}

int MapGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : MapGrid::ColumnCount;
}

QVariant MapGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= grid_.rowCount())
        return {};
    const MapRow& row = grid_.row(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole: {
        QString shown = MapGrid::cellText(row, column);
        if (column == MapGrid::MapNameColumn)
            shown.replace(QChar(0), u' ');  // header fields are padded with zero bytes
        return shown;
    }
    case Qt::TextAlignmentRole:
        if (column == MapGrid::BytesColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        if ((column == MapGrid::FileColumn && row.fileHighlighted) ||
            (column == MapGrid::MapNameColumn && row.mapNameHighlighted))
            return HighlightColour;
        if (column == MapGrid::MapNameColumn && onReceiver_.contains(row.fullPath()))
            return OnReceiverColour;
        return {};
    case Qt::UserRole:
        return int(row.tick);
    // For assistive tools, which cannot see the pictures: the tick cell is a check box.
    case Qt::CheckStateRole:
        if (column == MapGrid::TickColumn)
            return row.tick == TickState::Ticked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::AccessibleTextRole:
        if (column == MapGrid::MapNameColumn)
            return data(index, Qt::DisplayRole).toString().trimmed() +  // header padding
                   (onReceiver_.contains(row.fullPath()) ? QStringLiteral(" (on the receiver)") : QString());
        if (column != MapGrid::TickColumn)
            return {};
        switch (row.tick) {
        case TickState::Ticked:
            return QStringLiteral("ticked");
        case TickState::Unticked:
            return QStringLiteral("not ticked");
        case TickState::Missing:
            return QStringLiteral("missing");
        }
        return {};
    case Qt::AccessibleDescriptionRole:
        if (column == MapGrid::FileColumn && row.tick == TickState::Missing)
            return QStringLiteral("missing");
        return {};
    // The whole text of cells that may be too narrow for it.
    case Qt::ToolTipRole:
        if (column == MapGrid::FileColumn)
            return row.file;
        if (column == MapGrid::FolderColumn && !row.folder.isEmpty())
            return row.folder;
        if (column == MapGrid::MapNameColumn && onReceiver_.contains(row.fullPath()))
            return QStringLiteral("Already on the receiver (same map ID)");
        return {};
    default:
        return {};
    }
}

void MapGridModel::setOnReceiver(const QSet<QString>& paths)
{
    if (paths == onReceiver_)
        return;
    onReceiver_ = paths;
    if (grid_.rowCount() > 0)
        emit dataChanged(index(0, MapGrid::MapNameColumn), index(grid_.rowCount() - 1, MapGrid::MapNameColumn));
}

bool MapGridModel::onReceiver(int row) const
{
    return row >= 0 && row < grid_.rowCount() && onReceiver_.contains(grid_.row(row).fullPath());
}

Qt::ItemFlags MapGridModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == MapGrid::TickColumn && index.row() < grid_.rowCount() &&
        grid_.row(index.row()).tick != TickState::Missing)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant MapGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= MapGrid::ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return grid_.headerText(section);
    if (role == Qt::AccessibleTextRole && section == MapGrid::TickColumn)
        return QStringLiteral("Tick");
    // The tick column's header has no caption to show that it sorts, as the others do.
    if (role == Qt::AccessibleDescriptionRole && section == MapGrid::TickColumn)
        return QStringLiteral("Sorts the ticked maps to the top; again to the bottom");
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void MapGridModel::allChanged()
{
    if (grid_.rowCount() > 0)
        emit dataChanged(index(0, 0), index(grid_.rowCount() - 1, MapGrid::ColumnCount - 1));
    emit headerDataChanged(Qt::Horizontal, 0, MapGrid::ColumnCount - 1);
}

void MapGridModel::appendRows(QList<MapRow> rows)
{
    if (rows.isEmpty()) {
        grid_.appendRows({});
        return;
    }
    beginInsertRows(QModelIndex(), grid_.rowCount(), grid_.rowCount() + int(rows.size()) - 1);
    grid_.appendRows(std::move(rows));
    endInsertRows();
}

void MapGridModel::clear()
{
    beginResetModel();
    grid_.clear();
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, MapGrid::ColumnCount - 1);
}

void MapGridModel::selectAll()
{
    grid_.selectAll();
    allChanged();
}

void MapGridModel::selectNone()
{
    grid_.selectNone();
    allChanged();
}

int MapGridModel::setTicked(const QList<int>& rows, bool tick)
{
    int first = rowCount(), last = -1;
    for (int r : rows)
        if (r >= 0 && r < grid_.rowCount()) {
            first = std::min(first, r);
            last = std::max(last, r);
        }
    const int changed = grid_.setTicked(rows, tick);
    // One signal for the lot: a box over thousands of tiles repaints once.
    if (changed)
        emit dataChanged(index(first, 0), index(last, MapGrid::ColumnCount - 1));
    return changed;
}

bool MapGridModel::toggleRow(int index)
{
    bool toggled = grid_.toggleRow(index);
    if (toggled)
        emit dataChanged(this->index(index, 0), this->index(index, MapGrid::ColumnCount - 1));
    return toggled;
}

void MapGridModel::sortByColumn(int column)
{
    emit layoutAboutToBeChanged();
    grid_.sortByColumn(column);
    emit layoutChanged();
    allChanged();
}

bool MapGridModel::search(const SearchSettings& settings)
{
    bool found = runSearch(grid_, settings);
    allChanged();
    return found;
}
