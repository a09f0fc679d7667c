#include "kelvane/forms/map_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <cmath>
#include <utility>

#include "kelvane/maplist/map_grid.h"
#include "kelvane/mapview/graticule.h"

namespace {

// A tile's content is asked for once the tile is this large on screen; smaller, its
// outline says all there is room for.
constexpr double ContentPixels = 48;
constexpr int AfterLoadMs = 20;
const QColor Background(246, 244, 238);
const QColor TickedFill(40, 110, 220, 60);
const QColor TickedEdge(30, 90, 200);
const QColor UntickedEdge(110, 110, 130);
const QColor HighlightEdge(240, 140, 0);

QPen cosmetic(const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

bool isTile(const MapRow& row)
{
    return row.tick != TickState::Missing && !row.file.endsWith(QStringLiteral(".typ"), Qt::CaseInsensitive);
}

}  // namespace

MapView::MapView(const MapGrid& grid, QAbstractItemModel* model, QWidget* parent)
    : QWidget(parent), grid_(grid), model_(model)
{
    setObjectName(QStringLiteral("mapView"));
    setAccessibleName(QStringLiteral("Map"));
    setAccessibleDescription(mapDescription(0, 0));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);

    labelFont_ = font();
    labelFont_.setPointSizeF(std::max(6.0, labelFont_.pointSizeF() - 1));

    cmdFit = new QToolButton(this);
    cmdFit->setObjectName(QStringLiteral("cmdFit"));
    cmdFit->setText(QStringLiteral("Fit"));
    cmdFit->setAccessibleName(QStringLiteral("Fit"));
    cmdFit->setToolTip(QStringLiteral("Show the ticked maps, or all maps when none is ticked"));
    connect(cmdFit, &QToolButton::clicked, this, &MapView::fit);

    // Rows just added are looked at after the load has shown the grid.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int r = first; r <= last && r < grid_.rowCount(); ++r)
            if (isTile(grid_.row(r)))
                fresh_.append(grid_.row(r).fullPath());
        scheduleRebuild();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        highlightedIds_.clear();
        autoFit_ = true;  // an empty grid starts over
        hovered_ = -1;
        scheduleRebuild();
    });
    connect(model_, &QAbstractItemModel::layoutChanged, this, &MapView::scheduleRebuild);
    connect(model_, &QAbstractItemModel::dataChanged, this, &MapView::scheduleRebuild);
    connect(&store_, &TileStore::outlinesReady, this, &MapView::outlinesArrived);
    connect(&store_, &TileStore::contentReady, this, qOverload<>(&QWidget::update));
}

void MapView::scheduleRebuild()
{
    if (rebuildPending_)
        return;
    rebuildPending_ = true;
    // After the change that asked for it has run its course (a load, a Select All): once.
    // After a load, a moment later still, so the grid's own repaint goes first.
    QTimer::singleShot(fresh_.isEmpty() ? 0 : AfterLoadMs, this, [this] {
        if (rebuildPending_)
            rebuild();
    });
}

void MapView::rebuild()
{
    rebuildPending_ = false;
    const QStringList fresh = std::exchange(fresh_, {});
    const QString hoveredPath = hovered_ >= 0 && hovered_ < int(tiles_.size()) ? tiles_[hovered_].path : QString();
    tiles_.clear();
    tiles_.reserve(size_t(grid_.rowCount()));
    QStringList unknown = fresh;
    int ticked = 0;
    hovered_ = -1;
    for (int r = 0; r < grid_.rowCount(); ++r) {
        const MapRow& row = grid_.row(r);
        if (!isTile(row))
            continue;
        MapTile t;
        t.row = r;
        t.path = row.fullPath();
        QString name = row.mapName;
        name.replace(QChar(0), u' ');
        name = name.trimmed();
        t.name = name.isEmpty() ? row.file : name + QStringLiteral(" (") + row.file + u')';
        t.ticked = row.tick == TickState::Ticked;
        t.highlighted = highlightedIds_.contains(row.id);
        ticked += t.ticked;
        if (const TileStore::Entry* e = store_.entry(t.path); e && e->outlinesKnown)
            t.outlines = e->outlines;
        else
            unknown.append(t.path);
        if (t.path == hoveredPath)
            hovered_ = int(tiles_.size());
        tiles_.push_back(std::move(t));
    }
    if (const QString description = mapDescription(int(tiles_.size()), ticked); description != accessibleDescription())
        setAccessibleDescription(description);  // said again only when it changes
    if (!unknown.isEmpty())
        store_.requestOutlines(unknown);
    if (autoFit_)
        fitTo(false);
    requestVisibleContent();
    update();
}

