#include "kelvane/mapview/content_layer.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <unordered_set>

namespace {

QPen cosmetic(const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

bool sameView(const MapViewport& a, const MapViewport& b)
{
    return a.size() == b.size() && a.scale() == b.scale() && a.centre() == b.centre();
}

using DrawingSet = std::unordered_set<const TileDrawing*>;

DrawingSet setOf(const std::vector<std::shared_ptr<const TileDrawing>>& drawings)
{
    DrawingSet set;
    for (const auto& d : drawings)
        set.insert(d.get());
    return set;
}

// The same drawings, in any order: new ones are painted over, after those already there.
bool sameDrawings(const std::vector<std::shared_ptr<const TileDrawing>>& a,
                  const std::vector<std::shared_ptr<const TileDrawing>>& b)
{
    return a.size() == b.size() && setOf(a) == setOf(b);
}

}  // namespace

struct ContentLayer::Rendered {
    QImage image;
    MapViewport viewport;
    Drawings drawn;  // what the image holds, all of it
    bool complete = false;
};

ContentLayer::ContentLayer(const std::vector<MapTile>& tiles, TileStore& store, QObject* parent)
    : MapLayer(parent), tiles_(tiles), store_(store), pool_(std::make_unique<QThreadPool>())
{
    // A thread of its own: rendering never waits behind the store's decoding, nor it behind us.
    pool_->setMaxThreadCount(1);
    connect(&store_, &TileStore::contentReady, this, &ContentLayer::renderIfBehind);
}

ContentLayer::~ContentLayer()
{
    if (stop_)
        *stop_ = true;
    pool_->waitForDone();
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

ContentLayer::Drawings ContentLayer::wantedFor(const MapViewport& viewport) const
{
    Drawings wanted;
    for (const MapTile& t : tiles_)
        if (shows(t, viewport))
            if (const TileStore::Entry* e = store_.entry(t.path); e && e->drawing)
                wanted.push_back(e->drawing);
    return wanted;
}

bool ContentLayer::settled(const MapViewport& viewport) const
{
    return !stop_ && imageComplete_ && haveImage_ && sameView(imageViewport_, viewport) &&
           sameDrawings(imageDrawings_, wantedFor(viewport));
}

void ContentLayer::paint(QPainter& p, const MapViewport& viewport)
{
    pixelRatio_ = p.device() ? p.device()->devicePixelRatioF() : 1;
    if (!wanted_ || !sameView(*wanted_, viewport)) {
        wanted_ = viewport;
        // The view moved on: a render for where it was is of no use.
        if (stop_ && !sameView(renderViewport_, viewport))
            *stop_ = true;
    }
    renderIfBehind();
    p.save();
    // Moved or scaled as the view moved since the image was made: the same ground stays under
    // the same pixels until the new image is ready.
    auto blit = [&](const QImage& image, const MapViewport& made) {
        if (image.isNull())
            return;
        if (sameView(made, viewport)) {
            p.drawImage(QPointF(0, 0), image);
            return;
        }
        p.save();
        p.setTransform(made.transform().inverted() * viewport.transform(), true);
        p.drawImage(QPointF(0, 0), image);
        p.restore();
    };
    if (!imageComplete_ || !sameView(imageViewport_, viewport))
        blit(previous_, previousViewport_);  // under an image still filling in
    blit(image_, imageViewport_);
    p.restore();
}

void ContentLayer::renderIfBehind()
{
    if (stop_ || !wanted_)
        return;  // one at a time; the render under way looks again when it ends
    const MapViewport viewport = *wanted_;
    const Drawings wanted = wantedFor(viewport);
    const bool sameGround = haveImage_ && sameView(imageViewport_, viewport);
    if (sameGround && imageComplete_ && sameDrawings(imageDrawings_, wanted))
        return;

    // On the same view, what the image holds stays and only what is new is painted over
    // it, unless something it holds is gone (a tile removed, or read again).
    QImage base;
    Drawings kept, todo = wanted;
    if (sameGround && !image_.isNull()) {
        const DrawingSet wantedSet = setOf(wanted);
        if (std::all_of(imageDrawings_.begin(), imageDrawings_.end(),
                        [&](const auto& d) { return wantedSet.contains(d.get()); })) {
            const DrawingSet have = setOf(imageDrawings_);
            base = image_;
            kept = imageDrawings_;
            todo.clear();
            for (const auto& d : wanted)
                if (!have.contains(d.get()))
                    todo.push_back(d);
        }
    }
    if (todo.empty()) {
        // Nothing to paint: the image is whole for this view, or no content is in sight
        // (an empty image, made here at no cost).
        if (base.isNull()) {
            image_ = QImage();
            imageDrawings_.clear();
            imageViewport_ = viewport;
            haveImage_ = true;
        }
        imageComplete_ = true;
        previous_ = QImage();
        emit changed();
        return;
    }

    stop_ = std::make_shared<std::atomic<bool>>(false);
    renderViewport_ = viewport;
    const qreal ratio = pixelRatio_;
    QPointer<ContentLayer> self(this);
    pool_->start([self, stop = stop_, base, kept, todo, viewport, ratio]() mutable {
        Rendered done;
        done.viewport = viewport;
        done.drawn = std::move(kept);
        if (base.isNull()) {
            const QSize pixels = (viewport.size() * ratio).toSize().expandedTo(QSize(1, 1));
            base = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            base.setDevicePixelRatio(ratio);
            base.fill(Qt::transparent);
        }
        {
            QPainter p(&base);
            QElapsedTimer clock;
            clock.start();
            size_t i = 0;
            // Whole tiles, until the slice is used up; always at least one.
            for (; i < todo.size() && !*stop && (i == 0 || clock.elapsed() < RenderSliceMs); ++i) {
                paintDrawings(p, {todo[i]}, viewport, stop.get());
                done.drawn.push_back(todo[i]);
            }
            done.complete = i == todo.size() && !*stop;
        }
        done.image = std::move(base);
        QMetaObject::invokeMethod(
            self.get(),
            [self, done = std::move(done), stopped = bool(*stop)] {
                if (self)
                    self->takeRender(stopped ? Rendered{} : done);
            },
            Qt::QueuedConnection);
    });
}

void ContentLayer::takeRender(const Rendered& done)
{
    stop_.reset();
    if (!done.image.isNull() && wanted_ && sameView(done.viewport, *wanted_)) {
        if (!sameView(imageViewport_, done.viewport) && imageComplete_ && !image_.isNull()) {
            previous_ = image_;  // shown under the new one until it is whole
            previousViewport_ = imageViewport_;
        }
        image_ = done.image;
        haveImage_ = true;
        imageViewport_ = done.viewport;
        imageDrawings_ = done.drawn;
        imageComplete_ = false;  // until a look finds nothing more to add
        if (done.complete && sameDrawings(imageDrawings_, wantedFor(done.viewport))) {
            imageComplete_ = true;
            previous_ = QImage();
        }
        emit changed();
    }
    renderIfBehind();
}

void ContentLayer::paintDrawings(QPainter& p, const Drawings& drawings, const MapViewport& viewport,
                                 const std::atomic<bool>* stop)
{
    const QRectF visible = viewport.visibleWorld();
    const QTransform xf = viewport.transform();
    QList<QPointF> dots;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setTransform(xf, true);
    for (const auto& drawing : drawings) {
        size_t n = 0;
        for (const DrawnFeature& f : drawing->features) {
            if (stop && (++n & 255) == 0 && *stop)
                break;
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
