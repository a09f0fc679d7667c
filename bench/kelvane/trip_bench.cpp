// Times picking tiles for a trip in the main window with 5000 tiles loaded as a folder,
// their outlines a 100 x 50 block of 0.05-degree tiles over 5-10 E, 45-47.5 N (the
// outline reader is replaced, so no file is decoded):
// - ticking along a track of 20000 points, about 1000 km: three passes west to east
//   across the block joined by two legs north, at the 2 km offered first (also 0.5 and
//   10 km); the search for the tiles alone, and with the ticking through the map list;
// - a box selection: the tiles a box meets, found and ticked through the map list, for a
//   box over a quarter of the block and one over all of it.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "bench/kelvane/blank_tiles.h"
#include "bench/kelvane/no_dialogs.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/mapview/map_viewport.h"
#include "kelvane/mapview/track_ticking.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/wine_prefix.h"

namespace {

constexpr int TileCount = 5000;
constexpr int Columns = 100;
constexpr int FirstId = 63240000;
constexpr int TrackPoints = 20000;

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

// The corners of the route, then TrackPoints points spread evenly along it.
Track benchTrack()
{
    const std::vector<GeoPoint> corners = {{45.4, 5.4}, {45.4, 9.1}, {46.25, 9.1}, {46.25, 5.4}, {47.1, 5.4},
                                           {47.1, 9.1}};
    std::vector<double> legs;
    double total = 0;
    for (size_t i = 1; i < corners.size(); ++i)
        total += legs.emplace_back(distanceKm(corners[i - 1], corners[i]));
    Track track;
    track.name = QStringLiteral("bench");
    track.segments.emplace_back();
    for (int k = 0; k < TrackPoints; ++k) {
        double at = total * k / (TrackPoints - 1);
        size_t leg = 0;
        while (leg + 1 < legs.size() && at > legs[leg]) {
            at -= legs[leg];
            ++leg;
        }
        const double f = std::min(1.0, at / legs[leg]);
        const GeoPoint a = corners[leg], b = corners[leg + 1];
        track.segments.back().push_back(
            {a.latitude + (b.latitude - a.latitude) * f, a.longitude + (b.longitude - a.longitude) * f});
    }
    return track;
}

// Milliseconds of this thread's own CPU time: what the work costs, without the time the
// thread waits while other programs have the processor.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Timing {
    std::vector<double> ms, cpu;  // sorted
    double best() const { return ms.front(); }
    double median() const { return ms[ms.size() / 2]; }
    double cpuMedian() const { return cpu[cpu.size() / 2]; }
};

// `runs` times: `prepare` untimed, then `work` timed.
Timing timed(int runs, const std::function<void()>& prepare, const std::function<void()>& work)
{
    Timing t;
    QElapsedTimer clock;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const double cpuBefore = threadCpuMs();
        clock.restart();
        work();
        t.ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        t.cpu.push_back(threadCpuMs() - cpuBefore);
    }
    std::sort(t.ms.begin(), t.ms.end());
    std::sort(t.cpu.begin(), t.cpu.end());
    return t;
}

void print(const char* what, const Timing& t, double goal)
{
    std::printf("%-44s %8.2f ms median, %.2f ms best of %zu, CPU %.2f ms median", what, t.median(), t.best(),
                t.ms.size(), t.cpuMedian());
    // On a quiet machine wall clock and CPU time agree; on a busy one the wall clock also
    // counts the time other programs had the processor.
    if (goal > 0)
        std::printf("  (goal %.0f ms: wall %s, CPU %s)", goal, t.median() < goal ? "met" : "MISSED",
                    t.cpuMedian() < goal ? "met" : "MISSED");
    std::printf("\n");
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
    MapListPanel* list = window.mapList();
    view->tileStore().setReader({outlineOf, [](const std::string&) { return TileFile{}; }});
    window.resize(1600, 900);
    window.show();
    window.loadFolder(folder);
    QElapsedTimer wait;
    wait.start();
    while ((view->tileStore().busy() || view->outlinesPending()) && wait.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (view->outlinesPending())
        qFatal("the outlines did not arrive");
    QApplication::processEvents();
    auto none = [&] {
        list->on_cmdSelectNone_clicked();
        QApplication::processEvents();  // the view takes in the unticking, untimed
    };

    const Track track = benchTrack();
    std::printf("tiles                                        %d, 0.05 degrees square\n", TileCount);
    std::printf("track                                        %d points, %.0f km\n", track.pointCount(),
                track.lengthKm());
    int ticked = 0;
    for (double km : {0.5, 2.0, 10.0}) {
        const Timing search = timed(9, [] {}, [&] { ticked = int(view->rowsNearTrack(track, km).size()); });
        std::printf("tiles within %4.1f km of the track            %d\n", km, ticked);
        print("  found", search, km == 2.0 ? 20 : 0);
    }
    const Timing along =
        timed(9, none, [&] { list->setRowsTicked(view->rowsNearTrack(track, DefaultTrackDistanceKm), true); });
    print("  2 km: found and ticked through the list", along, 20);
    std::printf("  ticked                                     %d\n", window.grid().selectedCount());

    // A box over the block's south-west quarter, then one over the whole block.
    const QRectF quarter = worldRect(46.24, 7.49, 45.01, 5.01);
    const QRectF whole = worldRect(47.6, 10.1, 44.9, 4.9);
    for (const auto& [name, area] : {std::pair{"quarter", quarter}, std::pair{"whole", whole}}) {
        const QRectF box = area;
        int met = 0;
        const Timing find = timed(31, [] {}, [&] { met = int(view->rowsMeeting(box).size()); });
        std::printf("box over the %-7s                          %d tiles\n", name, met);
        print("  found", find, 0);
        const Timing tick = timed(31, none, [&] { list->setRowsTicked(view->rowsMeeting(box), true); });
        print("  found and ticked through the list", tick, 2);
        const Timing untick = timed(
            31, [&] { list->on_cmdSelectAll_clicked(); QApplication::processEvents(); },
            [&] { list->setRowsTicked(view->rowsMeeting(box), false); });
        print("  found and unticked (Ctrl+Shift)", untick, 2);
    }
    return 0;
}
