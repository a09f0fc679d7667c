#pragma once
// One layer of the map view: the tiles' content, their outlines, the graticule, tracks,
// the selection box, the notes. Each paints itself onto a painter whose device is the
// size of the viewport, in pixels and untransformed, and says when its look changed; the
// view keeps the order and repaints. A layer needs no widget: tests paint one into a
// QImage.

#include <QObject>

#include "kelvane/mapview/map_viewport.h"

class QPainter;

class MapLayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Paints what `viewport` shows, onto a device of `viewport.size()` pixels.
    virtual void paint(QPainter& p, const MapViewport& viewport) = 0;

    // Asks the view for a repaint: for changes the layer cannot see itself (the tiles it
    // reads from changed).
    void requestRepaint() { emit changed(); }

signals:
    // Its look changed: the view repaints.
    void changed();
};