void MapView::outlinesArrived()
{
    for (MapTile& t : tiles_)
        if (t.outlines.empty())
            if (const TileStore::Entry* e = store_.entry(t.path); e && e->outlinesKnown)
                t.outlines = e->outlines;
    if (autoFit_)
        fitTo(false);
    requestVisibleContent();
    update();
}

const MapTile* MapView::tileOfRow(int row) const
{
    for (const MapTile& t : tiles_)
        if (t.row == row)
            return &t;
    return nullptr;
}

QRectF MapView::screenRectOf(int row) const
{
    const MapTile* t = tileOfRow(row);
    if (!t || t->outlines.empty())
        return {};
    return viewport_.transform().mapRect(t->outlines.front());
}

QString MapView::hoveredName() const
{
    return hovered_ >= 0 && hovered_ < int(tiles_.size()) ? tiles_[hovered_].name : QString();
}

void MapView::setHighlightedRows(const QList<int>& rows)
{
    highlightedIds_.clear();
    for (int r : rows)
        if (r >= 0 && r < grid_.rowCount())
            highlightedIds_.insert(grid_.row(r).id);
    // Tiles still waiting for a rebuild may name rows that are gone (after Clear); the
    // rebuild marks them from the ids.
    for (MapTile& t : tiles_)
        t.highlighted = t.row < grid_.rowCount() && highlightedIds_.contains(grid_.row(t.row).id);
    update();
}

void MapView::fit()
{
    if (rebuildPending_)
        rebuild();  // a tick just made counts
    autoFit_ = false;
    fitTo(true);
}

void MapView::fitTo(bool preferTicked)
{
    std::optional<QRectF> bounds = fitBounds(tiles_, preferTicked);
    if (!bounds && tiles_.empty())
        bounds = worldRect(75, 180, -60, -180);  // nothing loaded: the inhabited world
    if (!bounds)
        return;  // outlines still to come
    viewport_.fit(*bounds);
    requestVisibleContent();
    update();
}

void MapView::viewMoved()
{
    autoFit_ = false;
    requestVisibleContent();
    update();
}

void MapView::requestVisibleContent()
{
    const QRectF visible = viewport_.visibleWorld();
    const double least = ContentPixels / viewport_.scale();
    for (const MapTile& t : tiles_)
        for (const QRectF& r : t.outlines)
            if (r.intersects(visible) && (r.width() >= least || r.height() >= least) && !store_.drawing(t.path)) {
                store_.requestContent(t.path);
                break;
            }
}

void MapView::resizeEvent(QResizeEvent*)
{
    viewport_.setSize(size());
    cmdFit->adjustSize();
    cmdFit->move(width() - cmdFit->width() - 6, 6);
    if (autoFit_)
        fitTo(false);
    requestVisibleContent();
}

void MapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Background);
    const QRectF visible = viewport_.visibleWorld();
    paintContent(p, visible);
    paintOutlines(p);
    paintGraticule(p);
    paintNotes(p);
}

void MapView::paintContent(QPainter& p, const QRectF& visible)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QTransform xf = viewport_.transform();
    p.setTransform(xf);
    const double least = ContentPixels / viewport_.scale();
    QList<QPointF> dots;
    for (const MapTile& t : tiles_) {
        bool shown = false;
        for (const QRectF& r : t.outlines)
            shown = shown || (r.intersects(visible) && (r.width() >= least || r.height() >= least));
        if (!shown)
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
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(dot.pen);
    for (const QPointF& at : std::as_const(dots))
        p.drawEllipse(at, dot.width / 2 + 0.5, dot.width / 2 + 0.5);
}

void MapView::paintOutlines(QPainter& p)
{
    // Rectangles of one look go to the painter together: thousands of tiles draw at once.
    QList<QRectF> ticked, unticked, highlighted;
    const QTransform xf = viewport_.transform();
    const QRectF area = QRectF(rect()).adjusted(-4, -4, 4, 4);
    for (const MapTile& t : tiles_)
        for (const QRectF& world : t.outlines) {
            const QRectF r = xf.mapRect(world);
            if (!r.intersects(area) && !(r.isEmpty() && area.contains(r.topLeft())))
                continue;
            (t.ticked ? ticked : unticked).append(r);
            if (t.highlighted)
                highlighted.append(r);
        }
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
        p.setPen(QPen(QColor(20, 20, 20), 2));
        for (const QRectF& world : tiles_[hovered_].outlines)
            p.drawRect(xf.mapRect(world));
    }
}

