// How long the GUI thread goes without turning its event loop while the map view fills in
// the content of products stacked on one spot: 20 copies (by default) of a dense routable
// tile of about 1 MB, a street grid compiled by mkgmap, each under its own map ID, loaded
// into the main window as a folder and shown filling the view. A 0-ms timer records the
// gap between its turns, in wall time and in the GUI thread's own CPU time (on a busy
// machine the wall clock also counts the time others had the processor); the goal is no
// gap above 50 ms. Then the same after zooming in twice and panning, where what was
// drawn has to be drawn again.
//
// Usage: kelvane_stacked_bench [cache folder [copies]]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "bench/kelvane/no_dialogs.h"
#include "bench/street_grid.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/wine_prefix.h"

namespace fs = std::filesystem;

namespace {

constexpr double GoalMs = 50;
constexpr uint32_t FirstId = 71100000;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest gaps between turns of the event loop while it runs.
class GapMeter : public QObject {
public:
    GapMeter()
    {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, &GapMeter::turn);
    }
    void start()
    {
        worstWall = worstCpu = 0;
        over = turns = 0;
        wall_.start();
        lastWall_ = 0;
        lastCpu_ = threadCpuMs();
        timer_.start();
    }
    void stop() { timer_.stop(); }

    double worstWall = 0, worstCpu = 0;
    int over = 0, turns = 0;  // gaps above the goal, in wall time

private:
    void turn()
    {
        const double wall = double(wall_.nsecsElapsed()) / 1e6, cpu = threadCpuMs();
        worstWall = std::max(worstWall, wall - lastWall_);
        worstCpu = std::max(worstCpu, cpu - lastCpu_);
        over += wall - lastWall_ > GoalMs;
        ++turns;
        lastWall_ = wall;
        lastCpu_ = cpu;
    }

    QTimer timer_;
    QElapsedTimer wall_;
    double lastWall_ = 0, lastCpu_ = 0;
};

bool contentShown(MapView& view, int copies)
{
    if (view.tileStore().busy() || int(view.tiles().size()) != copies)
        return false;
    for (const MapTile& t : view.tiles())
        if (!view.tileStore().drawing(t.path))
            return false;
    return view.contentLayer().settled(view.viewport());
}

struct Fill {
    double ms = 0;
    bool done = false;
};

// Runs the event loop, gaps measured, until every copy's content is drawn for the view.
Fill fillIn(MapView& view, int copies, GapMeter& gaps)
{
    QElapsedTimer clock;
    clock.start();
    gaps.start();
    Fill fill;
    while (!(fill.done = contentShown(view, copies)) && clock.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // A last moment for the repaint the final image asked for.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    gaps.stop();
    fill.ms = double(clock.nsecsElapsed()) / 1e6;
    return fill;
}

void report(const char* what, const Fill& fill, const GapMeter& gaps)
{
    std::printf("%s\n", what);
    std::printf("  content drawn after              %9.1f ms%s\n", fill.ms, fill.done ? "" : " (NOT FINISHED)");
    std::printf("  longest gap between loop turns   %9.1f ms wall, %.1f ms GUI thread CPU (%d turns, %d over %.0f ms)\n",
                gaps.worstWall, gaps.worstCpu, gaps.turns, gaps.over, GoalMs);
    std::printf("  goal                             %9.1f ms  (wall %s, CPU %s)\n", GoalMs,
                gaps.worstWall <= GoalMs ? "met" : "MISSED", gaps.worstCpu <= GoalMs ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path cache = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "trevask-bench-cache";
    const int copies = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const fs::path tile = streetGridTile(cache, MKGMAP_PATH, 160, "71000160");
    const Bytes bytes = readFile(tile);

    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/tiles/");
    QDir().mkpath(folder);
    for (int i = 0; i < copies; ++i)
        writeFile(fs::path(folder.toStdString()) / (std::to_string(FirstId + uint32_t(i)) + ".img"),
                  copyUnderMapId(bytes, FirstId + uint32_t(i)));

    NoDialogs dialogs;
    RegistryBackend registry(dir.filePath(QStringLiteral("none/system.reg")), QString());
    MainWindow window(dialogs, registry, WinePrefix(dir.filePath(QStringLiteral("none"))), dir.path());
    MapView* view = window.mapView();
    window.resize(1600, 900);
    window.show();

    GapMeter gaps;
    window.loadFolder(folder);
    const Fill load = fillIn(*view, copies, gaps);
    size_t points = 0;
    if (const auto drawing = view->tileStore().drawing(view->tiles().front().path))
        points = size_t(drawing->pointCount);
    std::printf("tile                               %s, %ju bytes, %zu points to draw\n", tile.filename().c_str(),
                uintmax_t(fs::file_size(tile)), points);
    std::printf("copies stacked on one spot         %d\n", copies);
    std::printf("view size                          %d x %d pixels\n", view->width(), view->height());
    report("loading the folder, content filling in:", load, gaps);

    const QPointF middle(view->width() / 2.0, view->height() / 2.0);
    view->viewport().zoomAround(middle, 2);
    view->update();
    QApplication::processEvents();
    view->viewport().zoomAround(middle, 2);
    view->viewport().panBy(QPointF(120, -80));
    view->update();
    const Fill moved = fillIn(*view, copies, gaps);
    report("zoomed in twice and panned, drawn again:", moved, gaps);
    return 0;
}
