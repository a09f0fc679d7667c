// Times one redraw of the map view with 5000 tile outlines in sight, as the window draws
// it: the tiles are loaded into the main window as a folder, their outlines laid out as a
// 100 x 50 block of neighbouring tiles (the outline reader is replaced, so the figure is
// the drawing alone), one in five ticked and one row selected. Also times a redraw zoomed
// in on a corner, where most outlines are passed over, and one with a 20,000-point track
// drawn over all 5000: unmoved, while zooming (the track drawn anew each time) and while
// panning. Each layer's own share of a redraw is timed too, painted into an image.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "bench/kelvane/blank_tiles.h"
#include "bench/kelvane/no_dialogs.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/wine_prefix.h"

namespace {

constexpr int TileCount = 5000;
constexpr int Columns = 100;
constexpr int FirstId = 63240000;

// Tile n of the block: 0.05 degrees square, west to east then south to north.
TileFile outlineOf(const std::string& path)
{
    const int n = QFileInfo(QString::fromStdString(path)).baseName().toInt() - FirstId;
    TileFile file;
    TileOutline o;
    const double west = 5.0 + (n % Columns) * 0.05, south = 45.0 + (n / Columns) * 0.05;
    o.bounds = {south + 0.05, west + 0.05, south, west};
    file.outlines.push_back(o);
    return file;
}

// Milliseconds of the GUI thread's own CPU time: what a redraw costs, without the time the
// thread waits while other programs have the processor.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Timings {
    std::vector<double> wall, cpu;  // sorted
    double median() const { return wall[wall.size() / 2]; }
    double cpuMedian() const { return cpu[cpu.size() / 2]; }
};

// Each of `runs` repaints, wall clock and thread CPU time, each after `move` changed the
// view (or not).
Timings redraws(
    QWidget& view, int runs, const std::function<void(int)>& move = [](int) {})
{
    Timings t;
    QElapsedTimer clock;
    for (int i = 0; i < runs; ++i) {
        move(i);
        const double cpuBefore = threadCpuMs();
        clock.restart();
        view.repaint();
        t.wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        t.cpu.push_back(threadCpuMs() - cpuBefore);
    }
    std::sort(t.wall.begin(), t.wall.end());
    std::sort(t.cpu.begin(), t.cpu.end());
    return t;
}

