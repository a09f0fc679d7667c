#pragma once
// Finding maps by a piece of their file name or map name.

#include <QString>

class MapGrid;

// Kept between searches; only the search window sets them.
struct SearchSettings {
    QString text;
    bool fileColumn = false;
    bool mapColumn = false;
    bool tickResults = false;
};

inline const QString NothingFoundText = QStringLiteral("Nothing Found      ");

// Clears the highlights row by row, highlights every File and Map Name cell that contains
// the text (letter case aside) in the columns asked for, and ticks matching Unticked rows
// when asked. Returns whether any cell matched. An empty text searches nothing.
bool runSearch(MapGrid& grid, const SearchSettings& settings);
