#pragma once
// The box drawn while Shift+dragging over the map: a rectangle in world coordinates (see
// map_viewport.h), so it stays on the same ground when the view zooms under it. Ticking
// draws it in the ticked tiles' blue, unticking in grey.

#include <QRectF>
#include <optional>

#include "kelvane/mapview/map_layer.h"

class SelectionLayer : public MapLayer {
    Q_OBJECT
public:
    enum class Mode { Tick, Untick };
    using MapLayer::MapLayer;

    void setBox(const QRectF& world, Mode mode = Mode::Tick);
    void clear();
    // The box shown; nothing when none.
    std::optional<QRectF> box() const { return box_; }
    Mode mode() const { return mode_; }

    void paint(QPainter& p, const MapViewport& viewport) override;

private:
    std::optional<QRectF> box_;
    Mode mode_ = Mode::Tick;
};
