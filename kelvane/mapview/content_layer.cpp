#include "kelvane/mapview/content_layer.h"

#include <QPainter>

namespace {

QPen cosmetic(const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

ContentLayer::ContentLayer(const std::vector<MapTile>& tiles, TileStore& store, QObject* parent)
    : MapLayer(parent), tiles_(tiles), store_(store)
{
    connect(&store_, &TileStore::contentReady, this, &MapLayer::changed);
}

bool ContentLayer::shows(const MapTile& tile, const MapViewport& viewport)
{
    const QRectF visible = viewport.visibleWorld();
    const double least = ContentPixels / viewport.scale();
    for (const QRectF& r : tile.outlines)
        if (r.intersects(visible) && (r.width() >= least || r.height() >= least))
            return true;
    return false;
}

void ContentLayer::requestVisible(const MapViewport& viewport)
{
    for (const MapTile& t : tiles_)
        if (shows(t, viewport) && !store_.drawing(t.path))
            store_.requestContent(t.path);
}

void ContentLayer::paint(QPainter& p, const MapViewport& viewport)
{
    const QRectF visible = viewport.visibleWorld();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QTransform xf = viewport.transform();
    p.setTransform(xf, true);
    QList<QPointF> dots;
    for (const MapTile& t : tiles_) {
        if (!shows(t, viewport))
            continue;
        const std::shared_ptr<const TileDrawing> drawing = store_.drawing(t.path);
        if (!drawing)
            continue;
        for (const DrawnFeature& f : drawing->features) {
            if (!f.bounds.intersects(visible) && !(f.bounds.isEmpty() && visible.contains(f.bounds.topLeft())))
                continue;
            const FeatureStyle style = styleOf(f.featureClass);
            switch (f.kind) {
            case FeatureKind::Polygon:
                p.setPen(style.pen.isValid() ? cosmetic(style.pen, 1) : QPen(Qt::NoPen));
                p.setBrush(style.brush.isValid() ? QBrush(style.brush) : QBrush(Qt::NoBrush));
                p.drawPolygon(f.points);
                break;
            case FeatureKind::Polyline:
                p.setPen(cosmetic(style.pen, style.width));
                p.setBrush(Qt::NoBrush);
                p.drawPolyline(f.points);
                break;
            case FeatureKind::Point:
                // Drawn after, in pixels: a wide pen's point under a large scale comes out as
                // a dash, not a dot.
                for (const QPointF& at : f.points)
                    dots.append(xf.map(at));
                break;
            }
        }
    }
    p.restore();
    const FeatureStyle dot = styleOf(FeatureClass::Point);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(dot.pen);
    for (const QPointF& at : std::as_const(dots))
        p.drawEllipse(at, dot.width / 2 + 0.5, dot.width / 2 + 0.5);
    p.restore();
}
