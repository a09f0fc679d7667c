// Times a folder load of many tiles: the listing and header reads alone, and the whole
// load into the main window with its grid hidden while it fills. A plain read of the same
// header bytes is measured in the same run as the floor to compare with.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "bench/kelvane/no_dialogs.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/maplist/folder_load.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/wine_prefix.h"

namespace {

constexpr int TileCount = 5000;
constexpr int TileBytes = 4096;

void writeTiles(const QString& folder)
{
    QByteArray header(TileBytes, '\0');
    for (int i = 0; i < TileCount; ++i) {
        QByteArray name = QStringLiteral("Tile %1 ").arg(i).toLatin1().leftJustified(20, ' ');
        header.replace(73, 20, name);
        QFile f(QStringLiteral("%1/%2.img").arg(folder).arg(63240000 + i, 8, 10, QChar('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(header) != header.size())
            qFatal("cannot write tiles");
    }
}

double plainHeaderRead(const QString& folder)
{
    QElapsedTimer t;
    t.start();
    qint64 sum = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Unsorted)) {
        QFile f(folder + name);
        if (f.open(QIODevice::ReadOnly))
            sum += f.read(131).size() + f.size();
    }
    if (sum == 0)
        qFatal("nothing read");
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/tiles/");
    QDir().mkpath(folder);
    writeTiles(folder);

    // Each figure is the best of three runs, so one-time warm-up does not count against it.
    double floorMs = 1e300, logicMs = 1e300;
    QList<MapRow> rows;
    QElapsedTimer t;
    for (int run = 0; run < 3; ++run) {
        floorMs = std::min(floorMs, plainHeaderRead(folder));
        t.restart();
        rows = rowsForFolder(folder, listMapFiles(folder));
        logicMs = std::min(logicMs, double(t.nsecsElapsed()) / 1e6);
    }

    NoDialogs dialogs;
    RegistryBackend registry(dir.filePath(QStringLiteral("none/system.reg")), QString());
    double windowMs = 1e300;
    for (int run = 0; run < 3; ++run) {
        MainWindow window(dialogs, registry, WinePrefix(dir.filePath(QStringLiteral("none"))), dir.path());
        window.show();
        QApplication::processEvents();
        t.restart();
        window.loadFolder(folder);
        QApplication::processEvents();  // the one repaint of the grid
        windowMs = std::min(windowMs, double(t.nsecsElapsed()) / 1e6);
        if (window.grid().rowCount() != TileCount)
            qFatal("wrong row count");
    }
    if (rows.size() != TileCount)
        qFatal("wrong row count");
    std::printf("tiles                          %d\n", TileCount);
    std::printf("plain read of the headers      %8.1f ms\n", floorMs);
    std::printf("listing and header reads       %8.1f ms  (%.2f x plain read)\n", logicMs, logicMs / floorMs);
    std::printf("folder load into the window    %8.1f ms  (%.2f x plain read)\n", windowMs, windowMs / floorMs);
    std::printf("target                         1000.0 ms  (%s)\n", windowMs < 1000.0 ? "met" : "MISSED");
    return 0;
}
