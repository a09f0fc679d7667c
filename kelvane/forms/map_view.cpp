#include "kelvane/forms/map_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <utility>

#include "kelvane/maplist/map_grid.h"
#include "kelvane/mapview/box_selection.h"
#include "kelvane/mapview/track_ticking.h"
#include "kelvane/mapview/graticule.h"

namespace {

constexpr int AfterLoadMs = 20;
const QColor Background(246, 244, 238);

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

    content_ = new ContentLayer(tiles_, store_, this);
    outlines_ = new OutlineLayer(tiles_, this);
    graticule_ = new GraticuleLayer(this);
    tracks_ = new TrackLayer(this);
    selection_ = new SelectionLayer(this);
    notes_ = new NoteLayer(this);
    layers_ = {content_, outlines_, graticule_, tracks_, selection_, notes_};
    for (MapLayer* layer : layers_)
        connect(layer, &MapLayer::changed, this, qOverload<>(&QWidget::update));
    QFont labels = font();
    labels.setPointSizeF(std::max(6.0, labels.pointSizeF() - 1));
    graticule_->setFont(labels);
    notes_->setFont(font());
    refreshNotes();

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
        outlines_->setHovered(-1);
        scheduleRebuild();
    });
    connect(model_, &QAbstractItemModel::layoutChanged, this, &MapView::scheduleRebuild);
    connect(model_, &QAbstractItemModel::dataChanged, this, &MapView::scheduleRebuild);
    connect(&store_, &TileStore::outlinesReady, this, &MapView::outlinesArrived);
    connect(&store_, &TileStore::contentReady, this, &MapView::refreshNotes);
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
    const int wasHovered = outlines_->hovered();
    const QString hoveredPath = wasHovered >= 0 && wasHovered < int(tiles_.size()) ? tiles_[size_t(wasHovered)].path : QString();
    tiles_.clear();
    tiles_.reserve(size_t(grid_.rowCount()));
    QStringList unknown = fresh;
    int hovered = -1;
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
        if (const TileStore::Entry* e = store_.entry(t.path); e && e->outlinesKnown)
            t.outlines = e->outlines;
        else
            unknown.append(t.path);
        if (t.path == hoveredPath)
            hovered = int(tiles_.size());
        tiles_.push_back(std::move(t));
    }
    outlines_->setHovered(hovered);
    describe();
    if (!unknown.isEmpty())
        store_.requestOutlines(unknown);
    if (autoFit_)
        fitTo(false);
    requestVisibleContent();
    update();
    refreshNotes();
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
    refreshNotes();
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
    const int hovered = outlines_->hovered();
    return hovered >= 0 && hovered < int(tiles_.size()) ? tiles_[size_t(hovered)].name : QString();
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

void MapView::describe()
{
    int ticked = 0;
    for (const MapTile& t : tiles_)
        ticked += t.ticked;
    const QString description =
        mapDescription(int(tiles_.size()), ticked, int(tracks_->tracks().size()), tracks_->lengthKm());
    if (description != accessibleDescription())
        setAccessibleDescription(description);
}

QList<int> MapView::rowsOf(const std::vector<int>& tileIndexes) const
{
    QList<int> rows;
    rows.reserve(qsizetype(tileIndexes.size()));
    for (int i : tileIndexes)
        rows.append(tiles_[size_t(i)].row);
    return rows;
}

QList<int> MapView::rowsMeeting(const QRectF& world)
{
    if (rebuildPending_)
        rebuild();  // the rows as they are now, after a sort just made
    return rowsOf(tilesMeeting(tiles_, world));
}

QList<int> MapView::rowsNearTrack(const Track& track, double km)
{
    if (rebuildPending_)
        rebuild();
    return rowsOf(tilesNearTrack(tiles_, track, km));
}

bool MapView::outlinesPending() const
{
    if (rebuildPending_ && !fresh_.isEmpty())
        return true;  // rows just added, not yet asked for
    for (const MapTile& t : tiles_)
        if (t.outlines.empty()) {
            const TileStore::Entry* e = store_.entry(t.path);
            if (!e || !e->outlinesKnown)
                return true;
        }
    return false;
}

void MapView::addTrack(const Track& track)
{
    tracks_->addTrack(track);
    describe();
}

void MapView::clearTracks()
{
    tracks_->clear();
    describe();
}

