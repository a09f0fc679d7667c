/*
 * Checks the folder helpers on files written into temporary folders: which names listMapFiles
 * keeps and how it orders them, the rows rowsForFolder builds, the sort on its own, ExtractName,
 * FileExist and the open-dialog helpers.
 */
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kelvane/maplist/folder_load.h"
#include "kelvane/maplist/map_files.h"
#include "kelvane/maplist/testing/test_support.h"

using namespace kelvane_test;

namespace {

TEST(KelvaneFolderLoad, ListsMapFilesSortedAndReadsTheirHeaders)
{
    QTemporaryDir dir;
    const QString f = dir.path() + "/";
    writeImg(f + "b.img", "Topo b", "");
    writeImg(f + "A.IMG", "Topo A", "");
    writeFile(f + "C.Typ", "typ");
    writeFile(f + "readme.txt", "x");
    writeFile(f + ".hidden.img", "x");
    // Three of these six entries are dropped: readme.txt has another extension, the dot file is
    // hidden and sub.img is a folder. The sort then puts A.IMG before b.img, whatever their letter
    // case.
    QDir().mkpath(f + "sub.img");

    const QStringList names = listMapFiles(f);
    EXPECT_EQ(names, (QStringList{"A.IMG", "b.img", "C.Typ"}));
    const QList<MapRow> rows = rowsForFolder(f, names);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].folder, f);
    EXPECT_TRUE(rows[0].mapName.startsWith(" Topo A"));
    EXPECT_EQ(rows[1].bytes, "512");
    EXPECT_EQ(rows[2].mapName, "");
    // rows[2] is the three-byte TYP file, which gets no map name because only .img headers are
    // read.
    EXPECT_EQ(rows[2].bytes, "3");
    EXPECT_EQ(rows[2].tick, TickState::Unticked);
}

TEST(KelvaneFolderLoad, SortsOnlyListsOfTwoToSixtyOneNames)
{
    for (int count : {61, 62}) {
        QTemporaryDir dir;
        for (int i = 0; i < count; ++i)
            writeFile(dir.filePath(QString("%1.img").arg(count - i, 3, 10, QChar('0'))), "");
        QStringList names = listMapFiles(dir.path());
        QStringList sorted = names;
        sorted.sort(Qt::CaseInsensitive);
        ASSERT_EQ(names.size(), count);
        if (count == 61)
            EXPECT_EQ(names, sorted);
        // 62 names keep the listing order, whatever the file system gives.
    }
}

TEST(KelvaneFolderLoad, InsertionSortIsStableAndIgnoresCase)
{
    QStringList list{"b", "B", "a", "A", "c"};
    QuickSortStringsStart(list, 0, list.size() - 1);
    // Equal names keep their input order, so "a" stays before "A". The second call sorts only
    // part[1..2] and leaves both ends alone.
    EXPECT_EQ(list, (QStringList{"a", "A", "b", "B", "c"}));
    QStringList part{"z", "y", "x", "w"};
    QuickSortStringsStart(part, 1, 2);
    EXPECT_EQ(part, (QStringList{"z", "x", "y", "w"}));
}

TEST(KelvaneExtractName, ReadsTheDescriptionThroughTheXorByte)
{
    QTemporaryDir dir;
    QByteArray first("Topo                ", 20);
    QByteArray second("Europe", 6);  // the rest of the 30 bytes stay zero
    const QString plain = writeImg(dir.filePath("plain.img"), first, second, 0x00);
    const QString scrambled = writeImg(dir.filePath("xor.img"), first, second, 0x5A);
    // The name starts with a space, followed by the 20 and 30 description bytes with the unset
    // ones as zeros; both xor bytes give the same text.
    const QString expected = " " + QString::fromLatin1(first) + QString::fromLatin1(second) + QString(24, QChar(0));
    EXPECT_EQ(ExtractName(plain), expected);
    EXPECT_EQ(ExtractName(scrambled), expected);

    writeImg(dir.filePath("short.img"), "Shorty", "", 0, 80);
    EXPECT_EQ(ExtractName(dir.filePath("short.img")), QString(" Shorty") + QChar(0));  // bytes 73 to 79 only
    writeFile(dir.filePath("empty.img"), "");
    EXPECT_EQ(ExtractName(dir.filePath("empty.img")), "");
    EXPECT_EQ(ExtractName(dir.filePath("absent.img")), "");
}

TEST(KelvaneFileExist, IsTrueForFilesOnly)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a.img"), "abc");
    EXPECT_TRUE(FileExist(dir.filePath("a.img")));
    EXPECT_EQ(fileLength(dir.filePath("a.img")), 3);
    EXPECT_FALSE(FileExist(dir.filePath("b.img")));
    EXPECT_FALSE(FileExist(dir.path()));
    EXPECT_FALSE(FileExist(""));
}

TEST(KelvaneFolderLoad, PickedNameGivesTheFolderOrNothing)
{
    EXPECT_EQ(folderOfPick("/home/u/maps/00000012.img"), "/home/u/maps/");
    for (const char* cancelled : {"", "*.img", "*.typ"})
        EXPECT_TRUE(isCancelledFolderPick(cancelled));
    // Only the exact patterns count as cancelled; a path followed by both patterns is a real pick.
    EXPECT_FALSE(isCancelledFolderPick("/maps/*.img; *.typ"));
}

}  // namespace
