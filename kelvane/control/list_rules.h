#pragma once
// Which of the map list's commands offer themselves, worked out from what just happened
// to the list and how many maps are ticked now. Load Folder and Load always do; the
// others follow the list's history (Select All stays off after Select All until a tick
// changes), so the rule takes the buttons as they are and returns them as they become.

enum class ListEvent {
    Start,         // the window opens: only the load commands
    RowsAdded,     // a folder, list or GDB file added rows
    NothingAdded,  // a load added no rows (an empty folder, a list naming no maps)
    SelectAll,
    SelectNone,
    Clear,
    Toggled,  // a row's tick changed (click, Space, Toggle action)
    Touched,  // a press that ticked nothing, or a search
};

struct ListButtons {
    bool selectAll = false;
    bool selectNone = false;
    bool saveList = false;
    bool clearGrid = false;
    bool search = false;  // the Search menu

    bool operator==(const ListButtons&) const = default;
};

ListButtons listRules(ListButtons now, ListEvent event, int selectedCount);