void MapView::paintGraticule(QPainter& p)
{
    const QList<GraticuleLine> lines = graticuleLines(viewport_.visibleWorld(), viewport_.scale());
    p.setFont(labelFont_);
    const QFontMetrics fm(labelFont_);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const GraticuleLine& line : lines) {
        p.setPen(QPen(QColor(120, 120, 120, 90), 1));
        QRect box;
        if (line.meridian) {
            const double x = viewport_.toScreen(QPointF(line.degrees, 0)).x();
            p.drawLine(QPointF(x, 0), QPointF(x, height()));
            box = QRect(int(x) + 3, height() - fm.height() - 3, fm.horizontalAdvance(line.label) + 4, fm.height());
        } else {
            const double y = viewport_.toScreen(QPointF(0, worldY(line.degrees))).y();
            p.drawLine(QPointF(0, y), QPointF(width(), y));
            box = QRect(3, int(y) - fm.height() - 1, fm.horizontalAdvance(line.label) + 4, fm.height());
        }
        p.fillRect(box, QColor(255, 255, 255, 170));
        p.setPen(QColor(70, 70, 70));
        p.drawText(box, Qt::AlignCenter, line.label);
    }
}

void MapView::paintNotes(QPainter& p)
{
    const QFontMetrics fm(font());
    auto note = [&](const QString& text, Qt::Alignment corner) {
        QRect box(0, 0, fm.horizontalAdvance(text) + 12, fm.height() + 6);
        if (corner & Qt::AlignLeft)
            box.moveLeft(6);
        else if (corner & Qt::AlignRight)
            box.moveRight(width() - 6);
        else
            box.moveLeft((width() - box.width()) / 2);
        if (corner & Qt::AlignTop)
            box.moveTop(6);
        else if (corner & Qt::AlignBottom)
            box.moveBottom(height() - fm.height() - 10);
        else
            box.moveTop((height() - box.height()) / 2);
        p.setPen(QColor(160, 160, 160));
        p.setBrush(QColor(255, 255, 255, 225));
        p.drawRoundedRect(box, 3, 3);
        p.setPen(QColor(30, 30, 30));
        p.drawText(box, Qt::AlignCenter, text);
    };
    p.setFont(font());
    p.setRenderHint(QPainter::Antialiasing, true);
    if (tiles_.empty())
        note(QStringLiteral("Load maps to see them here"), Qt::AlignCenter);
    if (!hoveredName().isEmpty())
        note(hoveredName(), Qt::AlignLeft | Qt::AlignTop);
    if (store_.busy())
        note(QStringLiteral("Reading tiles…"), Qt::AlignRight | Qt::AlignBottom);
}

void MapView::setHovered(int index)
{
    if (index == hovered_)
        return;
    hovered_ = index;
    setToolTip(hoveredName());
    update();
}

void MapView::wheelEvent(QWheelEvent* event)
{
    // One notch (120) zooms by about 1.4.
    viewport_.zoomAround(event->position(), std::pow(1.0029, event->angleDelta().y()));
    viewMoved();
    event->accept();
}

void MapView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = true;
    dragging_ = false;
    pressAt_ = lastAt_ = event->position().toPoint();
}

void MapView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (pressed_ && (event->buttons() & Qt::LeftButton)) {
        if (!dragging_ && (at - pressAt_).manhattanLength() >= QApplication::startDragDistance())
            dragging_ = true;
        if (dragging_) {
            viewport_.panBy(at - lastAt_);
            lastAt_ = at;
            viewMoved();
        }
        return;
    }
    setHovered(tileAt(tiles_, viewport_.toWorld(event->position())));
}

void MapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed_)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        return;
    }
    // A click, not a drag: the tile under it is ticked or unticked as in the grid.
    if (rebuildPending_)
        rebuild();  // the rows as they are now, after a sort just made
    const int index = tileAt(tiles_, viewport_.toWorld(event->position()));
    if (index >= 0)
        emit tickRequested(tiles_[index].row + 1);
}

void MapView::leaveEvent(QEvent*)
{
    setHovered(-1);
}

void MapView::keyPressEvent(QKeyEvent* event)
{
    const QPointF middle(width() / 2.0, height() / 2.0);
    const double step = std::max(width(), height()) / 4.0;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        viewport_.zoomAround(middle, 1.5);
        break;
    case Qt::Key_Minus:
        viewport_.zoomAround(middle, 1 / 1.5);
        break;
    case Qt::Key_Left:
        viewport_.panBy(QPointF(step, 0));
        break;
    case Qt::Key_Right:
        viewport_.panBy(QPointF(-step, 0));
        break;
    case Qt::Key_Up:
        viewport_.panBy(QPointF(0, step));
        break;
    case Qt::Key_Down:
        viewport_.panBy(QPointF(0, -step));
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    viewMoved();
}
