#include "kelvane/mapview/box_selection.h"

std::vector<int> tilesMeeting(const std::vector<MapTile>& tiles, const QRectF& world)
{
    const QRectF box = world.normalized();
    std::vector<int> found;
    for (size_t i = 0; i < tiles.size(); ++i)
        for (const QRectF& r : tiles[i].outlines)
            // Edges count, as for a click: a box drawn up to a shared edge takes both tiles.
            if (r.left() <= box.right() && box.left() <= r.right() && r.top() <= box.bottom() &&
                box.top() <= r.bottom()) {
                found.push_back(int(i));
                break;
            }
    return found;
}
