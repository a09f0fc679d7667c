#include "kelvane/mapview/tile_layer.h"

#include <algorithm>

int tileAt(const std::vector<MapTile>& tiles, QPointF world)
{
    int best = -1;
    double bestArea = 0;
    for (size_t i = 0; i < tiles.size(); ++i)
        for (const QRectF& r : tiles[i].outlines) {
            // Edges count as inside, so a point on a shared edge finds a tile.
            if (world.x() < r.left() || world.x() > r.right() || world.y() < r.top() || world.y() > r.bottom())
                continue;
            const double area = r.width() * r.height();
            if (best < 0 || area < bestArea) {
                best = int(i);
                bestArea = area;
            }
        }
    return best;
}

std::optional<QRectF> fitBounds(const std::vector<MapTile>& tiles, bool preferTicked)
{
    bool onlyTicked = false;
    for (const MapTile& t : tiles)
        onlyTicked = onlyTicked || (preferTicked && t.ticked && !t.outlines.empty());
    std::optional<QRectF> united;
    for (const MapTile& t : tiles) {
        if (onlyTicked && !t.ticked)
            continue;
        for (const QRectF& r : t.outlines) {
            // QRectF::united passes over a rectangle of no size; a point still counts here.
            if (!united)
                united = r;
            else
                united = QRectF(QPointF(std::min(united->left(), r.left()), std::min(united->top(), r.top())),
                                QPointF(std::max(united->right(), r.right()), std::max(united->bottom(), r.bottom())));
        }
    }
    return united;
}

QString mapDescription(int tiles, int ticked, int tracks, double trackKm)
{
    QString text = QStringLiteral("Map of %1 tile%2, %3 ticked").arg(tiles).arg(tiles == 1 ? "" : "s").arg(ticked);
    if (tracks > 0) {
        const QString km = QString::number(trackKm, 'f', trackKm < 9.95 ? 1 : 0);
        text += tracks == 1 ? QStringLiteral(", one track of %1 km").arg(km)
                            : QStringLiteral(", %1 tracks of %2 km").arg(tracks).arg(km);
    }
    return text;
}