void MapView::fitTo(bool preferTicked)
{
    std::optional<QRectF> bounds = fitBounds(tiles_, preferTicked);
    if (const std::optional<QRectF> tracks = tracks_->worldBounds()) {
        // The tracks count with the tiles fitted (the ticked ones, or all).
        const QRectF t = *tracks;
        bounds = !bounds ? t
                         : QRectF(QPointF(std::min(bounds->left(), t.left()), std::min(bounds->top(), t.top())),
                                  QPointF(std::max(bounds->right(), t.right()), std::max(bounds->bottom(), t.bottom())));
    }
    if (!bounds && tiles_.empty())
        bounds = worldRect(75, 180, -60, -180);  // nothing loaded: the inhabited world
    if (!bounds)
        return;  // outlines still to come
    viewport_.fit(*bounds);
    requestVisibleContent();
    update();
}

void MapView::addLayer(MapLayer* layer)
{
    const auto above = std::find(layers_.begin(), layers_.end(), graticule_);
    layers_.insert(above, layer);
    connect(layer, &MapLayer::changed, this, qOverload<>(&QWidget::update));
    update();
}

void MapView::fitIfEmpty(const QRectF& world)
{
    if (!tiles_.empty() || !tracks_->tracks().empty() || !autoFit_)
        return;
    viewport_.fit(world);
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
    content_->requestVisible(viewport_);
    refreshNotes();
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
    for (MapLayer* layer : layers_)
        layer->paint(p, viewport_);
}

void MapView::refreshNotes()
{
    notes_->setNote(Qt::AlignCenter, tiles_.empty() ? QStringLiteral("Load maps to see them here") : QString());
    notes_->setNote(Qt::AlignLeft | Qt::AlignTop, hoveredName());
    notes_->setNote(Qt::AlignRight | Qt::AlignBottom, store_.busy() ? QStringLiteral("Reading tiles…") : QString());
}

void MapView::setHovered(int index)
{
    if (index == outlines_->hovered())
        return;
    outlines_->setHovered(index);
    setToolTip(hoveredName());
    refreshNotes();
}

void MapView::wheelEvent(QWheelEvent* event)
{
    // One notch (120) zooms by about 1.4.
    viewport_.zoomAround(event->position(), std::pow(1.0029, event->angleDelta().y()));
    viewMoved();
    event->accept();
}

void MapView::setBuildBoxMode(bool on)
{
    buildBoxMode_ = on;
    selection_->clear();
}

void MapView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = true;
    dragging_ = false;
    boxing_ = event->modifiers() & Qt::ShiftModifier;
    pressAt_ = lastAt_ = event->position().toPoint();
}

void MapView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (pressed_ && (event->buttons() & Qt::LeftButton)) {
        if (!dragging_ && (at - pressAt_).manhattanLength() >= QApplication::startDragDistance())
            dragging_ = true;
        if (dragging_ && boxing_) {
            const bool untick = event->modifiers() & Qt::ControlModifier;
            selection_->setBox(QRectF(viewport_.toWorld(pressAt_), viewport_.toWorld(at)).normalized(),
                               untick ? SelectionLayer::Mode::Untick : SelectionLayer::Mode::Tick);
        } else if (dragging_) {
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
    if (boxing_) {
        // Shift+click or Shift+drag: every tile the box meets, a click's point a box of no
        // size. Ctrl at the release decides, as the box's colour showed while dragging.
        boxing_ = false;
        dragging_ = false;
        selection_->clear();
        const QRectF box =
            QRectF(viewport_.toWorld(pressAt_), viewport_.toWorld(event->position())).normalized();
        if (buildBoxMode_) {
            // The box a map build takes: it stays drawn and ticks nothing.
            selection_->setBox(box, SelectionLayer::Mode::Tick);
            update();
            emit buildBoxDrawn(box);
            return;
        }
        const QList<int> rows = rowsMeeting(box);
        if (!rows.isEmpty())
            emit boxSelected(rows, !(event->modifiers() & Qt::ControlModifier));
        return;
    }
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
    case Qt::Key_Escape:
        if (!boxing_)
            return QWidget::keyPressEvent(event);
        // The box is let go: nothing is ticked and the release is a plain one.
        boxing_ = pressed_ = dragging_ = false;
        selection_->clear();
        return;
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
