#pragma once

#include <QString>

enum class TickState { Unticked, Ticked, Missing };

// One map file of the grid.
struct MapRow {
    TickState tick = TickState::Unticked;
    // "  " for Unticked and Missing rows, " " for Ticked ones, so a sort on the tick
    // column groups ticked rows together.
    QString tickText = QStringLiteral("  ");
    QString file;
    QString folder;  // ends in "/" (or in "\" for a Windows folder that has no host path); may be empty
    QString mapName;
    QString bytes;  // decimal text; "0" for Missing rows
    // Search highlights of the File and Map Name cells.
    bool fileHighlighted = false;
    bool mapNameHighlighted = false;
    quint64 id = 0;  // given by MapGrid; tells rows apart when they name the same file

    QString fullPath() const { return folder + file; }
    static MapRow missing(const QString& folder, const QString& file)
    {
        MapRow row;
        row.tick = TickState::Missing;
        row.folder = folder;
        row.file = file;
        row.bytes = QStringLiteral("0");
        return row;
    }
};
