/*
 * Clears and then sets the search highlights on each row's File and Map Name cells, and ticks
 * matching rows through MapGrid::tickRow when asked.
 */
#include "kelvane/maplist/map_search.h"

#include "kelvane/maplist/map_grid.h"

bool runSearch(MapGrid& grid, const SearchSettings& settings)
{
    if (settings.text.isEmpty())
        return false;
    const QString needle = settings.text.toLower();
    bool found = false;
    for (int i = 0; i < grid.rowCount(); ++i) {
        struct Cell {
            int column;
            bool searched;
        };
        for (Cell cell :
             {Cell{MapGrid::FileColumn, settings.fileColumn}, Cell{MapGrid::MapNameColumn, settings.mapColumn}}) {
            // The highlight is cleared before the test, so a column not searched this time also
            // loses an earlier highlight.
            grid.setHighlight(i, cell.column, false);
            const MapRow& row = grid.row(i);
            const QString& text = cell.column == MapGrid::FileColumn ? row.file : row.mapName;
            if (!cell.searched || !text.toLower().contains(needle))
                continue;
            grid.setHighlight(i, cell.column, true);
            found = true;
            // tickRow refuses Ticked and Missing rows, so a row that matches in both columns ticks
            // once, and a Missing row is only highlighted.
            if (settings.tickResults)
                grid.tickRow(i);
        }
    }
    return found;
}
