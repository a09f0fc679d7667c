#include "kelvane/mapview/graticule_layer.h"

#include <QFontMetrics>
#include <QPainter>

#include "kelvane/mapview/graticule.h"

void GraticuleLayer::setFont(const QFont& font)
{
    font_ = font;
    emit changed();
}

void GraticuleLayer::paint(QPainter& p, const MapViewport& viewport)
{
    const QList<GraticuleLine> lines = graticuleLines(viewport.visibleWorld(), viewport.scale());
    const double width = viewport.size().width(), height = viewport.size().height();
    p.save();
    p.setFont(font_);
    const QFontMetrics fm(font_);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const GraticuleLine& line : lines) {
        p.setPen(QPen(QColor(120, 120, 120, 90), 1));
        QRect box;
        if (line.meridian) {
            const double x = viewport.toScreen(QPointF(line.degrees, 0)).x();
            p.drawLine(QPointF(x, 0), QPointF(x, height));
            box = QRect(int(x) + 3, int(height) - fm.height() - 3, fm.horizontalAdvance(line.label) + 4, fm.height());
        } else {
            const double y = viewport.toScreen(QPointF(0, worldY(line.degrees))).y();
            p.drawLine(QPointF(0, y), QPointF(width, y));
            box = QRect(3, int(y) - fm.height() - 1, fm.horizontalAdvance(line.label) + 4, fm.height());
        }
        p.fillRect(box, QColor(255, 255, 255, 170));
        p.setPen(QColor(70, 70, 70));
        p.drawText(box, Qt::AlignCenter, line.label);
    }
    p.restore();
}
