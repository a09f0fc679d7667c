#pragma once
// Adding a folder of IMG and TYP files to the grid.

#include <QList>
#include <QString>
#include <QStringList>

#include "kelvane/maplist/map_row.h"

// True when the open dialog gave nothing to load: empty, or only the name patterns.
bool isCancelledFolderPick(const QString& picked);
// The folder of the picked file, up to and including its last "/".
QString folderOfPick(const QString& picked);
// The ".img" and ".typ" names (any letter case) among the folder's normal files, in
// listing order; sorted without regard to case when there are 2 to 61 of them.
QStringList listMapFiles(const QString& folder);
// Insertion sort of list[first..last] without regard to case; equal names keep their order.
void QuickSortStringsStart(QStringList& list, qsizetype first, qsizetype last);
// One Unticked row per name, with map name and length read from the file.
QList<MapRow> rowsForFolder(const QString& folder, const QStringList& names);
