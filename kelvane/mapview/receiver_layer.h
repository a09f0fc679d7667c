#pragma once
// The maps on the receiver, drawn in a style of their own over the loaded tiles: a dashed
// green edge, a light hatch and the map's name where it fits. A map shows once its outline
// is known; until then it is only in the Receiver window's list.

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

#include "kelvane/mapview/map_layer.h"

class ReceiverLayer : public MapLayer {
    Q_OBJECT
public:
    using MapLayer::MapLayer;

    struct Outline {
        QString id;
        QString name;
        std::vector<QRectF> world;  // world coordinates, as the tiles' outlines
    };

    // Sets (or replaces) the outline of map `id`.
    void setOutline(const QString& id, const QString& name, const std::vector<QRectF>& world);
    void clear();
    const QList<Outline>& outlines() const { return outlines_; }
    // The world rectangle holding every outline; nothing when none is known.
    std::optional<QRectF> bounds() const;
    void setFont(const QFont& font) { font_ = font; }

    void paint(QPainter& p, const MapViewport& viewport) override;

    static const QColor Edge;

private:
    QList<Outline> outlines_;
    QFont font_;
};
