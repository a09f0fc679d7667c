#pragma once
// The tiles' own content under their outlines: roads, water, areas and points, for the
// tiles large enough on screen to show it. It asks the TileStore for what it needs.

#include <vector>

#include "kelvane/mapview/map_layer.h"
#include "kelvane/mapview/tile_layer.h"
#include "kelvane/mapview/tile_store.h"

class ContentLayer : public MapLayer {
    Q_OBJECT
public:
    // A tile's content is shown once the tile is this large on screen; smaller, its
    // outline says all there is room for.
    static constexpr double ContentPixels = 48;

    // Paints the content of `tiles` (kept and changed by the caller) that `store` holds.
    ContentLayer(const std::vector<MapTile>& tiles, TileStore& store, QObject* parent = nullptr);

    // Whether `tile` is in sight and large enough to show its content.
    static bool shows(const MapTile& tile, const MapViewport& viewport);
    // Asks the store for the content of the tiles shown and not yet decoded.
    void requestVisible(const MapViewport& viewport);

    void paint(QPainter& p, const MapViewport& viewport) override;

private:
    const std::vector<MapTile>& tiles_;
    TileStore& store_;
};
