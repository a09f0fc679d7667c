// Making tiles from an OpenStreetMap extract: the tools' exact argument lists, map IDs, the
// failures in the user's words, and the build job against fake tools on PATH (the real
// tools run in tests/kelvane/kelvane_make_maps_e2e_test.cpp).
#include "kelvane/control/osm_build_test.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/map_build_job.h"
#include "kelvane/control/osm_build.h"

// Registering the two structs lets the data-driven tests put them in columns and read them back
// with QFETCH; the toolArguments rows carry both.
Q_DECLARE_METATYPE(OsmArea)
Q_DECLARE_METATYPE(MapBuildOptions)

namespace {

// The label "box" is what the build folder is named after, which is where the expected folder
// "2026-12-17 box" in the job tests comes from.
OsmArea box(double n, double e, double s, double w)
{
    OsmArea a;
    a.kind = OsmArea::Kind::Box;
    a.north = n, a.east = e, a.south = s, a.west = w;
    a.label = QStringLiteral("box");
    return a;
}

// A folder of fake tools that is the whole PATH for the test's life. Each fake is a script
// that does what its line in `scripts` says.
class FakeTools {
public:
    // Each script goes in as a /bin/sh file the owner may run, and PATH is then replaced by this
    // folder alone, so a tool left out of `scripts` is not found at all: that is how the
    // not-installed rows are made.
    explicit FakeTools(const QMap<QString, QByteArray>& scripts)
    {
        for (auto it = scripts.begin(); it != scripts.end(); ++it) {
            QFile f(dir_.filePath(it.key()));
            f.open(QIODevice::WriteOnly);
            f.write("#!/bin/sh\n" + it.value() + "\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Only the fakes and the few commands they use are found.
        for (const char* tool : {"cp", "sleep", "touch"})
            QFile::link(QStringLiteral("/usr/bin/") + tool, dir_.filePath(tool));
        // PATH is saved before it is replaced so the destructor can put it back for the tests that
        // follow.
        oldPath_ = qgetenv("PATH");
        qputenv("PATH", dir_.path().toLocal8Bit());
    }
    // The body restores PATH first; the folder of fakes is removed afterwards, when the members
    // are destroyed.
    ~FakeTools() { qputenv("PATH", oldPath_); }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

// What the real tools leave, cut short: osmium copies its input or counts 40000 nodes,
// splitter plans two tiles and mkgmap makes them.
const QByteArray OsmiumOk = "case \"$1\" in fileinfo) echo 40000;; extract) shift; while [ \"$1\" != -o ]; do shift; "
                            "done; cp \"$3\" \"$2\";; esac";
// The splitter and mkgmap fakes take their folder from the --output-dir= argument; splitter's
// areas.list plans 70000001 and 70000002, and its template.args is what mkgmap is then given with
// -c.
const QByteArray SplitterOk = "for a; do case \"$a\" in --output-dir=*) d=${a#--output-dir=};; esac; done\n"
                              "printf '70000001: 1,1 to 2,2\\n70000002: 2,2 to 3,3\\n' > \"$d/areas.list\"\n"
                              "echo 'mapname: 70000001' > \"$d/template.args\"";
// Two tiles and a TYP file, so a finished build has 70000001.img, 70000002.img and m.typ in its
// folder.
const QByteArray MkgmapOk = "for a; do case \"$a\" in --output-dir=*) d=${a#--output-dir=};; esac; done\n"
                            "echo tile > \"$d/70000001.img\"; echo tile > \"$d/70000002.img\"; echo typ > \"$d/m.typ\"";

// The extract holds three bytes the fakes copy without reading; a fixed date and a builds folder
// inside `dir` make folder names predictable and leave nothing behind.
MapBuildRequest requestIn(const QTemporaryDir& dir, OsmArea area = box(51.2, -0.8, 51.0, -1.0))
{
    QFile f(dir.filePath(QStringLiteral("region.osm.pbf")));
    f.open(QIODevice::WriteOnly);
    f.write("pbf");
    f.close();
    MapBuildRequest r;
    r.extract = f.fileName();
    r.area = area;
    r.options.firstMapId = 70000001;
    r.buildsRoot = dir.filePath(QStringLiteral("Built maps"));
    r.date = QStringLiteral("2026-12-17");
    return r;
}

// Runs `job` to its result.
void runToEnd(MapBuildJob& job)
{
    // The spy exists before start() so a result emitted during start itself is counted; only when
    // none has come yet does it wait, up to 20 s.
    QSignalSpy done(&job, &Job::result);
    job.start();
    if (done.isEmpty())
        QVERIFY(done.wait(20000));
}

// The processes of group `group` still alive (zombies, dead but not yet reaped, aside).
int liveMembers(qint64 group)
{
    int live = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp: comm may hold spaces, so count from its closing ")".
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // A line with fewer fields is skipped rather than indexed past its end.
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            ++live;
    }
    return live;
}

QStringList buildFolders(const QString& root)
{
    // Hidden folders count too, so a folder whose name starts with a dot is not missed by the
    // checks that nothing is left.
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace

// Each row names one tool and the exact list it must get; paths with spaces and a name with quotes
// stay single, unquoted elements.
void OsmBuildTest::toolArguments_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<OsmArea>("area");
    QTest::addColumn<MapBuildOptions>("options");
    QTest::addColumn<QStringList>("arguments");
    MapBuildOptions o;
    o.firstMapId = 70000101;
    o.cores = 2;
    o.maxNodes = 800000;
    OsmArea corridor;
    corridor.kind = OsmArea::Kind::Corridor;
    // box(51.25, -0.75, 51.0, -1.125) reaches -b as west, south, east, north with seven decimals:
    // "-1.1250000,51.0000000,-0.7500000,51.2500000".
    QTest::newRow("osmium box: west,south,east,north")
        << "osmium" << box(51.25, -0.75, 51.0, -1.125) << o
        << QStringList{"extract", "-b", "-1.1250000,51.0000000,-0.7500000,51.2500000", "--set-bounds", "--overwrite",
                       "-o", "/w/area.osm.pbf", "/d/my region.osm.pbf"};
    // A corridor with no rings is enough here: only the polygon file's path appears, after -p,
    // where the box had -b.
    QTest::newRow("osmium corridor: the polygon file")
        << "osmium" << corridor << o
        << QStringList{"extract", "-p", "/w/area.poly", "--set-bounds", "--overwrite", "-o", "/w/area.osm.pbf",
                       "/d/my region.osm.pbf"};
    // From o: firstMapId 70000101 becomes --mapid, maxNodes 800000 --max-nodes and cores 2
    // --max-threads; the area plays no part, so an empty one is passed.
    QTest::newRow("splitter") << "splitter" << OsmArea{} << o
                              << QStringList{"--output-dir=/w/split", "--mapid=70000101", "--max-nodes=800000",
                                             "--max-threads=2", "--output=pbf", "--status-freq=0", "/w/area.osm.pbf"};
    QStringList base{"--output-dir=/w/tiles", "--max-jobs=2"};
    const QStringList names{"--family-name=OSM map", "--series-name=OSM map", "--description=OSM map", "-c",
                            "/w/split/template.args"};
    // With the defaults, routable true and unicode false give --route and --code-page=1252; the
    // map set name fills all three name arguments.
    QTest::newRow("mkgmap defaults: routable, code page 1252")
        << "mkgmap" << OsmArea{} << o << base + QStringList{"--route", "--code-page=1252"} + names;
    MapBuildOptions u = o;
    u.routable = false;
    u.unicode = true;
    // Not routable drops --route, and Unicode takes the place of the code page rather than adding
    // to it.
    QTest::newRow("mkgmap unicode, not routable") << "mkgmap" << OsmArea{} << u << base + QStringList{"--unicode"} + names;
    MapBuildOptions s = o;
    s.styleFolder = QStringLiteral("/home/u/my style");
    s.typFile = QStringLiteral("/home/u/t y p.txt");
    s.mapSetName = QStringLiteral("Côte d'Azur \"2026\"");
    s.cores = 8;
    // The style folder comes after the code page as --style-file=, while the TYP file goes last,
    // after the template, as a bare path.
    QTest::newRow("mkgmap style, TYP, name with accents and quotes: one argument each")
        << "mkgmap" << OsmArea{} << s
        << QStringList{"--output-dir=/w/tiles", "--max-jobs=8", "--route", "--code-page=1252",
                       "--style-file=/home/u/my style", "--family-name=Côte d'Azur \"2026\"",
                       "--series-name=Côte d'Azur \"2026\"", "--description=Côte d'Azur \"2026\"", "-c",
                       "/w/split/template.args", "/home/u/t y p.txt"};
}

// The node-count and Java-environment checks do not depend on the row, so they run again with each
// one; the heap goes into both variables as -Xmx1536m.
void OsmBuildTest::toolArguments()
{
    QFETCH(QString, tool);
    QFETCH(OsmArea, area);
    QFETCH(MapBuildOptions, options);
    QFETCH(QStringList, arguments);
    QStringList got;
    if (tool == "osmium")
        got = osmiumExtractArguments("/d/my region.osm.pbf", area, "/w/area.poly", "/w/area.osm.pbf");
    else if (tool == "splitter")
        got = splitterArguments("/w/area.osm.pbf", "/w/split", options);
    else
        got = mkgmapArguments("/w/split/template.args", "/w/tiles", options);
    QCOMPARE(got, arguments);
    QCOMPARE(osmiumNodeCountArguments("/x.pbf"), (QStringList{"fileinfo", "-e", "-g", "data.count.nodes", "/x.pbf"}));
    QCOMPARE(javaEnvironment(1536), (QStringList{"JAVA_OPTS=-Xmx1536m", "JAVA_TOOL_OPTIONS=-Xmx1536m"}));
}

// The hole lies inside the outer ring and is numbered 2 with "!", the island lies outside both and
// is numbered 3 without it; four ENDs are the three rings plus the file's own.
void OsmBuildTest::polygonMarksHoles()
{
    const QList<QPointF> outer{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
    const QList<QPointF> hole{{1, 1}, {2, 1}, {2, 2}, {1, 1}};
    const QList<QPointF> island{{10, 10}, {11, 10}, {11, 11}, {10, 10}};
    const QByteArray text = polygonText({outer, hole, island});
    QCOMPARE(text.count("END\n"), 4);
    QVERIFY(text.startsWith("corridor\n1\n   0.0000000   0.0000000\n"));
    QVERIFY(text.contains("END\n!2\n   1.0000000   1.0000000\n"));
    QVERIFY(text.contains("END\n3\n   10.0000000   10.0000000\n"));
}

void OsmBuildTest::freeIds_data()
{
    QTest::addColumn<QList<quint32>>("used");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("first");  // 0: none
    QTest::newRow("nothing used") << QList<quint32>{} << 1000 << 70000001u << 70000001u;
    QTest::newRow("IDs below the start do not matter") << QList<quint32>{63240001, 63240002} << 10 << 70000001u
                                                       << 70000001u;
    QTest::newRow("an earlier build's tiles push past them")
        << QList<quint32>{70000001, 70000002, 70000003} << 10 << 70000001u << 70000004u;
    // From 70000001 every run of ten holds 70000001 or 70000009 until it starts at 70000010, which
    // runs to 70000019.
    QTest::newRow("a receiver map in the way of the run")
        << QList<quint32>{70000001, 70000009} << 10 << 70000001u << 70000010u;
    // 70000002 to 70000011 are ten free IDs between 70000001 and 70000012, so the run fits in that
    // gap.
    QTest::newRow("a gap large enough is taken")
        << QList<quint32>{70000001, 70000012, 70000050} << 10 << 70000001u << 70000002u;
    // 99999990 to 99999999 are exactly ten IDs, the last that keep eight digits.
    QTest::newRow("the last eight-digit IDs") << QList<quint32>{} << 10 << 99999990u << 99999990u;
    // 99999995 lies in the only run from 99999990 that stays within eight digits, so there is
    // none.
    QTest::newRow("past eight digits: none") << QList<quint32>{99999995} << 10 << 99999990u << 0u;
}

void OsmBuildTest::freeIds()
{
    QFETCH(QList<quint32>, used);
    QFETCH(int, count);
    QFETCH(quint32, from);
    QFETCH(quint32, first);
    const auto range = freeMapIds(QSet<quint32>(used.begin(), used.end()), count, from);
    QCOMPARE(range.has_value(), first != 0);
    if (!range)
        return;
    QCOMPARE(range->first, first);
    // Example: a first of 70000004 with a count of 10 must end at 70000013.
    QCOMPARE(range->last, first + quint32(count) - 1);
    // Only eight-digit numbers are kept: "7000000" has seven digits, "063240001" nine characters
    // and "abcdefgh" is no number; this check runs with every row.
    QCOMPARE(mapIdsOf({"70000001", "7000000", "063240001", "abcdefgh", "12345678"}),
             (QSet<quint32>{70000001, 12345678}));
}

void OsmBuildTest::plannedTilesAreReadFromAreasList()
{
    // Comment lines, a blank line and the "#       :" line of degrees are all skipped; only lines
    // that open with a tile ID count.
    const QByteArray list = "# List of areas\n# Generated today\n#\n70000001: 2383872,-47104 to 2387968,-36864\n"
                            "#       : 51.152344,-1.010742 to 51.240234,-0.791016\n\n"
                            "70000002: 2375680,-47104 to 2383872,-43008\n";
    QCOMPARE(plannedTiles(list), (QList<quint32>{70000001, 70000002}));
    QCOMPARE(plannedTiles("# nothing\n"), QList<quint32>{});
}

// Every row is checked with a 768 MB heap, the folder /home/u/Built maps and the extract
// /d/region.osm.pbf, which is where those values in the expected texts come from.
void OsmBuildTest::failuresInTheUsersWords_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("text");
    QTest::newRow("Java out of memory: the heap and how to raise it")
        << "mkgmap" << 1 << "Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space\n"
        << "mkgmap ran out of memory with a Java heap of 768 MB: raise Java memory in Make Maps (it is 768 MB now), "
           "or make the area smaller.";
    // The disk message is read from the output even when the exit code is 0.
    QTest::newRow("disk full, in Java's words")
        << "mkgmap-splitter" << 0 << "java.io.IOException: No space left on device\n"
        << "The disk is full: the build needs more free space in /home/u/Built maps.";
    // The memory line comes first in the output, yet the disk text wins, so the order of lines
    // does not decide.
    QTest::newRow("disk full comes before memory")
        << "mkgmap" << 1 << "OutOfMemoryError\nNo space left on device"
        << "The disk is full: the build needs more free space in /home/u/Built maps.";
    // Only the file's name, not its folder, goes into the text.
    QTest::newRow("osmium cannot read the file")
        << "osmium" << 1 << "PBF error: invalid BlobHeader size (> max_blob_header_size)\n"
        << "region.osm.pbf is not OpenStreetMap data that osmium reads (.osm, .osm.pbf or .o5m).";
    QTest::newRow("a tool killed from outside") << "mkgmap" << -1 << "" << "mkgmap stopped unexpectedly.";
    QTest::newRow("any other exit") << "mkgmap-splitter" << 3 << "odd\n" << "mkgmap-splitter failed with exit code 3.";
    // buildTools() lists osmium first and mkgmap third, and a package may be named differently
    // from its program, as osmium-tool shows.
    QCOMPARE(notInstalledText(buildTools().at(2)), QStringLiteral("mkgmap is not installed: sudo apt install mkgmap"));
    QCOMPARE(notInstalledText(buildTools().at(0)),
             QStringLiteral("osmium is not installed: sudo apt install osmium-tool"));
}

void OsmBuildTest::failuresInTheUsersWords()
{
    QFETCH(QString, program);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, text);
    QCOMPARE(buildFailureText(program, exitCode, output, 768, "/d/region.osm.pbf", "/home/u/Built maps"), text);
    // A file or folder name is shown with its control characters replaced too.
    QCOMPARE(buildFailureText(program, exitCode, output, 768, "/d/re\x1b[2Jgion.osm.pbf", "/home/u/Built\x07 maps"),
             QString(text).replace("region", "re\uFFFD[2Jgion").replace("/home/u/Built maps", "/home/u/Built\uFFFD maps"));
}

void OsmBuildTest::toolOutputHasItsControlCharactersReplaced()
{
    // "\x9b""2J" is split so the hex escape stops before the 2, itself a hex digit; \x9b is a C1
    // control and is replaced like ESC and BEL.
    const QString output = QStringLiteral("a\x1b[31mred\x07\r\nline 2\tx\n\x9b""2J\n\n");
    // The \r of the CRLF is dropped rather than shown, tabs and line ends stay, and the trailing
    // empty lines are not counted.
    QCOMPARE(lastLines(output), QStringLiteral("a\uFFFD[31mred\uFFFD\nline 2\tx\n\uFFFD2J"));
    QString many;
    for (int i = 1; i <= 20; ++i)
        many += QStringLiteral("line %1\n").arg(i);
    // Only the last two of twenty lines, with no line end after the last.
    QCOMPARE(lastLines(many, 2), QStringLiteral("line 19\nline 20"));
}

void OsmBuildTest::heapFollowsTheMachineAndTheInput_data()
{
    QTest::addColumn<qint64>("machineMb");
    QTest::addColumn<qint64>("inputMb");
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("heapMb");
    // The rows fit a base of 512 MB plus 256 per core, plus ten times the input: 512 + 2 × 256 +
    // 10 × 20 = 1224.
    QTest::newRow("small area, large machine") << 24000LL << 20LL << 2 << 1224;
    // Eight cores: 512 + 8 × 256 + 200 = 2760.
    QTest::newRow("more cores, more jobs") << 24000LL << 20LL << 8 << 2760;
    // 1024 + 10 × 1000 = 11024, still under half of 24000.
    QTest::newRow("a country on a large machine") << 24000LL << 1000LL << 2 << 11024;
    // 11024 is wanted, but half of 4000 MB is 2000.
    QTest::newRow("half the machine at most") << 4000LL << 1000LL << 2 << 2000;
    // Half of 600 is 300, raised to the 512 floor.
    QTest::newRow("512 MB at least") << 600LL << 20LL << 2 << 512;
    // With no machine size there is no half to cap at: 512 + 256 + 200 = 968.
    QTest::newRow("machine unknown") << 0LL << 20LL << 1 << 968;
}

void OsmBuildTest::heapFollowsTheMachineAndTheInput()
{
    QFETCH(qint64, machineMb);
    QFETCH(qint64, inputMb);
    QFETCH(int, cores);
    QFETCH(int, heapMb);
    // Shifting left by 20 turns the rows' megabytes into bytes.
    QCOMPARE(javaHeapMb(machineMb << 20, inputMb << 20, cores), heapMb);
}

void OsmBuildTest::keyChangesWithWhatTheTilesDependOn()
{
    QTemporaryDir dir;
    const QString extract = dir.filePath("a.osm.pbf");
    QFile f(extract);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    const OsmArea a = box(1, 1, 0, 0);
    MapBuildOptions o;
    // One stamp line stands for the installed tools; changing it to "mkgmap 2" must change the
    // key.
    const QByteArray key = buildKey(extract, a, o, {"mkgmap 1"});
    MapBuildOptions otherIds = o;
    otherIds.firstMapId = 123;
    QCOMPARE(buildKey(extract, a, otherIds, {"mkgmap 1"}), key);  // IDs are given out, not asked for
    MapBuildOptions unicode = o;
    unicode.unicode = true;
    QVERIFY(buildKey(extract, a, unicode, {"mkgmap 1"}) != key);
    // Moving the west edge by a thousandth of a degree is enough for another key.
    QVERIFY(buildKey(extract, box(1, 1, 0, -0.001), o, {"mkgmap 1"}) != key);
    QVERIFY(buildKey(extract, a, o, {"mkgmap 2"}) != key);
    // Appending a byte changes the extract's size, part of its identity, so the same path gives
    // another key.
    QVERIFY(f.open(QIODevice::Append));
    f.write("y");
    f.close();
    QVERIFY(buildKey(extract, a, o, {"mkgmap 1"}) != key);
}

void OsmBuildTest::jobFailures_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("script");  // empty: not installed
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("details");    // a line Details shows
    QTest::newRow("mkgmap not installed") << "mkgmap" << QByteArray()
                                          << "mkgmap is not installed: sudo apt install mkgmap" << "";
    QTest::newRow("splitter not installed") << "mkgmap-splitter" << QByteArray()
                                            << "mkgmap-splitter is not installed: sudo apt install mkgmap-splitter"
                                            << "";
    // The line the script prints to stderr reaches Details as it was.
    QTest::newRow("not OSM data") << "osmium" << QByteArray("echo 'PBF error: invalid BlobHeader size' >&2; exit 1")
                                  << "region.osm.pbf is not OpenStreetMap data that osmium reads (.osm, .osm.pbf or "
                                     ".o5m)."
                                  << "PBF error: invalid BlobHeader size";
    // fileinfo prints 0 nodes while extract works: after the shift and the loop, $1 is -o, $2 the
    // output and $3 the input, which cp copies.
    QTest::newRow("no data in the area")
        << "osmium" << QByteArray("case \"$1\" in fileinfo) echo 0;; extract) shift; while [ \"$1\" != -o ]; do "
                                  "shift; done; cp \"$3\" \"$2\";; esac")
        << NoDataText << "";
    // The script echoes JAVA_TOOL_OPTIONS, so -Xmx700m in Details shows the job's heapMb of 700
    // reached the tool through its environment.
    QTest::newRow("Java out of memory")
        << "mkgmap" << QByteArray("echo 'Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space'; "
                                  "echo \"$JAVA_TOOL_OPTIONS\"; exit 1")
        << "mkgmap ran out of memory with a Java heap of 700 MB: raise Java memory in Make Maps (it is 700 MB now), "
           "or make the area smaller."
        << "-Xmx700m";
    // The ESC the script prints comes back in Details as U+FFFD followed by [2J; %ROOT% is filled
    // in with the request's builds folder.
    QTest::newRow("disk full while splitting")
        << "mkgmap-splitter" << QByteArray("printf 'java.io.IOException: No space left on device\\033[2J\\n'")
        << "The disk is full: the build needs more free space in %ROOT%."
        << "java.io.IOException: No space left on device\uFFFD[2J";
}

void OsmBuildTest::jobFailures()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, script);
    QFETCH(QString, text);
    QFETCH(QString, details);
    // The three working fakes are the start; a row's empty script removes its tool from PATH, any
    // other replaces it.
    QMap<QString, QByteArray> scripts{{"osmium", OsmiumOk}, {"mkgmap-splitter", SplitterOk}, {"mkgmap", MkgmapOk}};
    if (script.isEmpty())
        scripts.remove(tool);
    else
        scripts[tool] = script;
    FakeTools fakes(scripts);
    QTemporaryDir dir;
    MapBuildRequest r = requestIn(dir);
    // 700 MB is the heap the out-of-memory row's text expects.
    r.options.heapMb = 700;
    MapBuildJob job(r);
    job.setAutoDelete(false);
    runToEnd(job);
    QCOMPARE(job.outcome(), MapBuildJob::Outcome::Failed);
    QCOMPARE(job.errorText(), QString(text).replace("%ROOT%", r.buildsRoot));
    QVERIFY2(job.details().contains(details), qPrintable(job.details()));
    // A failed build leaves no folder in the builds folder.
    QCOMPARE(buildFolders(r.buildsRoot), QStringList{});
}

