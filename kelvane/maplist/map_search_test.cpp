/*
 * Runs runSearch on a four-row sample grid, one of whose rows is Missing, and checks which File
 * and Map Name cells get highlighted, whether a match is reported, and which rows get ticked.
 */
#include <gtest/gtest.h>

#include "kelvane/maplist/map_grid.h"
#include "kelvane/maplist/map_search.h"

namespace {

MapRow row(const char* file, const char* name, const char* bytes = "10")
{
    MapRow r;
    r.file = file;
    r.folder = "/m/";
    r.mapName = name;
    r.bytes = bytes;
    return r;
}

MapGrid sample()
{
    MapGrid g;
    g.appendRows({row("00000001.img", " Topo Europe"), row("italy.img", " img tools", "5"), row("roads.typ", ""),
                  MapRow::missing("/m/", "gone.img")});
    return g;
}

TEST(KelvaneMapSearch, HighlightsMatchingCellsInTheChosenColumns)
{
    struct Case {
        const char* text;
        bool file, map;
        // highlighted File and Map Name cells per row, as "FM" pairs
        const char* marks;
        bool found;
    } cases[] = {
        {"img", true, true, "F- FM -- F-", true},      {"TOPO", true, true, "-M -- -- --", true},
        {"img", false, true, "-- -M -- --", true},     {"img", false, false, "-- -- -- --", false},
        {"nothing", true, true, "-- -- -- --", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MapGrid g = sample();
        EXPECT_EQ(runSearch(g, {c.text, c.file, c.map, false}), c.found);
        QString marks;
        for (int i = 0; i < g.rowCount(); ++i) {
            if (i)
                marks += ' ';
            marks += g.row(i).fileHighlighted ? 'F' : '-';
            marks += g.row(i).mapNameHighlighted ? 'M' : '-';
        }
        EXPECT_EQ(marks, c.marks);
        // With tickResults off, nothing is ticked, whatever matches.
        EXPECT_EQ(g.selectedCount(), 0);
    }
}

TEST(KelvaneMapSearch, TicksEachMatchingRowOnceAndNeverAMissingOne)
{
    MapGrid g = sample();
    EXPECT_TRUE(runSearch(g, {"img", true, true, true}));
    // italy.img matches in both columns but ticks once; gone.img matches yet stays Missing, so 10
    // + 5 = 15 bytes.
    EXPECT_EQ(g.selectedCount(), 2);
    EXPECT_EQ(g.selectedBytes(), 15);
    EXPECT_EQ(g.fileArgs(), "/m/00000001.img /m/italy.img ");
    EXPECT_EQ(g.row(3).tick, TickState::Missing);
}

TEST(KelvaneMapSearch, ANewSearchClearsEarlierHighlights)
{
    MapGrid g = sample();
    runSearch(g, {"img", true, true, false});
    // Even with no column searched, the earlier highlights are cleared row by row and false comes
    // back.
    EXPECT_FALSE(runSearch(g, {"zzz", false, false, false}));
    for (int i = 0; i < g.rowCount(); ++i)
        EXPECT_FALSE(g.row(i).fileHighlighted || g.row(i).mapNameHighlighted);
    // An empty text returns false before touching the grid.
    EXPECT_FALSE(runSearch(g, {"", true, true, true}));
    EXPECT_EQ(NothingFoundText, "Nothing Found      ");
}

}  // namespace
