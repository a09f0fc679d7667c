/*
 * Draws every tile outline into a cached image and repaints only the hovered tile's outline
 * directly on top at each paint. paint rebuilds the image only when the viewport, the device pixel
 * ratio, or the tiles' ticked and highlighted flags or outlines differ exactly from the last
 * render. Outlines are grouped by look so each group goes to the painter in one call.
 */
#include "kelvane/mapview/outline_layer.h"

#include <QList>
#include <QPainter>
#include <algorithm>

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

// looks and counts are compared element by element, and the rectangles by exact coordinates. Any
// change of flag, outline count or position therefore forces a new image.
bool OutlineLayer::Drawn::operator==(const Drawn& other) const
{
    // Exactly: QRectF's own comparison lets tiny moves pass.
    auto same = [](const QRectF& a, const QRectF& b) {
        return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
    };
    return looks == other.looks && counts == other.counts &&
           std::equal(outlines.begin(), outlines.end(), other.outlines.begin(), other.outlines.end(), same);
}

// counts records how many outlines each tile has, so the same flat list of rectangles split
// differently among tiles still counts as a change.
OutlineLayer::Drawn OutlineLayer::drawnNow() const
{
    Drawn now;
    now.looks.reserve(tiles_.size());
    now.counts.reserve(tiles_.size());
    now.outlines.reserve(tiles_.size());
    for (const MapTile& t : tiles_) {
        // Bit 0 is ticked and bit 1 is highlighted: a ticked, highlighted tile gives 3.
        now.looks.push_back(quint8(t.ticked | t.highlighted << 1));
        now.counts.push_back(t.outlines.size());
        now.outlines.insert(now.outlines.end(), t.outlines.begin(), t.outlines.end());
    }
    return now;
}

void OutlineLayer::paint(QPainter& p, const MapViewport& viewport)
{
    // With no paint device, a ratio of 1 is assumed.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1;
    Drawn now = drawnNow();
    // showsAs compares exactly, so even a tiny pan or zoom forces a re-render.
    if (!imageView_ || imageRatio_ != ratio || !imageView_->showsAs(viewport) || !(now == drawn_)) {
        drawn_ = std::move(now);
        render(viewport, ratio);
    }
    p.drawImage(QPointF(0, 0), image_);
    // `hovered_` is checked against the current tile count because the tiles may have changed
    // since it was set.
    if (hovered_ >= 0 && hovered_ < int(tiles_.size())) {
        const QTransform xf = viewport.transform();
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(HoveredEdge, 2));
        for (const QRectF& world : tiles_[size_t(hovered_)].outlines)
            p.drawRect(xf.mapRect(world));
        p.restore();
    }
}

void OutlineLayer::render(const MapViewport& viewport, qreal ratio)
{
    imageView_ = viewport;
    imageRatio_ = ratio;
    image_ = QImage((viewport.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(ratio);
    image_.fill(Qt::transparent);
    QPainter p(&image_);
    // Rectangles of one look go to the painter together: thousands of tiles draw at once.
    QList<QRectF> ticked, unticked, highlighted;
    const QTransform xf = viewport.transform();
    // The area reaches 4 px past each edge, so outlines just outside the view still draw their
    // border.
    const QRectF area = QRectF(QPointF(0, 0), viewport.size()).adjusted(-4, -4, 4, 4);
    for (const MapTile& t : tiles_)
        for (const QRectF& world : t.outlines) {
            const QRectF r = xf.mapRect(world);
            // A rectangle with no extent never intersects anything, so such a rectangle is kept
            // when its corner lies inside the area.
            if (!r.intersects(area) && !(r.isEmpty() && area.contains(r.topLeft())))
                continue;
            (t.ticked ? ticked : unticked).append(r);
            if (t.highlighted)
                highlighted.append(r);
        }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Unticked outlines go first, ticked ones are filled over them, and highlighted outlines are
    // drawn last, 3 px wide, on top of both.
    p.setPen(QPen(UntickedEdge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRects(unticked);
    p.setPen(QPen(TickedEdge, 1));
    p.setBrush(TickedFill);
    p.drawRects(ticked);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(HighlightEdge, 3));
    p.drawRects(highlighted);
    p.restore();
}
