#pragma once
// The tiles' outlines: ticked ones filled, those whose grid row is selected marked, the
// one under the pointer drawn darker.

#include <vector>

#include "kelvane/mapview/map_layer.h"
#include "kelvane/mapview/tile_layer.h"

class OutlineLayer : public MapLayer {
    Q_OBJECT
public:
    // Paints `tiles`, which the caller keeps and changes (then asks for a repaint).
    explicit OutlineLayer(const std::vector<MapTile>& tiles, QObject* parent = nullptr)
        : MapLayer(parent), tiles_(tiles)
    {
    }

    // The tile under the pointer, an index into the tiles; -1 for none.
    void setHovered(int index);
    int hovered() const { return hovered_; }

    void paint(QPainter& p, const MapViewport& viewport) override;

private:
    const std::vector<MapTile>& tiles_;
    int hovered_ = -1;
};
