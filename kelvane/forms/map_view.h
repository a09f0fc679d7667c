#pragma once
// The map view beside the grid: every loaded tile's outline (filled when ticked, marked
// when its row is selected in the grid), the tiles' own content under the outlines, a
// graticule, tracks and notes. The wheel zooms around the pointer, a drag pans, Fit shows
// the ticked tiles and the tracks (all tiles when none is ticked), hovering names the
// tile and a click asks for its row to be ticked as a click in the grid would. Shift+drag
// draws a box and asks for every tile it meets to be ticked (Ctrl+Shift+drag: unticked).
//
// What is drawn comes from layers (kelvane/mapview), painted bottom to top; the view keeps
// the input and their order. It never waits on a file: outlines and content come from a
// TileStore that reads them off the GUI thread, and the view redraws as they arrive.

#include <QAbstractItemModel>
#include <QSet>
#include <QToolButton>
#include <QWidget>

#include "kelvane/mapview/content_layer.h"
#include "kelvane/mapview/graticule_layer.h"
#include "kelvane/mapview/map_viewport.h"
#include "kelvane/mapview/note_layer.h"
#include "kelvane/mapview/outline_layer.h"
#include "kelvane/mapview/selection_layer.h"
#include "kelvane/mapview/tile_layer.h"
#include "kelvane/mapview/tile_store.h"
#include "kelvane/mapview/track_layer.h"

class MapGrid;

class MapView : public QWidget {
    Q_OBJECT
public:
    // Shows the rows of `grid`; `model` is the grid's model, whose signals say when they change.
    MapView(const MapGrid& grid, QAbstractItemModel* model, QWidget* parent = nullptr);

    TileStore& tileStore() { return store_; }
    MapViewport& viewport() { return viewport_; }
    const std::vector<MapTile>& tiles() const { return tiles_; }
    // The tile shown for grid row `row` (from 0); null when the row has none.
    const MapTile* tileOfRow(int row) const;
    // Where a tile's first outline lies on the view, in pixels; empty when not known.
    QRectF screenRectOf(int row) const;
    QString hoveredName() const;

    // The layers, bottom to top: content, outlines, graticule, tracks, selection, notes.
    const std::vector<MapLayer*>& layers() const { return layers_; }
    ContentLayer& contentLayer() { return *content_; }
    OutlineLayer& outlineLayer() { return *outlines_; }
    TrackLayer& trackLayer() { return *tracks_; }
    SelectionLayer& selectionLayer() { return *selection_; }
    NoteLayer& noteLayer() { return *notes_; }

    // Adds a layer of someone else's above the tiles' outlines, below the graticule.
    void addLayer(MapLayer* layer);
    // Shows `world` (the receiver's maps, say) when no tile is loaded to fit to.
    void fitIfEmpty(const QRectF& world);

    // Marks the tiles of these grid rows (from 0): the rows selected in the grid.
    void setHighlightedRows(const QList<int>& rows);

    // The grid rows (from 0, ascending) of the tiles one of whose outlines meets `world`,
    // or comes within `km` of `track`; tiles whose outlines are still being read are not
    // among them.
    QList<int> rowsMeeting(const QRectF& world);
    QList<int> rowsNearTrack(const Track& track, double km);
    // Some tile's outlines are still being read.
    bool outlinesPending() const;
    // Draws a track over the map, with those already drawn; Fit takes it in.
    void addTrack(const Track& track);
    void clearTracks();
    // In build mode a Shift+drag box ticks nothing: it stays drawn and is reported with
    // buildBoxDrawn, for a map build to take.
    void setBuildBoxMode(bool on);
    bool buildBoxMode() const { return buildBoxMode_; }

public slots:
    // Shows the ticked tiles, or all of them when none is ticked.
    void fit();

signals:
    // A click on a tile: its grid row, counted from 1 as the grid counts them.
    void tickRequested(int row);
    // A box drawn with Shift+drag: the grid rows (from 0) of the tiles it met, to be
    // ticked, or unticked when Ctrl was held too.
    void boxSelected(const QList<int>& rows, bool tick);
    // A box drawn in build mode, in world coordinates.
    void buildBoxDrawn(const QRectF& world);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Reads the grid's rows again. The files of rows just added are looked at again even
    // when known: one may have changed since it was read.
    void rebuild();
    void scheduleRebuild();
    void outlinesArrived();
    void viewMoved();
    // Fits the ticked tiles (`preferTicked`, when any is) or all tiles.
    void fitTo(bool preferTicked);
    // Asks for the content of the tiles large enough on screen to show it.
    void requestVisibleContent();
    void setHovered(int index);
    // The notes that follow the tiles, the pointer and the store.
    void refreshNotes();
    // The accessible description, said again only when it changes.
    void describe();
    QList<int> rowsOf(const std::vector<int>& tileIndexes) const;

    const MapGrid& grid_;
    QAbstractItemModel* model_;
    TileStore store_;
    MapViewport viewport_;
    std::vector<MapTile> tiles_;
    QSet<quint64> highlightedIds_;  // grid row ids, which survive a sort
    bool rebuildPending_ = false;
    QStringList fresh_;    // paths of rows added since the last rebuild
    bool autoFit_ = true;  // until the user moves the map, it follows what loads
    QPoint pressAt_, lastAt_;
    bool pressed_ = false, dragging_ = false;
    bool boxing_ = false;  // the press began a Shift+drag box
    bool buildBoxMode_ = false;
    ContentLayer* content_;
    OutlineLayer* outlines_;
    GraticuleLayer* graticule_;
    TrackLayer* tracks_;
    SelectionLayer* selection_;
    NoteLayer* notes_;
    std::vector<MapLayer*> layers_;  // bottom to top
    QToolButton* cmdFit;
};