void OsmBuildTest::jobBuildsOnceThenTakesTheEarlierBuild()
{
    FakeTools fakes({{"osmium", OsmiumOk}, {"mkgmap-splitter", SplitterOk}, {"mkgmap", MkgmapOk}});
    QTemporaryDir dir;
    const MapBuildRequest r = requestIn(dir);
    MapBuildJob first(r);
    first.setAutoDelete(false);
    QList<QString> stages;
    // A stage is recorded only when its text differs from the last one kept, so repeated signals
    // for the same stage collapse into one entry.
    connect(&first, &MapBuildJob::stageChanged, this, [&] {
        if (stages.isEmpty() || stages.last() != first.stageText())
            stages << first.stageText();
    });
    runToEnd(first);
    QCOMPARE(first.errorText(), QString());
    QCOMPARE(first.outcome(), MapBuildJob::Outcome::Built);
    QCOMPARE(first.folder(), r.buildsRoot + "/2026-12-17 box");
    // Only the .img files are listed as tiles; m.typ stays in the folder without being listed.
    QCOMPARE(first.tiles(), (QStringList{first.folder() + "/70000001.img", first.folder() + "/70000002.img"}));
    QVERIFY(QFile::exists(first.folder() + "/m.typ"));
    // 40000 is what the fake osmium's fileinfo prints.
    QCOMPARE(first.nodes(), 40000);
    QCOMPARE(stages.first(), "Clipping the extract to the area");
    QVERIFY(stages.contains("Splitting into tiles"));
    QCOMPARE(stages.last(), "Finished");
    QCOMPARE(first.percent(), 100);
    QCOMPARE(buildFolders(r.buildsRoot), QStringList{"2026-12-17 box"});
    // The IDs are read back from the builds folder, so the next build can be started past
    // 70000002.
    QCOMPARE(mapIdsOfBuilds(r.buildsRoot), (QSet<quint32>{70000001, 70000002}));

    MapBuildRequest again = r;
    again.options.firstMapId = 70000003;  // what the dialog gives the second time
    MapBuildJob second(again);
    second.setAutoDelete(false);
    runToEnd(second);
    // The key leaves out the map IDs, so the earlier build is found and its tiles are returned
    // unchanged.
    QCOMPARE(second.outcome(), MapBuildJob::Outcome::Cached);
    QCOMPARE(second.tiles(), first.tiles());

    // Another area is built anew, beside the first, under a name of its own.
    MapBuildRequest other = r;
    // North 51.3 instead of 51.2 changes the key; the name "2026-12-17 box" is taken, so " (2)" is
    // added.
    other.area = box(51.3, -0.8, 51.0, -1.0);
    MapBuildJob third(other);
    third.setAutoDelete(false);
    runToEnd(third);
    QCOMPARE(third.outcome(), MapBuildJob::Outcome::Built);
    QCOMPARE(third.folder(), r.buildsRoot + "/2026-12-17 box (2)");
}

