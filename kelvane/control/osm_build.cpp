#include "kelvane/control/osm_build.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <unistd.h>

namespace {

QString degrees(double value)
{
    return QString::number(value, 'f', 7);
}

}  // namespace

std::optional<MapIdRange> freeMapIds(const QSet<quint32>& used, int count, quint32 from)
{
    constexpr quint32 LastId = 99999999;
    if (count <= 0)
        return std::nullopt;
    QList<quint32> sorted(used.begin(), used.end());
    std::sort(sorted.begin(), sorted.end());
    quint32 first = std::max<quint32>(from, 10000000);
    for (quint32 id : sorted) {
        if (id < first)
            continue;
        if (id - first >= quint32(count))
            break;
        first = id + 1;
    }
    if (first > LastId || LastId - first < quint32(count - 1))
        return std::nullopt;
    return MapIdRange{first, first + quint32(count - 1)};
}

QSet<quint32> mapIdsOf(const QStringList& ids)
{
    QSet<quint32> out;
    for (const QString& id : ids) {
        bool ok = false;
        const uint value = id.toUInt(&ok);
        if (ok && id.size() == 8)
            out.insert(value);
    }
    return out;
}

QStringList osmiumExtractArguments(const QString& input, const OsmArea& area, const QString& polygonFile,
                                   const QString& output)
{
    QStringList args{QStringLiteral("extract")};
    if (area.kind == OsmArea::Kind::Box)
        args << QStringLiteral("-b")
             << QStringLiteral("%1,%2,%3,%4").arg(degrees(area.west), degrees(area.south), degrees(area.east),
                                                  degrees(area.north));
    else
        args << QStringLiteral("-p") << polygonFile;
    // Splitter takes the bounds from the header: the area's, not the whole extract's.
    args << QStringLiteral("--set-bounds") << QStringLiteral("--overwrite") << QStringLiteral("-o") << output
         << input;
    return args;
}

QStringList osmiumNodeCountArguments(const QString& input)
{
    return {QStringLiteral("fileinfo"), QStringLiteral("-e"), QStringLiteral("-g"),
            QStringLiteral("data.count.nodes"), input};
}

QByteArray polygonText(const QList<QList<QPointF>>& rings)
{
    // A ring lying inside another (an odd number of them) is a hole.
    auto inside = [](const QPointF& p, const QList<QPointF>& ring) {
        bool in = false;
        for (qsizetype i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const QPointF a = ring[i], b = ring[j];
            if ((a.y() > p.y()) != (b.y() > p.y()) && p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x())
                in = !in;
        }
        return in;
    };
    QByteArray out = "corridor\n";
    int n = 1;
    for (qsizetype r = 0; r < rings.size(); ++r) {
        if (rings[r].isEmpty())
            continue;
        int depth = 0;
        for (qsizetype o = 0; o < rings.size(); ++o)
            if (o != r && !rings[o].isEmpty() && inside(rings[r].first(), rings[o]))
                ++depth;
        out += (depth % 2 ? "!" : "") + QByteArray::number(n++) + "\n";
        for (const QPointF& p : rings[r])
            out += "   " + degrees(p.x()).toLatin1() + "   " + degrees(p.y()).toLatin1() + "\n";
        out += "END\n";
    }
    out += "END\n";
    return out;
}

QStringList splitterArguments(const QString& input, const QString& outputFolder, const MapBuildOptions& options)
{
    return {QStringLiteral("--output-dir=%1").arg(outputFolder),
            QStringLiteral("--mapid=%1").arg(options.firstMapId),
            QStringLiteral("--max-nodes=%1").arg(options.maxNodes),
            QStringLiteral("--max-threads=%1").arg(options.cores),
            QStringLiteral("--output=pbf"),
            QStringLiteral("--status-freq=0"),
            input};
}

QStringList mkgmapArguments(const QString& templateArgs, const QString& outputFolder, const MapBuildOptions& options)
{
    QStringList args{QStringLiteral("--output-dir=%1").arg(outputFolder),
                     QStringLiteral("--max-jobs=%1").arg(options.cores)};
    if (options.routable)
        args << QStringLiteral("--route");
    args << (options.unicode ? QStringLiteral("--unicode") : QStringLiteral("--code-page=1252"));
    if (!options.styleFolder.isEmpty())
        args << QStringLiteral("--style-file=%1").arg(options.styleFolder);
    args << QStringLiteral("--family-name=%1").arg(options.mapSetName)
         << QStringLiteral("--series-name=%1").arg(options.mapSetName)
         << QStringLiteral("--description=%1").arg(options.mapSetName) << QStringLiteral("-c") << templateArgs;
    if (!options.typFile.isEmpty())
        args << options.typFile;
    return args;
}

