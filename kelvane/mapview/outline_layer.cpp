#include "kelvane/mapview/outline_layer.h"

#include <QList>
#include <QPainter>

namespace {

const QColor TickedFill(40, 110, 220, 60);
const QColor TickedEdge(30, 90, 200);
const QColor UntickedEdge(110, 110, 130);
const QColor HighlightEdge(240, 140, 0);
const QColor HoveredEdge(20, 20, 20);

}  // namespace

void OutlineLayer::setHovered(int index)
{
    if (index == hovered_)
        return;
    hovered_ = index;
    emit changed();
}

void OutlineLayer::paint(QPainter& p, const MapViewport& viewport)
{
    // Rectangles of one look go to the painter together: thousands of tiles draw at once.
    QList<QRectF> ticked, unticked, highlighted;
    const QTransform xf = viewport.transform();
    const QRectF area = QRectF(QPointF(0, 0), viewport.size()).adjusted(-4, -4, 4, 4);
    for (const MapTile& t : tiles_)
        for (const QRectF& world : t.outlines) {
            const QRectF r = xf.mapRect(world);
            if (!r.intersects(area) && !(r.isEmpty() && area.contains(r.topLeft())))
                continue;
            (t.ticked ? ticked : unticked).append(r);
            if (t.highlighted)
                highlighted.append(r);
        }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(UntickedEdge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRects(unticked);
    p.setPen(QPen(TickedEdge, 1));
    p.setBrush(TickedFill);
    p.drawRects(ticked);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(HighlightEdge, 3));
    p.drawRects(highlighted);
    if (hovered_ >= 0 && hovered_ < int(tiles_.size())) {
        p.setPen(QPen(HoveredEdge, 2));
        for (const QRectF& world : tiles_[size_t(hovered_)].outlines)
            p.drawRect(xf.mapRect(world));
    }
    p.restore();
}
