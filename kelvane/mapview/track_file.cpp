#include "kelvane/mapview/track_file.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <cmath>

namespace {

const QString Gpx10 = QStringLiteral("http://www.topografix.com/GPX/1/0");
const QString Gpx11 = QStringLiteral("http://www.topografix.com/GPX/1/1");

QString shownName(const QString& path)
{
    return QFileInfo(path).fileName();
}

std::optional<double> number(const QXmlStreamAttributes& attributes, const char* name, double limit)
{
    bool ok = false;
    const double value = attributes.value(QLatin1String(name)).toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::abs(value) > limit)
        return std::nullopt;
    return value;
}

TrackRead failed(QString why)
{
    TrackRead r;
    r.error = std::move(why);
    return r;
}

}  // namespace

int Track::pointCount() const
{
    int n = 0;
    for (const auto& s : segments)
        n += int(s.size());
    return n;
}

double Track::lengthKm() const
{
    double km = 0;
    for (const auto& s : segments)
        for (size_t i = 1; i < s.size(); ++i)
            km += distanceKm(s[i - 1], s[i]);
    return km;
}

namespace {

// The points of `reader`, which reads from `device` when there is one (for the progress).
TrackRead parseGpx(QXmlStreamReader& reader, QIODevice* device, const QString& fileName,
                   const TrackProgress& progress)
{
    const qint64 total = !device || device->isSequential() ? -1 : device->size();
    qint64 reported = -1;
    Track track;
    // The line being read: a trkseg or a rte; points outside one (wpt) are no line.
    std::vector<GeoPoint>* line = nullptr;
    bool routeLine = false;
    int depth = 0, lineDepth = 0, nameDepth = 0;
    QString topElement;  // the child of gpx being read: trk, rte, wpt, metadata
    bool rootSeen = false;
    QString firstName;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The reader takes the device in blocks; each new block is a step of progress.
        if (progress && device && device->pos() != reported) {
            reported = device->pos();
            if (!progress(reported, total)) {
                TrackRead r;
                r.stopped = true;
                return r;
            }
        }
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = reader.name();
            if (!rootSeen) {
                rootSeen = true;
                const QStringView ns = reader.namespaceUri();
                if (name != u"gpx" || !(ns.isEmpty() || ns == Gpx10 || ns == Gpx11))
                    return failed(QStringLiteral("%1 is not a GPX track or route file.").arg(fileName));
                continue;
            }
            if (depth == 2)
                topElement = name.toString();
            if ((name == u"trkseg" && depth == 3 && topElement == u"trk") || (name == u"rte" && depth == 2)) {
                track.segments.emplace_back();
                line = &track.segments.back();
                lineDepth = depth;
                routeLine = name == u"rte";
            } else if (line && lineDepth == depth - 1 && name == (routeLine ? u"rtept" : u"trkpt")) {
                const auto lat = number(reader.attributes(), "lat", 90);
                const auto lon = number(reader.attributes(), "lon", 180);
                if (!lat || !lon)
                    return failed(QStringLiteral("%1 has a point without a valid position at line %2.")
                                      .arg(fileName)
                                      .arg(reader.lineNumber()));
                line->push_back({*lat, *lon});
            } else if (name == u"name" && firstName.isEmpty() && depth == 3 &&
                       (topElement == u"trk" || topElement == u"rte")) {
                nameDepth = depth;  // a trk's or rte's own name
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (line && depth == lineDepth)
                line = nullptr;
            --depth;
        } else if (token == QXmlStreamReader::Characters && nameDepth && depth == nameDepth) {
            firstName = reader.text().toString().trimmed();
            nameDepth = 0;
        }
    }
    if (reader.hasError()) {
        if (!rootSeen)
            return failed(QStringLiteral("%1 is not a GPX track or route file.").arg(fileName));
        return failed(QStringLiteral("%1 is damaged: %2 (line %3, column %4).")
                          .arg(fileName, reader.errorString())
                          .arg(reader.lineNumber())
                          .arg(reader.columnNumber()));
    }
    if (!rootSeen)
        return failed(QStringLiteral("%1 is not a GPX track or route file.").arg(fileName));
    std::erase_if(track.segments, [](const std::vector<GeoPoint>& s) { return s.empty(); });
    if (track.segments.empty())
        return failed(QStringLiteral("%1 holds no track or route points.").arg(fileName));
    track.name = firstName.isEmpty() ? fileName : firstName;
    TrackRead r;
    r.track = std::move(track);
    return r;
}

}  // namespace

TrackRead parseGpx(const QByteArray& xml, const QString& fileName)
{
    QXmlStreamReader reader(xml);
    return parseGpx(reader, nullptr, fileName, {});
}

