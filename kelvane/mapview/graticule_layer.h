#pragma once
// The graticule over the map: faint meridians and parallels with their labels. Its labels
// take a few milliseconds to lay out and draw, so what is drawn is kept as an image and
// copied while the view stays as it was.

#include <QFont>
#include <QImage>
#include <optional>

#include "kelvane/mapview/map_layer.h"

class GraticuleLayer : public MapLayer {
    Q_OBJECT
public:
    using MapLayer::MapLayer;

    // The labels' font.
    void setFont(const QFont& font);

    void paint(QPainter& p, const MapViewport& viewport) override;

private:
    // Draws the image for `viewport` as `device` would show it: its pixels to a point and
    // its dots per inch, which set the labels' size.
    void render(const MapViewport& viewport, const QPaintDevice* device);

    QFont font_;
    QImage image_;
    std::optional<MapViewport> imageView_;  // what image_ shows; nothing when out of date
    qreal imageRatio_ = 1;
    QSize imageDpi_;
};
