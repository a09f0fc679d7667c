// Reading a 200 MB GPX track file for "tick along a track": the whole file held in memory
// and parsed (as Kelvane did), against the points streamed from the file as it is read.
// Each way runs in a child process of its own, so its peak memory is its own; prints the
// time, the peak resident memory and the ratios.
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

#include "kelvane/mapview/track_file.h"

namespace {

constexpr qint64 fileBytes = 200LL * 1024 * 1024;

// A track of one segment per few thousand points, as a logger writes it: position,
// elevation and time for each point, until the file reaches `bytes`.
bool writeTrack(const QString& path, qint64 bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
              "<trk><name>Bench</name>\n<trkseg>\n");
    QByteArray chunk;
    for (qint64 i = 0; out.size() < bytes; ++i) {
        const double lat = 47.0 + double(i % 100000) * 1e-5;
        const double lon = 8.0 + double(i % 77777) * 1e-5;
        chunk += QStringLiteral("  <trkpt lat=\"%1\" lon=\"%2\"><ele>%3</ele><time>2026-06-01T08:%4:%5Z</time></trkpt>\n")
                     .arg(lat, 0, 'f', 7)
                     .arg(lon, 0, 'f', 7)
                     .arg(400 + i % 900)
                     .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .toLatin1();
        if (i % 5000 == 4999)
            chunk += "</trkseg>\n<trkseg>\n";
        if (chunk.size() > (1 << 20)) {
            out.write(chunk);
            chunk.clear();
        }
    }
    out.write(chunk + "</trkseg>\n</trk>\n</gpx>\n");
    return true;
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One way, in this process: prints "<ms> <peak kB> <points>".
int readOnce(const QString& way, const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    TrackRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    if (way == QLatin1String("held"))
        read = parseGpx(file.readAll(), QStringLiteral("bench.gpx"));
    else
        read = parseGpx(file, QStringLiteral("bench.gpx"), [](qint64, qint64) { return true; });
    const qint64 ms = timer.elapsed();
    std::printf("%lld %ld %d\n", static_cast<long long>(ms), peakKilobytes(), read.track ? read.track->pointCount() : -1);
    return read.track ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--one"))
        return readOnce(args[2], args[3]);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.gpx"));
    if (!writeTrack(path, fileBytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("== reading a %.0f MB GPX track (MB of 1,048,576 bytes)\n", double(QFile(path).size()) / 1048576.0);
    double ms[2] = {}, mb[2] = {};
    const char* ways[2] = {"held", "streamed"};
    for (int i = 0; i < 2; ++i) {
        QProcess child;
        child.start(app.applicationFilePath(), {QStringLiteral("--one"), QString::fromLatin1(ways[i]), path});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::fprintf(stderr, "the %s read failed\n", ways[i]);
            return 1;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().simplified().split(' ');
        ms[i] = figures.value(0).toDouble();
        mb[i] = figures.value(1).toDouble() / 1024.0;
        std::printf("%-9s: %7.2f s, peak %6.0f MB, %s points\n", ways[i], ms[i] / 1000.0, mb[i],
                    figures.value(2).constData());
    }
    std::printf("streamed / held: time %.2f, peak memory %.2f\n", ms[1] / ms[0], mb[1] / mb[0]);
    return 0;
}
