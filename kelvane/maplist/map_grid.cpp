#include "kelvane/maplist/map_grid.h"

#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "kelvane/maplist/map_files.h"

MapGrid::MapGrid()
{
    resetLayout();
}

void MapGrid::resetColumns()
{
    headers_[FileColumn] = QStringLiteral("File");
    headers_[FolderColumn] = QStringLiteral("Folder");
    headers_[MapNameColumn] = QStringLiteral("Map Name");
    headers_[BytesColumn] = QStringLiteral("Bytes");
    widths_ = {250, 1300, 3607, WideMapNameTwips, 1020};
}

void MapGrid::resetLayout()
{
    headers_[TickColumn].clear();
    resetColumns();
}

void MapGrid::appendRow(MapRow row)
{
    appendRows({std::move(row)});
}

void MapGrid::appendRows(QList<MapRow> rows)
{
    for (MapRow& row : rows) {
        row.id = nextId_++;
        row.tickText = QStringLiteral("  ");
        if (row.tick == TickState::Ticked)
            row.tick = TickState::Unticked;  // rows always arrive unticked
        rows_.append(std::move(row));
    }
    widths_[TickColumn] = 250;
    widths_[FileColumn] = 1300;
    loadedMapCount_ += int(rows.size());
    if (loadedMapCount_ > RowsBeforeScrollBar)
        widths_[MapNameColumn] = NarrowMapNameTwips;
}

void MapGrid::clear()
{
    rows_.clear();
    selected_.clear();
    selectedBytes_ = 0;
    loadedMapCount_ = 0;
    resetColumns();
}

qint64 MapGrid::bytesOf(const MapRow& row)
{
    bool ok = false;
    double value = QLocale::c().toDouble(row.bytes.trimmed(), &ok);
    return ok && std::isfinite(value) && std::fabs(value) < 9e15 ? qint64(std::llround(value)) : 0;
}

void MapGrid::tick(MapRow& row)
{
    row.tick = TickState::Ticked;
    row.tickText = QStringLiteral(" ");
    QString path = row.fullPath();
    selected_.append(Entry{row.id, GetShortFileName(path), std::move(path)});
    selectedBytes_ += bytesOf(row);
}

void MapGrid::selectAll()
{
    selected_.clear();
    selectedBytes_ = 0;
    for (MapRow& row : rows_)
        if (row.tick != TickState::Missing)
            tick(row);
}

void MapGrid::selectNone()
{
    for (MapRow& row : rows_) {
        if (row.tick != TickState::Missing)
            row.tick = TickState::Unticked;
        row.tickText = QStringLiteral("  ");
    }
    selected_.clear();
    selectedBytes_ = 0;
}

bool MapGrid::toggleRow(int index)
{
    MapRow& row = rows_[index];
    if (row.tick == TickState::Missing)
        return false;
    if (row.tick == TickState::Unticked) {
        tick(row);
        return true;
    }
    row.tick = TickState::Unticked;
    row.tickText = QStringLiteral("  ");
    auto it = std::find_if(selected_.begin(), selected_.end(), [&](const Entry& e) { return e.rowId == row.id; });
    if (it != selected_.end())
        selected_.erase(it);
    selectedBytes_ -= bytesOf(row);
    return true;
}

bool MapGrid::untickRow(int index)
{
    return rows_[index].tick == TickState::Ticked && toggleRow(index);
}

int MapGrid::setTicked(const QList<int>& indexes, bool tick)
{
    int changed = 0;
    if (tick) {
        selected_.reserve(selected_.size() + indexes.size());
        for (int i : indexes)
            changed += i >= 0 && i < rowCount() && tickRow(i);
        return changed;
    }
    QSet<quint64> gone;
    for (int i : indexes) {
        if (i < 0 || i >= rowCount() || rows_[i].tick != TickState::Ticked)
            continue;
        MapRow& row = rows_[i];
        row.tick = TickState::Unticked;
        row.tickText = QStringLiteral("  ");
        selectedBytes_ -= bytesOf(row);
        gone.insert(row.id);
        ++changed;
    }
    if (changed)
        selected_.removeIf([&](const Entry& e) { return gone.contains(e.rowId); });
    return changed;
}

