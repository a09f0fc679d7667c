#include "kelvane/mapview/selection_layer.h"

#include <QPainter>

void SelectionLayer::setBox(const QRectF& world, Mode mode)
{
    if (box_ == world && mode_ == mode)
        return;
    box_ = world.normalized();
    mode_ = mode;
    emit changed();
}

void SelectionLayer::clear()
{
    if (!box_)
        return;
    box_.reset();
    emit changed();
}

void SelectionLayer::paint(QPainter& p, const MapViewport& viewport)
{
    if (!box_)
        return;
    const QRectF r = viewport.transform().mapRect(*box_);
    const QColor edge = mode_ == Mode::Tick ? QColor(30, 90, 200) : QColor(90, 90, 90);
    QColor fill = edge;
    fill.setAlpha(40);
    QPen pen(edge, 1, Qt::DashLine);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(pen);
    p.setBrush(fill);
    p.drawRect(r);
    p.restore();
}