QStringList javaEnvironment(int heapMb)
{
    // The splitter wrapper puts JAVA_OPTS on java's command line (and its own -Xmx2000m
    // without one there); the mkgmap wrapper passes nothing, so the JVM reads the other.
    const QString xmx = QStringLiteral("-Xmx%1m").arg(heapMb);
    return {QStringLiteral("JAVA_OPTS=") + xmx, QStringLiteral("JAVA_TOOL_OPTIONS=") + xmx};
}

int javaHeapMb(qint64 machineBytes, qint64 inputBytes, int cores)
{
    constexpr qint64 Mb = 1024 * 1024;
    // mkgmap keeps a tile's data per job; splitter about ten times the compressed input.
    const qint64 wanted = 512 + 256 * std::max(cores, 1) + 10 * inputBytes / Mb;
    qint64 heap = wanted;
    if (machineBytes > 0)
        heap = std::min(heap, machineBytes / Mb / 2);
    return int(std::max<qint64>(heap, 512));
}

qint64 machineMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? qint64(pages) * size : 0;
}

QList<quint32> plannedTiles(const QByteArray& areasList)
{
    static const QRegularExpression line(QStringLiteral("^(\\d{8}):"), QRegularExpression::MultilineOption);
    QList<quint32> ids;
    auto it = line.globalMatch(QString::fromLatin1(areasList));
    while (it.hasNext())
        ids.append(it.next().captured(1).toUInt());
    return ids;
}

qint64 estimatedTileBytes(qint64 nodes)
{
    // Tiles of real OpenStreetMap data come to about 10 bytes a node with routing.
    return nodes * 10;
}

const QList<BuildTool>& buildTools()
{
    static const QList<BuildTool> tools = {
        {QStringLiteral("osmium"), QStringLiteral("osmium-tool")},
        {QStringLiteral("mkgmap-splitter"), QStringLiteral("mkgmap-splitter")},
        {QStringLiteral("mkgmap"), QStringLiteral("mkgmap")},
    };
    return tools;
}

QString notInstalledText(const BuildTool& tool)
{
    return QStringLiteral("%1 is not installed: sudo apt install %2").arg(tool.program, tool.package);
}

QString buildFailureText(const QString& program, int exitCode, const QString& output, int heapMb,
                         const QString& extract, const QString& folder)
{
    if (output.contains(QLatin1String("No space left on device")) || output.contains(QLatin1String("Disk quota exceeded")))
        return QStringLiteral("The disk is full: the build needs more free space in %1.").arg(visibleText(folder));
    if (output.contains(QLatin1String("OutOfMemoryError")))
        return QStringLiteral("%1 ran out of memory with a Java heap of %2 MB: raise Java memory in Make Maps "
                              "(it is %2 MB now), or make the area smaller.")
            .arg(program)
            .arg(heapMb);
    if (program == QLatin1String("osmium"))
        return QStringLiteral("%1 is not OpenStreetMap data that osmium reads (.osm, .osm.pbf or .o5m).")
            .arg(visibleText(QFileInfo(extract).fileName()));
    if (exitCode < 0)
        return QStringLiteral("%1 stopped unexpectedly.").arg(program);
    return QStringLiteral("%1 failed with exit code %2.").arg(program).arg(exitCode);
}

QString visibleText(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7f && u < 0xa0))
            c = QChar(0xfffd);
    }
    return out;
}

QString lastLines(const QString& output, int count)
{
    QStringList lines = QString(output).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(u'\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (lines.size() > count)
        lines = lines.mid(lines.size() - count);
    return visibleText(lines.join(u'\n'));
}

QByteArray buildKey(const QString& extract, const OsmArea& area, const MapBuildOptions& options,
                    const QStringList& toolStamps)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QFileInfo info(extract);
    QStringList parts{info.absoluteFilePath(), QString::number(info.size()),
                      QString::number(info.lastModified().toMSecsSinceEpoch())};
    parts << QString::number(int(area.kind));
    if (area.kind == OsmArea::Kind::Box)
        parts << degrees(area.north) << degrees(area.east) << degrees(area.south) << degrees(area.west);
    else if (area.kind == OsmArea::Kind::Corridor)
        parts << QString::fromLatin1(polygonText(area.rings));
    parts << QString::number(options.routable) << QString::number(options.unicode) << options.styleFolder
          << options.typFile << options.mapSetName << QString::number(options.maxNodes);
    parts << toolStamps;
    hash.addData(parts.join(u'\n').toUtf8());
    return hash.result().toHex();
}

QString buildFolderName(const QString& date, const OsmArea& area)
{
    QString label = area.label;
    static const QRegularExpression bad(QStringLiteral("[\\x00-\\x1f<>:\"/\\\\|?*]"));
    label.remove(bad);
    return (date + u' ' + label).trimmed();
}
