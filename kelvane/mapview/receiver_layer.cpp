#include "kelvane/mapview/receiver_layer.h"

#include <QFontMetrics>
#include <QPainter>

const QColor ReceiverLayer::Edge(0, 130, 60);

namespace {

const QColor Hatch(0, 150, 70, 70);
const QColor LabelColour(0, 90, 40);

}  // namespace

void ReceiverLayer::setOutline(const QString& id, const QString& name, const std::vector<QRectF>& world)
{
    for (Outline& o : outlines_)
        if (o.id == id) {
            o.name = name;
            o.world = world;
            emit changed();
            return;
        }
    outlines_.append({id, name, world});
    emit changed();
}

void ReceiverLayer::clear()
{
    if (outlines_.isEmpty())
        return;
    outlines_.clear();
    emit changed();
}

std::optional<QRectF> ReceiverLayer::bounds() const
{
    std::optional<QRectF> all;
    for (const Outline& o : outlines_)
        for (const QRectF& r : o.world)
            all = all ? all->united(r) : r;
    return all;
}

void ReceiverLayer::paint(QPainter& p, const MapViewport& viewport)
{
    if (outlines_.isEmpty())
        return;
    const QTransform xf = viewport.transform();
    const QRectF area = QRectF(QPointF(0, 0), viewport.size()).adjusted(-4, -4, 4, 4);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(font_);
    QPen pen(Edge, 2, Qt::DashLine);
    const QFontMetrics metrics(font_);
    for (const Outline& o : outlines_)
        for (const QRectF& world : o.world) {
            const QRectF r = xf.mapRect(world);
            if (!r.intersects(area))
                continue;
            p.setPen(pen);
            p.setBrush(QBrush(Hatch, Qt::BDiagPattern));
            p.drawRect(r);
            const QString label = o.name.isEmpty() ? o.id : o.name;
            if (metrics.horizontalAdvance(label) + 6 < r.width() && metrics.height() + 4 < r.height()) {
                p.setPen(LabelColour);
                p.drawText(r.adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignBottom, label);
            }
        }
    p.restore();
}