bool MapGrid::tickRow(int index)
{
    if (rows_[index].tick != TickState::Unticked)
        return false;
    tick(rows_[index]);
    return true;
}

QString MapGrid::cellText(const MapRow& row, int column)
{
    switch (column) {
    case MapGrid::TickColumn:
        return row.tickText;
    case MapGrid::FileColumn:
        return row.file;
    case MapGrid::FolderColumn:
        return row.folder;
    case MapGrid::MapNameColumn:
        return row.mapName;
    default:
        return row.bytes;
    }
}

namespace {

// A cell's text as a number, if it reads as one. "NaN" and "inf" (which a map name can
// be) read as text: a NaN key would break the sort's ordering.
bool numberOf(const QString& text, double& value)
{
    const QString t = text.trimmed();
    bool ok = false;
    value = QLocale::c().toDouble(t, &ok);
    return ok && !t.isEmpty() && std::isfinite(value);
}

// Numbers compare as numbers and come before texts; texts compare without regard to
// letter case. Equal keys keep their order.
struct CellLess {
    int column;
    bool operator()(const MapRow& a, const MapRow& b) const
    {
        QString ta = MapGrid::cellText(a, column), tb = MapGrid::cellText(b, column);
        double da = 0, db = 0;
        const bool na = numberOf(ta, da), nb = numberOf(tb, db);
        if (na && nb)
            return da < db;
        if (na != nb)
            return na;
        return ta.compare(tb, Qt::CaseInsensitive) < 0;
    }
};

}  // namespace

void MapGrid::sortByColumn(int column)
{
    if (column < 0 || column >= ColumnCount)
        return;
    sortOrder_ = (column == sortColumn_ && sortOrder_ == 1) ? 2 : 1;
    CellLess less{column};
    if (sortOrder_ == 1)
        std::stable_sort(rows_.begin(), rows_.end(), less);
    else
        std::stable_sort(rows_.begin(), rows_.end(), [&](const MapRow& a, const MapRow& b) { return less(b, a); });
    if (sortColumn_ >= 0 && (headers_[sortColumn_].startsWith(u'<') || headers_[sortColumn_].startsWith(u'>')))
        headers_[sortColumn_].remove(0, 2);
    sortColumn_ = column;
    headers_[column].prepend(sortOrder_ == 1 ? QStringLiteral("> ") : QStringLiteral("< "));
}

void MapGrid::setHighlight(int index, int column, bool on)
{
    if (column == FileColumn)
        rows_[index].fileHighlighted = on;
    if (column == MapNameColumn)
        rows_[index].mapNameHighlighted = on;
}

QString MapGrid::fileArgs() const
{
    QString out;
    for (const Entry& e : selected_)
        out += e.shortPath + u' ';
    return out;
}

QString MapGrid::selectedPaths() const
{
    QString out;
    for (const Entry& e : selected_)
        out += e.fullPath + u'|';
    return out;
}

QStringList MapGrid::selectedShortPaths() const
{
    QStringList out;
    for (const Entry& e : selected_)
        out.append(e.shortPath);
    return out;
}

QStringList MapGrid::selectedFullPaths() const
{
    QStringList out;
    for (const Entry& e : selected_)
        out.append(e.fullPath);
    return out;
}

QString MapGrid::countLabelText() const
{
    if (selectedCount() == 1)
        return QStringLiteral("1 Map Selected");
    return QString::number(selectedCount()) + QStringLiteral(" Maps Selected");
}

QString MapGrid::sizeLabelText() const
{
    return QStringLiteral("Total Bytes: %1 (%2MB)")
        .arg(selectedBytes_)
        .arg(QString::number(double(selectedBytes_) / 1048576.0, 'f', 1));
}