// Paths given relative to where Kelvane stands still name the same files, though the
// tools run elsewhere.
void OsmBuildTest::relativePathsNameTheSameFiles()
{
    FakeTools fakes({{"osmium", OsmiumOk}, {"mkgmap-splitter", SplitterOk}, {"mkgmap", MkgmapOk}});
    QTemporaryDir dir;
    MapBuildRequest r = requestIn(dir);
    // The current folder is restored before any check, because a failing QCOMPARE returns at once
    // and would leave it changed for later tests.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    r.extract = QStringLiteral("region.osm.pbf");
    r.buildsRoot = QStringLiteral("Built maps");
    MapBuildJob job(r);
    job.setAutoDelete(false);
    runToEnd(job);
    QDir::setCurrent(previous);
    QCOMPARE(job.errorText(), QString());
    QCOMPARE(job.outcome(), MapBuildJob::Outcome::Built);
    // The folder comes back as an absolute path under dir, though both paths were given relative.
    QCOMPARE(job.folder(), dir.filePath(QStringLiteral("Built maps/2026-12-17 box")));
}

void OsmBuildTest::killEndsTheToolsGroupAndLeavesNoFolder_data()
{
    QTest::addColumn<QString>("tool");
    // Each row hangs a different stage; the stages before it run their working fakes.
    QTest::newRow("clipping") << "osmium";
    QTest::newRow("splitting") << "mkgmap-splitter";
    QTest::newRow("compiling") << "mkgmap";
}

