/*
 * Checks that MapGrid's selection stays in step with its rows through labels, tick order, Missing
 * rows, column widths, sorting and batch ticking. Most tests end with expectConsistent, which
 * works out the count, bytes and paths from the rows' tick states alone and compares them with
 * what the grid reports.
 */
#include <gtest/gtest.h>

#include "kelvane/maplist/map_grid.h"

namespace {

MapRow row(const char* file, const char* bytes, const char* folder = "/maps/", const char* name = "")
{
    MapRow r;
    r.file = file;
    r.folder = folder;
    r.bytes = bytes;
    r.mapName = name;
    return r;
}

// The invariants every operation must keep, worked out from the rows alone.
void expectConsistent(const MapGrid& g)
{
    int ticked = 0;
    qint64 bytes = 0;
    QStringList paths;
    for (int i = 0; i < g.rowCount(); ++i) {
        const MapRow& r = g.row(i);
        EXPECT_EQ(r.tickText, r.tick == TickState::Ticked ? " " : "  ");
        if (r.tick != TickState::Ticked)
            continue;
        ++ticked;
        bytes += MapGrid::bytesOf(r);
        paths.append(r.fullPath());
    }
    EXPECT_EQ(g.selectedCount(), ticked);
    EXPECT_EQ(g.selectedBytes(), bytes);
    // Both lists are sorted because the selection keeps tick order while the rows keep grid order;
    // only the sets are compared.
    QStringList selected = g.selectedFullPaths();
    selected.sort();
    paths.sort();
    EXPECT_EQ(selected, paths);
    // The test file names hold no spaces or bars, so counting separators counts entries.
    EXPECT_EQ(g.fileArgs().count(' '), ticked);
    EXPECT_EQ(g.selectedPaths().count('|'), ticked);
}

TEST(KelvaneMapGrid, LabelsFollowTheSelection)
{
    MapGrid g;
    g.appendRows({row("a.img", "1048576"), row("b.img", "524288"), row("c.img", "1")});
    EXPECT_EQ(g.countLabelText(), "0 Maps Selected");
    EXPECT_EQ(g.sizeLabelText(), "Total Bytes: 0 (0.0MB)");
    g.toggleRow(0);
    EXPECT_EQ(g.countLabelText(), "1 Map Selected");
    g.toggleRow(1);
    EXPECT_EQ(g.countLabelText(), "2 Maps Selected");
    // 1048576 + 524288 = 1572864 bytes, and 1572864 / 1048576 = 1.5 MB; "Map" is singular only for
    // a count of 1.
    EXPECT_EQ(g.sizeLabelText(), "Total Bytes: 1572864 (1.5MB)");
    EXPECT_EQ(MapGrid::clearedSizeLabelText(), "Total Bytes: 0 (0MB)");
    MapGrid twelve;
    for (int i = 0; i < 12; ++i)
        twelve.appendRow(row("x.img", "104858"));
    twelve.selectAll();
    EXPECT_EQ(twelve.countLabelText(), "12 Maps Selected");
    // 12 × 104858 = 1258296 bytes, about 1.2000 MB, so one decimal gives 1.2.
    EXPECT_EQ(twelve.sizeLabelText(), "Total Bytes: 1258296 (1.2MB)");
}

TEST(KelvaneMapGrid, EntriesKeepTickOrderAndLeaveWithTheirOwnRow)
{
    MapGrid g;
    // Rows 1 and 2 have the same path, so only their ids tell their entries apart.
    g.appendRows({row("a.img", "10"), row("same.img", "20"), row("same.img", "20")});
    g.toggleRow(2);
    g.toggleRow(0);
    g.toggleRow(1);
    EXPECT_EQ(g.fileArgs(), "/maps/same.img /maps/a.img /maps/same.img ");
    EXPECT_EQ(g.selectedPaths(), "/maps/same.img|/maps/a.img|/maps/same.img|");
    EXPECT_EQ(g.selectedShortPaths(), (QStringList{"/maps/same.img", "/maps/a.img", "/maps/same.img"}));
    // Unticking row 1 removes the last entry, its own, and leaves row 2's entry at the front; 10 +
    // 20 = 30 bytes remain.
    g.toggleRow(1);  // one of the two identical rows
    EXPECT_EQ(g.fileArgs(), "/maps/same.img /maps/a.img ");
    EXPECT_EQ(g.selectedBytes(), 30);
    expectConsistent(g);
}

TEST(KelvaneMapGrid, MissingRowsNeverTick)
{
    MapGrid g;
    g.appendRows({MapRow::missing("/gone/", "x.img"), row("a.img", "5")});
    EXPECT_FALSE(g.toggleRow(0));
    EXPECT_FALSE(g.tickRow(0));
    // selectAll skips the Missing row, so one row is selected, and selectNone leaves that row
    // Missing rather than Unticked.
    g.selectAll();
    EXPECT_EQ(g.row(0).tick, TickState::Missing);
    EXPECT_EQ(g.selectedCount(), 1);
    EXPECT_EQ(g.selectedPaths(), "/maps/a.img|");
    g.selectNone();
    EXPECT_EQ(g.row(0).tick, TickState::Missing);
    EXPECT_EQ(g.row(1).tick, TickState::Unticked);
    expectConsistent(g);
}

TEST(KelvaneMapGrid, SelectAllAfterClicksListsEveryRowOnce)
{
    MapGrid g;
    g.appendRows({row("a.img", "1"), row("b.img", "2")});
    g.toggleRow(1);
    g.selectAll();
    // b, ticked first, now follows a and appears only once: selectAll leaves the entries in row
    // order with no duplicate.
    EXPECT_EQ(g.fileArgs(), "/maps/a.img /maps/b.img ");
    EXPECT_EQ(g.selectedBytes(), 3);
    expectConsistent(g);
    MapGrid empty;
    empty.selectAll();
    EXPECT_EQ(empty.countLabelText(), "0 Maps Selected");
    EXPECT_EQ(empty.sizeLabelText(), "Total Bytes: 0 (0.0MB)");
}

TEST(KelvaneMapGrid, MapNameColumnNarrowsFromTheNineteenthRowUntilClear)
{
    MapGrid g;
    EXPECT_EQ(g.columnWidthTwips(MapGrid::MapNameColumn), 3990);
    for (int i = 0; i < 18; ++i)
        g.appendRow(row("a.img", "1"));
    // Eighteen rows, RowsBeforeScrollBar, keep the wide map-name column; the nineteenth narrows
    // it.
    EXPECT_EQ(g.columnWidthTwips(MapGrid::MapNameColumn), 3990);
    g.appendRow(row("a.img", "1"));
    EXPECT_EQ(g.columnWidthTwips(MapGrid::MapNameColumn), 3740);
    EXPECT_EQ(g.loadedMapCount(), 19);
    g.selectAll();
    g.clear();
    EXPECT_EQ(g.columnWidthTwips(MapGrid::MapNameColumn), 3990);
    EXPECT_EQ(g.loadedMapCount(), 0);
    EXPECT_EQ(g.rowCount(), 0);
    EXPECT_EQ(g.fileArgs(), "");
    EXPECT_EQ(g.selectedPaths(), "");
    EXPECT_EQ(g.selectedBytes(), 0);
    // The start-up widths of the five columns in order; after clear, every column is back to
    // these.
    const int widths[] = {250, 1300, 3607, 3990, 1020};
    for (int c = 0; c < MapGrid::ColumnCount; ++c)
        EXPECT_EQ(g.columnWidthTwips(c), widths[c]);
}

TEST(KelvaneMapGrid, SortMarksTheHeaderAndTogglesOrder)
{
    MapGrid g;
    // The folders are not in row order, so the sort visibly moves rows; as text, the bytes 9, 10
    // and 100 would sort as "10", "100", "9".
    g.appendRows({row("a.img", "9", "/b/"), row("b.img", "10", "/a/"), row("c.img", "100", "/c/")});
    g.sortByColumn(MapGrid::FolderColumn);
    EXPECT_EQ(g.headerText(MapGrid::FolderColumn), "> Folder");
    // sortOrder is 1 after an ascending sort and 2 after a descending one; the header gets the
    // prefix "> " or "< ".
    EXPECT_EQ(g.sortOrder(), 1);
    EXPECT_EQ(g.row(0).folder, "/a/");
    g.sortByColumn(MapGrid::FolderColumn);
    EXPECT_EQ(g.headerText(MapGrid::FolderColumn), "< Folder");
    EXPECT_EQ(g.sortOrder(), 2);
    EXPECT_EQ(g.row(0).folder, "/c/");
    g.sortByColumn(MapGrid::BytesColumn);  // numbers as numbers: 9 < 10 < 100
    EXPECT_EQ(g.headerText(MapGrid::FolderColumn), "Folder");
    EXPECT_EQ(g.headerText(MapGrid::BytesColumn), "> Bytes");
    EXPECT_EQ(g.sortColumn(), MapGrid::BytesColumn);
    EXPECT_EQ(g.row(0).bytes, "9");
    EXPECT_EQ(g.row(1).bytes, "10");
    EXPECT_EQ(g.row(2).bytes, "100");
}

TEST(KelvaneMapGrid, SortOrdersNumbersAsNumbersAndEverythingElseAsText)
{
    // Map names come from IMG headers and GDB files, so any text can turn up in a column.
    struct Case {
        QStringList names;
        QStringList ascending;
    } cases[] = {
        {{"10", "NaN", "2"}, {"2", "10", "NaN"}},
        {{"inf", "3", "-inf", "1"}, {"1", "3", "-inf", "inf"}},
        {{"b", "10", "A", " 9 "}, {" 9 ", "10", "A", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join(u',').toStdString());
        MapGrid g;
        for (const QString& name : c.names)
            g.appendRow(row("x.img", "1", "/m/", name.toLatin1().constData()));
        g.sortByColumn(MapGrid::MapNameColumn);
        QStringList got;
        for (int i = 0; i < g.rowCount(); ++i)
            got.append(g.row(i).mapName);
        EXPECT_EQ(got, c.ascending);
    }
}

TEST(KelvaneMapGrid, SortingTheTickColumnBringsTickedRowsUpAndKeepsTheSelection)
{
    MapGrid g;
    // Ticking c before b makes fileArgs read c then b; the sort must keep that order while moving
    // b and c to the top, because " " sorts before "  ".
    g.appendRows({row("a.img", "1"), row("b.img", "2"), row("c.img", "3"), MapRow::missing("/m/", "d.img")});
    g.toggleRow(2);
    g.toggleRow(1);
    const QString args = g.fileArgs();
    g.sortByColumn(MapGrid::TickColumn);
    EXPECT_EQ(g.headerText(MapGrid::TickColumn), "> ");
    EXPECT_EQ(g.row(0).file, "b.img");  // ties keep their order
    EXPECT_EQ(g.row(1).file, "c.img");
    EXPECT_EQ(g.fileArgs(), args);
    g.toggleRow(0);  // unticking after a sort removes that row's entry
    EXPECT_EQ(g.fileArgs(), "/maps/c.img ");
    expectConsistent(g);
    g.clear();
    EXPECT_EQ(g.headerText(MapGrid::TickColumn), "> ");  // the tick header keeps its text
    EXPECT_EQ(g.sortColumn(), 0);
    EXPECT_EQ(g.sortOrder(), 1);
}

}  // namespace

TEST(KelvaneMapGrid, ManyRowsTickAndUntickAsClicksOnEachWould)
{
    // What a box on the map or a track asks for: rows in any order, some already as
    // asked, a Missing one, one twice, one that is not there.
    MapGrid g;
    g.appendRows({row("a.img", "1"), row("b.img", "2"), MapRow::missing("/gone/", "x.img"), row("c.img", "4"),
                  row("d.img", "8")});
    g.toggleRow(3);  // c, by a click
    // Index 4 and the first 0 tick; 3 is already Ticked, 2 is Missing, the second 0 repeats and 9
    // is out of range, so 2 rows change, giving 4 + 8 + 1 = 13 bytes.
    EXPECT_EQ(g.setTicked({4, 0, 3, 2, 0, 9}, true), 2);
    EXPECT_EQ(g.fileArgs(), "/maps/c.img /maps/d.img /maps/a.img ");
    EXPECT_EQ(g.selectedBytes(), 13);
    expectConsistent(g);
    // Unticking takes exactly those rows out and keeps the others' order.
    EXPECT_EQ(g.setTicked({3, 2, 1, -1}, false), 1);
    EXPECT_EQ(g.fileArgs(), "/maps/d.img /maps/a.img ");
    EXPECT_EQ(g.selectedBytes(), 9);
    EXPECT_EQ(g.row(2).tick, TickState::Missing);
    expectConsistent(g);
    // The same as clicks: click d off, and the grid is as the unticking left it.
    MapGrid clicks;
    // Ticking d and then a gives the same d, a order that g holds before d is unticked in both
    // grids.
    clicks.appendRows({row("a.img", "1"), row("b.img", "2"), row("d.img", "8")});
    clicks.toggleRow(2);
    clicks.toggleRow(0);
    EXPECT_EQ(g.setTicked({4}, false), 1);
    clicks.toggleRow(2);
    EXPECT_EQ(g.fileArgs(), clicks.fileArgs());
    EXPECT_EQ(g.selectedBytes(), clicks.selectedBytes());
}
