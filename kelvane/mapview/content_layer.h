#pragma once
// The tiles' own content under their outlines: roads, water, areas and points, for the
// tiles large enough on screen to show it. It asks the TileStore for what it needs.
//
// The content is painted off the GUI thread into an image the size of the view, which the
// GUI thread only copies to the screen: many products stacked on one spot cost drawing
// time on a worker, never a frozen window. One render runs at a time, and each stops
// after about a tenth of a second to hand over what it has, so content shows as it fills
// in; what arrives meanwhile is gathered into the next. New tiles on an unchanged view are
// painted over the image already made. While the view moves, the last image is shown
// moved and scaled with it until the new one is ready.

#include <QImage>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "kelvane/mapview/map_layer.h"
#include "kelvane/mapview/tile_layer.h"
#include "kelvane/mapview/tile_store.h"

class QThreadPool;

class ContentLayer : public MapLayer {
    Q_OBJECT
public:
    // A tile's content is shown once the tile is this large on screen; smaller, its
    // outline says all there is room for.
    static constexpr double ContentPixels = 48;
    // What one render does at most before it hands over its image, in milliseconds (a
    // single tile's content is never split).
    static constexpr int RenderSliceMs = 100;

    // Paints the content of `tiles` (kept and changed by the caller) that `store` holds.
    ContentLayer(const std::vector<MapTile>& tiles, TileStore& store, QObject* parent = nullptr);
    // Waits for the render under way, told to stop.
    ~ContentLayer() override;

    // Whether `tile` is in sight and large enough to show its content.
    static bool shows(const MapTile& tile, const MapViewport& viewport);
    // Asks the store for the content of the tiles shown and not yet decoded.
    void requestVisible(const MapViewport& viewport);

    // Copies the image made for the view to the painter, moved and scaled when the view
    // changed since, and starts a render when it is not up to date.
    void paint(QPainter& p, const MapViewport& viewport) override;
    // True when the image is that of `viewport` with all the content held now: what a
    // paint shows is final.
    bool settled(const MapViewport& viewport) const;

    // Paints `drawings` as `viewport` shows them, over what `p` holds, in pixels; gives up
    // between features once `stop` turns true. Runs on any thread.
    static void paintDrawings(QPainter& p, const std::vector<std::shared_ptr<const TileDrawing>>& drawings,
                              const MapViewport& viewport, const std::atomic<bool>* stop = nullptr);

private:
    using Drawings = std::vector<std::shared_ptr<const TileDrawing>>;
    struct Rendered;
    // The content of the tiles `viewport` shows, in the tiles' order.
    Drawings wantedFor(const MapViewport& viewport) const;
    // Starts the next render when the image is behind what is wanted and none runs.
    void renderIfBehind();
    void takeRender(const Rendered& done);

    const std::vector<MapTile>& tiles_;
    TileStore& store_;
    QImage image_;                 // transparent where no content is; null when none is
    bool haveImage_ = false;       // image_ was made for imageViewport_
    MapViewport imageViewport_;    // what image_ shows
    Drawings imageDrawings_;       // and with what
    QImage previous_;              // the last finished image, shown under a new one filling in
    MapViewport previousViewport_;
    bool imageComplete_ = false;   // image_ holds all it was started for
    std::optional<MapViewport> wanted_;  // the view last painted
    qreal pixelRatio_ = 1;
    std::shared_ptr<std::atomic<bool>> stop_;  // of the render under way; null when none
    MapViewport renderViewport_;
    std::unique_ptr<QThreadPool> pool_;
};
