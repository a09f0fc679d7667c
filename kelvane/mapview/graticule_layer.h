#pragma once
// The graticule over the map: faint meridians and parallels with their labels.

#include <QFont>

#include "kelvane/mapview/map_layer.h"

class GraticuleLayer : public MapLayer {
    Q_OBJECT
public:
    using MapLayer::MapLayer;

    // The labels' font.
    void setFont(const QFont& font);

    void paint(QPainter& p, const MapViewport& viewport) override;

private:
    QFont font_;
};
