/*
 * Turns a folder of map files into grid rows. isCancelledFolderPick and folderOfPick reduce an
 * open-dialog result to a folder, listMapFiles picks the .img and .typ names in it, and
 * rowsForFolder builds one row per name. The folder must end in "/", because every path here is
 * the folder and the name joined with nothing between them.
 */
#include "kelvane/maplist/folder_load.h"

#include <QDir>
#include <QDirIterator>

#include "kelvane/maplist/map_files.h"

namespace {

bool hasMapExtension(const QString& name)
{
    return name.endsWith(QStringLiteral(".img"), Qt::CaseInsensitive) ||
           name.endsWith(QStringLiteral(".typ"), Qt::CaseInsensitive);
}

constexpr qsizetype LargestSortedList = 61;

}  // namespace

bool isCancelledFolderPick(const QString& picked)
{
    return picked.isEmpty() || picked == QStringLiteral("*.img") || picked == QStringLiteral("*.typ");
}

QString folderOfPick(const QString& picked)
{
    // lastIndexOf gives -1 when there is no '/', so left(0) returns an empty folder;
    // "/home/u/maps/00000012.img" gives "/home/u/maps/".
    return picked.left(picked.lastIndexOf(u'/') + 1);
}

QStringList listMapFiles(const QString& folder)
{
    QStringList names;
    // Normal files only: no folders, no hidden files; in the order the file system gives.
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        QString name = it.fileName();
        if (hasMapExtension(name))
            names.append(name);
    }
    // A single name needs no sort; lists of 62 or more names keep the order the listing gave.
    if (names.size() >= 2 && names.size() <= LargestSortedList)
        QuickSortStringsStart(names, 0, names.size() - 1);
    return names;
}

void QuickSortStringsStart(QStringList& list, qsizetype first, qsizetype last)
{
    for (qsizetype i = first + 1; i <= last; ++i) {
        QString item = list[i];
        qsizetype j = i;
        // The strict greater-than stops at an equal name, so "a" listed before "A" stays before
        // it.
        while (j > first && list[j - 1].compare(item, Qt::CaseInsensitive) > 0) {
            list[j] = list[j - 1];
            --j;
        }
        list[j] = item;
    }
}

QList<MapRow> rowsForFolder(const QString& folder, const QStringList& names)
{
    QList<MapRow> rows;
    rows.reserve(names.size());
    for (const QString& name : names) {
        MapRow row;
        row.file = name;
        row.folder = folder;
        const QString path = folder + name;
        // Only .img files get a map name from their header; .typ rows keep an empty one.
        if (name.endsWith(QStringLiteral(".img"), Qt::CaseInsensitive))
            row.mapName = ExtractName(path);
        // A negative length from fileLength is shown as "0".
        row.bytes = QString::number(std::max<qint64>(fileLength(path), 0));
        rows.append(std::move(row));
    }
    return rows;
}
