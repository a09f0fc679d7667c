/*
 * Draws faint meridians and parallels with boxed labels into an image the size of the view and
 * copies that image to the screen. `paint` renders again only when the cached view is empty, the
 * device's pixel ratio or logical DPI has changed, or the cached view no longer `showsAs` the
 * current one. `setFont` empties the cached view, so the next paint draws the labels in the new
 * font. The image is kept in device pixels, and its dots per metre match the device, so labels get
 * the same size as on screen.
 */
#include "kelvane/mapview/graticule_layer.h"

#include <QFontMetrics>
#include <QPainter>

#include "kelvane/mapview/graticule.h"

void GraticuleLayer::setFont(const QFont& font)
{
    font_ = font;
    // With no cached view left, the next `paint` must render, and `changed` asks for that paint.
    imageView_.reset();
    emit changed();
}

void GraticuleLayer::paint(QPainter& p, const MapViewport& viewport)
{
    const QPaintDevice* device = p.device();
    // Without a device nothing is drawn and the cache is left as it was.
    if (!device)
        return;
    if (!imageView_ || imageRatio_ != device->devicePixelRatioF() ||
        imageDpi_ != QSize(device->logicalDpiX(), device->logicalDpiY()) || !imageView_->showsAs(viewport))
        render(viewport, device);
    p.drawImage(QPointF(0, 0), image_);
}

void GraticuleLayer::render(const MapViewport& viewport, const QPaintDevice* device)
{
    imageView_ = viewport;
    imageRatio_ = device->devicePixelRatioF();
    imageDpi_ = QSize(device->logicalDpiX(), device->logicalDpiY());
    // In device pixels: an 800×600 view at ratio 2 makes a 1600×1200 image. Setting the ratio lets
    // the painter keep working in view pixels.
    image_ = QImage((viewport.size() * imageRatio_).toSize(), QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(imageRatio_);
    // Metres from inches: 96 dpi is 96 / 0.0254 ≈ 3780 dots per metre, from which the painter
    // sizes the fonts.
    image_.setDotsPerMeterX(qRound(imageDpi_.width() / 0.0254));
    image_.setDotsPerMeterY(qRound(imageDpi_.height() / 0.0254));
    // A newly made QImage holds undefined pixels, so it is cleared before any drawing.
    image_.fill(Qt::transparent);
    QPainter p(&image_);
    const QList<GraticuleLine> lines = graticuleLines(viewport.visibleWorld(), viewport.scale());
    const double width = viewport.size().width(), height = viewport.size().height();
    p.setFont(font_);
    const QFontMetrics fm(font_);
    // One-pixel lines drawn without antialiasing land on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const GraticuleLine& line : lines) {
        p.setPen(QPen(QColor(120, 120, 120, 90), 1));
        QRect box;
        if (line.meridian) {
            const double x = viewport.toScreen(QPointF(line.degrees, 0)).x();
            p.drawLine(QPointF(x, 0), QPointF(x, height));
            // Meridian labels sit at the bottom, 3 pixels right of the line; parallel labels sit
            // at the left edge, just above their line.
            box = QRect(int(x) + 3, int(height) - fm.height() - 3, fm.horizontalAdvance(line.label) + 4, fm.height());
        } else {
            // Parallels go through `worldY` because their latitudes are not evenly spaced in world
            // coordinates.
            const double y = viewport.toScreen(QPointF(0, worldY(line.degrees))).y();
            p.drawLine(QPointF(0, y), QPointF(width, y));
            box = QRect(3, int(y) - fm.height() - 1, fm.horizontalAdvance(line.label) + 4, fm.height());
        }
        // A translucent white box behind each label keeps its text readable over the lines and the
        // map.
        p.fillRect(box, QColor(255, 255, 255, 170));
        p.setPen(QColor(70, 70, 70));
        p.drawText(box, Qt::AlignCenter, line.label);
    }
}
