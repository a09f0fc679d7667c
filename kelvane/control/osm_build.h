#pragma once
// Making tiles from an OpenStreetMap extract: the pure part. The three tools' argument
// lists (osmium extract, mkgmap-splitter, mkgmap), the map IDs a build may take, the Java
// heap it is given, the key that finds an earlier identical build, and what a tool's
// failure is called in the user's words. MapBuildJob (map_build_job.h) runs the tools.

#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Where the tiles are made: the whole extract, a box, or a corridor given as polygon rings
// (x the longitude, y the latitude; a ring inside another is a hole).
struct OsmArea {
    enum class Kind { Whole, Box, Corridor };
    Kind kind = Kind::Whole;
    double north = 0, east = 0, south = 0, west = 0;  // Box only
    QList<QList<QPointF>> rings;                      // Corridor only
    QString label;  // how the build's folder names it: "whole", "box", "corridor Ride 2 km"
};

struct MapBuildOptions {
    bool routable = true;
    bool unicode = false;     // names in Unicode; code page 1252 otherwise, which old units show
    QString styleFolder;      // empty: mkgmap's own style
    QString typFile;          // empty: none
    QString mapSetName = QStringLiteral("OSM map");
    quint32 firstMapId = 0;   // splitter numbers the tiles from here up
    int maxNodes = 1000000;   // per tile: small enough for an old receiver's tile limits
    int cores = 1;            // mkgmap's --max-jobs and splitter's --max-threads
    int heapMb = 1024;        // each Java tool's -Xmx
};

// The map IDs new tiles start from when nothing is in the way, and how many a build keeps
// for itself (splitter numbers its tiles one after another from the first).
inline constexpr quint32 FirstBuiltMapId = 70000001;
inline constexpr int MapIdsPerBuild = 1000;

struct MapIdRange {
    quint32 first = 0;
    quint32 last = 0;
    bool operator==(const MapIdRange&) const = default;
};
// The lowest run of `count` IDs from `from` on that holds none of `used` and stays within
// eight digits; none when there is no such run.
std::optional<MapIdRange> freeMapIds(const QSet<quint32>& used, int count = MapIdsPerBuild,
                                     quint32 from = FirstBuiltMapId);
// The eight-digit IDs among `ids` (tile IDs as text, "70000001"); others are left out.
QSet<quint32> mapIdsOf(const QStringList& ids);

// osmium extract clipping `input` to the area into `output` (a .osm.pbf); `polygonFile` is
// where the corridor's rings were written (polygonText). Not used for the whole extract.
QStringList osmiumExtractArguments(const QString& input, const OsmArea& area, const QString& polygonFile,
                                   const QString& output);
// osmium fileinfo printing only the number of nodes in `input`.
QStringList osmiumNodeCountArguments(const QString& input);
// The corridor's rings in the polygon format osmium reads (holes marked with "!").
QByteArray polygonText(const QList<QList<QPointF>>& rings);

// mkgmap-splitter cutting `input` into tiles of at most options.maxNodes nodes in
// `outputFolder`, numbered from options.firstMapId.
QStringList splitterArguments(const QString& input, const QString& outputFolder, const MapBuildOptions& options);
// mkgmap compiling the tiles listed in splitter's `templateArgs` into `outputFolder`.
QStringList mkgmapArguments(const QString& templateArgs, const QString& outputFolder, const MapBuildOptions& options);
// The environment a Java tool runs with: its heap, through the variables the Debian
// wrappers and the JVM read.
QStringList javaEnvironment(int heapMb);

// The heap each Java tool gets: what the area needs (a base for mkgmap's jobs plus a
// share of the input's size), no more than half the machine's memory and at least 512 MB.
int javaHeapMb(qint64 machineBytes, qint64 inputBytes, int cores);
// The machine's memory in bytes; 0 when it cannot be told.
qint64 machineMemoryBytes();

// The tile IDs splitter planned, read from its areas.list ("70000001: 2383872,-47104 to
// ..."), in its order.
QList<quint32> plannedTiles(const QByteArray& areasList);

// About how many bytes of tiles an area of `nodes` nodes makes, for the warning that they
// would not fit the receiver.
qint64 estimatedTileBytes(qint64 nodes);

// The tools a build needs, each with the Debian package that brings it.
struct BuildTool {
    QString program;  // as looked for on PATH: "osmium", "mkgmap-splitter", "mkgmap"
    QString package;  // "osmium-tool", "mkgmap-splitter", "mkgmap"
};
const QList<BuildTool>& buildTools();
// "mkgmap is not installed: sudo apt install mkgmap"
QString notInstalledText(const BuildTool& tool);

// What went wrong, said for the user, from the tool that failed and its output. `extract`
// names the file for a message about it; `folder` is where the build writes.
QString buildFailureText(const QString& program, int exitCode, const QString& output, int heapMb,
                         const QString& extract, const QString& folder);
inline const QString NoDataText =
    QStringLiteral("There is no map data in the area chosen: choose an area inside the extract.");

// The last `count` lines of a tool's output with control characters replaced, for Details.
QString lastLines(const QString& output, int count = 12);
// `text` with every control character but line ends and tabs shown as U+FFFD.
QString visibleText(const QString& text);

// The key of a build: the extract's identity (path, size, time), the area, the options but
// the map IDs, and the tools' identity (`toolStamps`: a line per installed tool file).
QByteArray buildKey(const QString& extract, const OsmArea& area, const MapBuildOptions& options,
                    const QStringList& toolStamps);

// The folder name of a build made on `date` of `area` ("2026-12-17 whole"): characters no
// file system takes are left out.
QString buildFolderName(const QString& date, const OsmArea& area);
