// Making maps from an OpenStreetMap extract: a box of a street-grid extract of about 20 MB
// that the benchmark writes, built by Kelvane's MapBuildJob against the same osmium,
// mkgmap-splitter and mkgmap commands run by hand in a shell, one after the other. Prints
// both times and their ratio (target at most 1.05), the cores the tools were given, the
// tools' peak memory, the second build of the same box (taken from the first; target under
// 1 s) and the longest gap between turns of the event loop during Kelvane's build (target
// under 50 ms).
//
// The machine is shared, so each is run `rounds` times (2 unless given), in turn, and the
// best of each is compared.
//
// Usage: kelvane_make_maps_bench [work folder [rounds]]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <time.h>

#include "kelvane/control/map_build_job.h"

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A shell word.
QString quoted(const QString& s)
{
    return u'\'' + QString(s).replace(u'\'', QLatin1String("'\\''")) + u'\'';
}

QString line(const QString& program, const QStringList& arguments)
{
    QStringList words{program};
    for (const QString& a : arguments)
        words << quoted(a);
    return words.join(u' ');
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long childPeakKiB()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

struct Gap {
    double wallMs = 0;  // counts the time other processes (the tools) had the cores
    double cpuMs = 0;   // the event loop's own thread's work between two turns
};

constexpr int tickMs = 5;

// Runs `job` to its end, the event loop's longest gaps between turns measured meanwhile.
Gap runMeasured(MapBuildJob& job, double* seconds)
{
    QElapsedTimer wall, gap;
    Gap worst;
    double lastCpu = threadCpuMs();
    // A turn every 5 ms: a timer of 0 would spin the event loop and take a
    // core from the tools it is measured beside. The 5 ms are not counted.
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    turns.setInterval(tickMs);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const double ms = std::max(0.0, double(gap.nsecsElapsed()) / 1e6 - tickMs);
        if (ms > 50 && qEnvironmentVariableIsSet("BENCH_GAPS"))
            std::fprintf(stderr, "gap %.1f ms at %.2f s, %s\n", ms, double(wall.nsecsElapsed()) / 1e9,
                         qPrintable(job.stageText()));
        const double cpu = threadCpuMs();
        worst.wallMs = std::max(worst.wallMs, ms);
        worst.cpuMs = std::max(worst.cpuMs, cpu - lastCpu);
        lastCpu = cpu;
        gap.restart();
    });
    QEventLoop loop;
    QObject::connect(&job, &Job::result, &loop, &QEventLoop::quit);
    wall.start();
    gap.start();
    turns.start();
    job.start();
    if (!job.isFinished())
        loop.exec();
    turns.stop();
    *seconds = double(wall.nsecsElapsed()) / 1e9;
    return worst;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(work);
    const QString extract = work + QStringLiteral("/grid.osm");
    if (!QFileInfo::exists(extract) &&
        !run(QStringLiteral("python3"), {QStringLiteral(SCRIPTS "/write_street_grid.py"), extract,
                                         QStringLiteral("490"), QStringLiteral("46.0"), QStringLiteral("7.0"),
                                         QStringLiteral("0.0005")})) {
        std::fprintf(stderr, "cannot write the extract\n");
        return 1;
    }
    MapBuildRequest r;
    r.extract = extract;
    r.area.kind = OsmArea::Kind::Box;
    r.area.south = 46.02, r.area.north = 46.20, r.area.west = 7.02, r.area.east = 7.20;
    r.area.label = QStringLiteral("bench box");
    r.options.firstMapId = 70500001;
    r.options.cores = std::max(1, QThread::idealThreadCount());
    r.options.heapMb = javaHeapMb(machineMemoryBytes(), QFileInfo(extract).size(), r.options.cores);
    r.date = QStringLiteral("2026-01-01");

    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    double handSeconds = 1e9, kelvaneSeconds = 1e9;
    Gap gap;
    long handPeak = 0;
    r.buildsRoot = work + QStringLiteral("/Built maps");
    std::unique_ptr<MapBuildJob> build;
    for (int round = 0; round < rounds; ++round) {
        // By hand: the same three commands in a shell.
        const QString hand = work + QStringLiteral("/by-hand");
        QDir(hand).removeRecursively();
        QDir().mkpath(hand + QStringLiteral("/split"));
        QDir().mkpath(hand + QStringLiteral("/tiles"));
        const QString env = javaEnvironment(r.options.heapMb).join(u' ');
        const QString script =
            line(QStringLiteral("osmium"), osmiumExtractArguments(extract, r.area, QString(), hand + "/area.osm.pbf")) +
            " >/dev/null && " + env + u' ' +
            line(QStringLiteral("mkgmap-splitter"), splitterArguments(hand + "/area.osm.pbf", hand + "/split", r.options)) +
            " >/dev/null && " + env + u' ' +
            line(QStringLiteral("mkgmap"), mkgmapArguments(hand + "/split/template.args", hand + "/tiles", r.options)) +
            " >/dev/null";
        QElapsedTimer t;
        t.start();
        if (!run(QStringLiteral("sh"), {QStringLiteral("-c"), script})) {
            std::fprintf(stderr, "the commands by hand failed\n");
            return 1;
        }
        handSeconds = std::min(handSeconds, double(t.nsecsElapsed()) / 1e9);
        handPeak = childPeakKiB();

        QDir(r.buildsRoot).removeRecursively();
        build = std::make_unique<MapBuildJob>(r);
        build->setAutoDelete(false);
        double seconds = 0;
        const Gap g = runMeasured(*build, &seconds);
        gap.wallMs = std::max(gap.wallMs, g.wallMs);
        gap.cpuMs = std::max(gap.cpuMs, g.cpuMs);
        kelvaneSeconds = std::min(kelvaneSeconds, seconds);
        if (build->outcome() != MapBuildJob::Outcome::Built) {
            std::fprintf(stderr, "the build failed: %s\n%s\n", qPrintable(build->errorText()),
                         qPrintable(build->details()));
            return 1;
        }
    }
    MapBuildJob again(r);
    again.setAutoDelete(false);
    double cachedSeconds = 0;
    runMeasured(again, &cachedSeconds);

    std::printf("extract                          : %s, %.1f MB, %lld nodes in the box\n", qPrintable(extract),
                double(QFileInfo(extract).size()) / 1048576, build->nodes());
    std::printf("tiles made                       : %lld\n", qlonglong(build->tiles().size()));
    std::printf("cores given to the tools         : %d (Java heap %d MB)\n", r.options.cores, r.options.heapMb);
    std::printf("commands by hand in a shell      : %.2f s (best of %d)\n", handSeconds, rounds);
    std::printf("Kelvane's build                  : %.2f s (best of %d; it also counts the nodes in the box)\n",
                kelvaneSeconds, rounds);
    std::printf("ratio Kelvane / by hand          : %.3f (target at most 1.05): %s\n", kelvaneSeconds / handSeconds,
                kelvaneSeconds / handSeconds <= 1.05 ? "met" : "MISSED");
    std::printf("peak memory of a tool            : %ld KiB\n", std::max(handPeak, childPeakKiB()));
    std::printf("same box again, built before     : %.3f s (target under 1 s): %s\n", cachedSeconds,
                again.outcome() == MapBuildJob::Outcome::Cached && cachedSeconds < 1 ? "met" : "MISSED");
    std::printf("longest gap of the event loop    : %.1f ms wall, %.1f ms of its thread's CPU (target under 50 ms): "
                "%s wall, %s CPU\n",
                gap.wallMs, gap.cpuMs, gap.wallMs < 50 ? "met" : "MISSED", gap.cpuMs < 50 ? "met" : "MISSED");
    return 0;
}