TrackRead parseGpx(QIODevice& device, const QString& fileName, const TrackProgress& progress)
{
    QXmlStreamReader reader(&device);
    return parseGpx(reader, &device, fileName, progress);
}

const QList<TrackFormat>& trackFormats()
{
    static const QList<TrackFormat> formats = {
        {QStringLiteral("GPS Exchange Format"), {QStringLiteral("*.gpx")}, QString()},
        {QStringLiteral("Google Earth KML"), {QStringLiteral("*.kml")}, QStringLiteral("kml")},
        {QStringLiteral("Garmin Training Center"), {QStringLiteral("*.tcx"), QStringLiteral("*.crs")},
         QStringLiteral("gtrnctr")},
        {QStringLiteral("Garmin FIT"), {QStringLiteral("*.fit")}, QStringLiteral("garmin_fit")},
        {QStringLiteral("Garmin MapSource GDB"), {QStringLiteral("*.gdb")}, QStringLiteral("gdb")},
        {QStringLiteral("Garmin MapSource MPS"), {QStringLiteral("*.mps")}, QStringLiteral("mapsource")},
        {QStringLiteral("OziExplorer track"), {QStringLiteral("*.plt")}, QStringLiteral("ozi")},
        {QStringLiteral("FAI/IGC flight recorder"), {QStringLiteral("*.igc")}, QStringLiteral("igc")},
        {QStringLiteral("NMEA sentences"), {QStringLiteral("*.nmea")}, QStringLiteral("nmea")},
    };
    return formats;
}

const TrackFormat* trackFormatOf(const QString& path)
{
    const QString suffix = QStringLiteral("*.") + QFileInfo(path).suffix().toLower();
    for (const TrackFormat& f : trackFormats())
        if (f.patterns.contains(suffix))
            return &f;
    return nullptr;
}

QString GpsBabel::findProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
}

GpsBabel::GpsBabel(QString program, int timeoutMs) : program_(std::move(program)), timeoutMs_(timeoutMs) {}

QStringList GpsBabel::arguments(const QString& format, const QString& path)
{
    return {QStringLiteral("-t"), QStringLiteral("-r"), QStringLiteral("-i"), format,
            QStringLiteral("-f"), path,  QStringLiteral("-o"), QStringLiteral("gpx"),
            QStringLiteral("-F"), QStringLiteral("-")};
}

QByteArray GpsBabel::convert(const QString& format, const QString& path, QString* error) const
{
    QProcess babel;
    babel.setProgram(program_);
    babel.setArguments(arguments(format, path));
    babel.start(QIODevice::ReadOnly);
    if (!babel.waitForStarted()) {
        *error = QStringLiteral("gpsbabel could not be started (%1): %2").arg(program_, babel.errorString());
        return {};
    }
    // A large file takes gpsbabel a while; one that never ends is stopped.
    if (!babel.waitForFinished(timeoutMs_)) {
        babel.kill();
        babel.waitForFinished();
        *error = QStringLiteral("gpsbabel did not finish converting %1 within %2 seconds.")
                     .arg(shownName(path))
                     .arg(timeoutMs_ / 1000);
        return {};
    }
    const QString said = QString::fromLocal8Bit(babel.readAllStandardError()).trimmed();
    if (babel.exitStatus() != QProcess::NormalExit || babel.exitCode() != 0) {
        *error = QStringLiteral("gpsbabel could not read %1:\n%2")
                     .arg(shownName(path),
                          said.isEmpty() ? QStringLiteral("it ended with exit code %1").arg(babel.exitCode()) : said);
        return {};
    }
    return babel.readAllStandardOutput();
}

QString gpsbabelInstallHint()
{
    return QStringLiteral("install gpsbabel to read them (sudo apt-get install gpsbabel)");
}

TrackRead readTrackFile(const QString& path, const GpsBabel& babel, const TrackProgress& progress)
{
    const QString name = shownName(path);
    const TrackFormat* format = trackFormatOf(path);
    if (format && !format->gpsbabelName.isEmpty()) {
        if (!babel.installed())
            return failed(QStringLiteral("%1 is a %2 file: %3.").arg(name, format->label, gpsbabelInstallHint()));
        if (!QFileInfo(path).isFile())
            return failed(QStringLiteral("%1 could not be opened: no such file.").arg(name));
        QString error;
        const QByteArray gpx = babel.convert(format->gpsbabelName, path, &error);
        if (!error.isEmpty())
            return failed(error);
        return parseGpx(gpx, name);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("%1 could not be opened: %2").arg(name, file.errorString()));
    return parseGpx(file, name, progress);
}
