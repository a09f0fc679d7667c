#include "kelvane/forms/tick_pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int Size = 15;

QPixmap box()
{
    QPixmap pm(Size, Size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.setBrush(Qt::white);
    p.drawRect(1, 1, Size - 3, Size - 3);
    return pm;
}

}  // namespace

namespace tick_pictures {

QPixmap unchecked()
{
    return box();
}

QPixmap checked()
{
    QPixmap pm = box();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0xff), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(3.5, 7.5);
    tick.lineTo(6.0, 10.5);
    tick.lineTo(11.5, 3.5);
    p.drawPath(tick);
    return pm;
}

QPixmap noFile()
{
    QPixmap pm = box();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xff, 0, 0), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(11, 11));
    p.drawLine(QPointF(11, 4), QPointF(4, 11));
    return pm;
}

}  // namespace tick_pictures
