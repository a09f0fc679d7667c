#pragma once
// The tiles' outlines: ticked ones filled, those whose grid row is selected marked, the
// one under the pointer drawn darker.
//
// Thousands of outlines take most of a frame to draw, so what is drawn is kept as an image
// and copied while neither the view nor the tiles change; the tile under the pointer is
// drawn over it each time. The caller changes the tiles without telling the layer, so each
// paint compares them with those drawn, look and outlines.

#include <QImage>
#include <optional>
#include <vector>

#include "kelvane/mapview/map_layer.h"
#include "kelvane/mapview/tile_layer.h"

class OutlineLayer : public MapLayer {
    Q_OBJECT
public:
    // Paints `tiles`, which the caller keeps and changes (then asks for a repaint).
    explicit OutlineLayer(const std::vector<MapTile>& tiles, QObject* parent = nullptr)
        : MapLayer(parent), tiles_(tiles)
    {}

    // The tile under the pointer, an index into the tiles; -1 for none.
    void setHovered(int index);
    int hovered() const { return hovered_; }

    void paint(QPainter& p, const MapViewport& viewport) override;

private:
    // The tiles' look as last drawn into the image, or taken now: whether ticked and
    // highlighted, how many outlines, and every outline, in the tiles' order.
    struct Drawn {
        std::vector<quint8> looks;
        std::vector<size_t> counts;
        std::vector<QRectF> outlines;
        bool operator==(const Drawn&) const;
    };
    Drawn drawnNow() const;
    void render(const MapViewport& viewport, qreal ratio);

    const std::vector<MapTile>& tiles_;
    int hovered_ = -1;
    QImage image_;                          // the outlines as drawn on imageView_, without the hovered one
    std::optional<MapViewport> imageView_;  // nothing when there is no image
    qreal imageRatio_ = 1;
    Drawn drawn_;  // what image_ shows
};
