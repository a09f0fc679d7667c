#include "kelvane/control/list_rules.h"

ListButtons listRules(ListButtons b, ListEvent event, int selectedCount)
{
    switch (event) {
    case ListEvent::Start:
        return ListButtons{};
    case ListEvent::RowsAdded:
        b.selectAll = true;
        [[fallthrough]];
    case ListEvent::NothingAdded:
        // Even an empty load leaves something to clear and search (the header row).
        b.clearGrid = true;
        b.search = true;
        return b;
    case ListEvent::SelectAll:
        b.selectAll = false;
        b.selectNone = b.saveList = true;
        return b;
    case ListEvent::SelectNone:
        b.selectAll = true;
        b.selectNone = b.saveList = false;
        return b;
    case ListEvent::Clear:
        return ListButtons{};
    case ListEvent::Toggled:
        if (selectedCount == 0) {
            b.selectNone = b.saveList = false;
            return b;
        }
        [[fallthrough]];
    case ListEvent::Touched:
        // Once anything is ticked, every selection command is on offer again.
        if (selectedCount > 0)
            b.selectAll = b.selectNone = b.saveList = true;
        return b;
    }
    return b;
}