void OsmBuildTest::killEndsTheToolsGroupAndLeavesNoFolder()
{
    QFETCH(QString, tool);
    QMap<QString, QByteArray> scripts{{"osmium", OsmiumOk}, {"mkgmap-splitter", SplitterOk}, {"mkgmap", MkgmapOk}};
    // The tool starts a child of its own (as Java does its threads) and both hang.
    scripts[tool] = "echo started; sleep 600 & wait";
    FakeTools fakes(scripts);
    QTemporaryDir dir;
    const MapBuildRequest r = requestIn(dir);
    MapBuildJob job(r);
    job.setAutoDelete(false);
    QSignalSpy done(&job, &Job::result);
    job.start();
    // The tool and its child are both running; the stages before it may take a while on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(job.processGroup() > 0 && liveMembers(job.processGroup()) == 2, 30000);
    QVERIFY(QFileInfo(job.workFolder()).isDir());
    job.kill();
    // The result may already have come during kill() itself, which the wait would not see, hence
    // the count check.
    QVERIFY(done.wait(1000) || done.count() == 1);
    QCOMPARE(job.outcome(), MapBuildJob::Outcome::Stopped);
    // The whole group, the sleep included, must be gone within a second, not only the process the
    // job started.
    QTRY_COMPARE_WITH_TIMEOUT(liveMembers(job.processGroup()), 0, 1000);
    // The work folder existed before the kill, yet no build folder is left after it.
    QCOMPARE(buildFolders(r.buildsRoot), QStringList{});
}