// The median thread CPU time of one layer painting the view into an image.
double layerCpuMs(MapLayer& layer, const MapViewport& viewport, int runs)
{
    QImage image(viewport.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        QPainter p(&image);
        const double before = threadCpuMs();
        layer.paint(p, viewport);
        cpu.push_back(threadCpuMs() - before);
    }
    std::sort(cpu.begin(), cpu.end());
    return cpu[cpu.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/tiles/");
    writeBlankTiles(folder, TileCount, FirstId);

    NoDialogs dialogs;
    RegistryBackend registry(dir.filePath(QStringLiteral("none/system.reg")), QString());
    MainWindow window(dialogs, registry, WinePrefix(dir.filePath(QStringLiteral("none"))), dir.path());
    MapView* view = window.mapView();
    view->tileStore().setReader({outlineOf, [](const std::string&) { return TileFile{}; }});
    window.resize(1600, 900);
    window.show();
    window.loadFolder(folder);
    QElapsedTimer wait;
    wait.start();
    auto allOutlines = [view] {
        return view->tiles().size() == TileCount && std::all_of(view->tiles().begin(), view->tiles().end(),
                                                                [](const MapTile& t) { return !t.outlines.empty(); });
    };
    while ((view->tileStore().busy() || !allOutlines()) && wait.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!allOutlines())
        qFatal("the outlines did not arrive");
    const double outlinesMs = double(wait.nsecsElapsed()) / 1e6;
    view->fit();  // nothing ticked yet: all of them
    for (int row = 1; row <= TileCount; row += 5)
        window.mapList()->on_MSFlexGrid1_tickRequested(row);
    QApplication::processEvents();
    int shown = 0;
    for (const MapTile& t : view->tiles())
        shown += QRectF(view->rect()).intersects(view->viewport().transform().mapRect(t.outlines.front()));

    const Timings all = redraws(*view, 31);
    // A track winding across the whole block, west to east: 20,000 points.
    QPolygonF track;
    for (int i = 0; i < 20000; ++i) {
        const double along = i / 19999.0;
        track.append(QPointF(5.0 + 5.0 * along, 46.25 + 1.1 * std::sin(along * 40) * std::cos(along * 7)));
    }
    view->trackLayer().addTrack(track);
    const Timings withTrack = redraws(*view, 31);
    std::vector<std::pair<QString, double>> layerCosts;
    for (MapLayer* layer : view->layers())
        layerCosts.emplace_back(QString::fromLatin1(layer->metaObject()->className()),
                                layerCpuMs(*layer, view->viewport(), 31));
    // In and out by a wheel notch's tenth, around the middle: the track is simplified and
    // drawn anew each time.
    const QPointF middle(view->width() / 2.0, view->height() / 2.0);
    const Timings zooming =
        redraws(*view, 31, [&](int i) { view->viewport().zoomAround(middle, i % 2 ? 1 / 1.035 : 1.035); });
    // A drag, a few pixels a move, there and back.
    const Timings panning =
        redraws(*view, 31, [&](int i) { view->viewport().panBy(QPointF((i / 8) % 2 ? -4 : 4, (i / 8) % 2 ? 2 : -2)); });
    view->trackLayer().clear();
    view->viewport().zoomAround(QPointF(10, view->height() - 10.0), 12);
    const Timings zoomed = redraws(*view, 31);

    std::printf("tiles                            %d (%d in sight, %d ticked)\n", TileCount, shown,
                window.grid().selectedCount());
    std::printf("view size                        %d x %d pixels\n", view->width(), view->height());
    std::printf("outlines read after the load     %8.1f ms (off the GUI thread)\n", outlinesMs);
    std::printf("one redraw, all in sight         %8.2f ms median, %.2f ms best, %.2f ms worst of %zu\n", all.median(),
                all.wall.front(), all.wall.back(), all.wall.size());
    std::printf("  its GUI thread CPU time        %8.2f ms median\n", all.cpuMedian());
    std::printf("one redraw, with a 20,000-point track%8.2f ms median (CPU %.2f ms), %.2f ms worst\n",
                withTrack.median(), withTrack.cpuMedian(), withTrack.wall.back());
    std::printf("  while zooming (track drawn anew)%8.2f ms median (CPU %.2f ms)\n", zooming.median(),
                zooming.cpuMedian());
    std::printf("  while panning                  %8.2f ms median (CPU %.2f ms)\n", panning.median(),
                panning.cpuMedian());
    std::printf("  each layer's own CPU time, unmoved:");
    for (const auto& [name, ms] : layerCosts)
        std::printf(" %s %.2f", qPrintable(name), ms);
    std::printf(" ms\n");
    std::printf("one redraw, zoomed in on a corner%8.2f ms median (CPU %.2f ms)\n", zoomed.median(),
                zoomed.cpuMedian());
    // On a quiet machine the two agree; on a busy one the wall clock also counts the time
    // other programs had the processor.
    std::printf(
        "goal                               16.00 ms  (wall median %s, CPU median %s; with the track: %s, %s)\n",
        all.median() < 16.0 ? "met" : "MISSED", all.cpuMedian() < 16.0 ? "met" : "MISSED",
        withTrack.median() < 16.0 ? "met" : "MISSED", withTrack.cpuMedian() < 16.0 ? "met" : "MISSED");
    std::printf("goal with the track                 8.00 ms  (wall median %s, CPU median %s)\n",
                withTrack.median() < 8.0 ? "met" : "MISSED", withTrack.cpuMedian() < 8.0 ? "met" : "MISSED");
    return 0;
}