void OsmBuildTest::aTooBigAreaIsAskedAboutBeforeSplitting()
{
    // The splitter fake fails with exit 1 if it is ever run, so ending Stopped rather than Failed
    // shows the build ended before splitting.
    FakeTools fakes({{"osmium", OsmiumOk}, {"mkgmap-splitter", "touch \"$HOME/never\"; exit 1"}, {"mkgmap", MkgmapOk}});
    QTemporaryDir dir;
    MapBuildRequest r = requestIn(dir);
    r.receiverMemory = 100000;  // 40000 nodes make about 400000 bytes
    MapBuildJob job(r);
    job.setAutoDelete(false);
    QList<qint64> asked;
    // The callback gets the node count, the estimated bytes and the receiver's memory; returning
    // false declines the build.
    job.setSizeQuestion([&](qint64 nodes, qint64 bytes, qint64 memory) {
        asked << nodes << bytes << memory;
        return false;
    });
    runToEnd(job);
    QCOMPARE(asked, (QList<qint64>{40000, 400000, 100000}));
    QCOMPARE(job.outcome(), MapBuildJob::Outcome::Stopped);
    QCOMPARE(job.stage(), MapBuildJob::Stage::Finished);
    QCOMPARE(buildFolders(r.buildsRoot), QStringList{});
}
