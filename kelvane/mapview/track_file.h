#pragma once
// Tracks and routes read from files, to tick the tiles along them. GPX 1.0 and 1.1 are
// read here (trk/trkseg/trkpt and rte/rtept; waypoints are no line and are passed over).
// Other formats (KML, TCX, FIT, Garmin GDB and the rest gpsbabel reads) are turned into
// GPX by gpsbabel, run as a child process with an argument vector, when it is installed.
//
// A file that cannot be read gives no track and a message for the user: nothing is half
// read. A GPX file is read as a stream, point by point, never held whole: a track of
// hundreds of megabytes costs only its points. The readers are plain functions, safe to run
// on a thread of their own; the progress callback is called on that thread.

#include <QByteArray>
#include <QIODevice>
#include <functional>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "kelvane/mapview/great_circle.h"

struct Track {
    QString name;  // the file's first track or route name, else the file's name
    // Each a line of its own: a trkseg, or a route's points. Nothing joins one to the next.
    std::vector<std::vector<GeoPoint>> segments;

    int pointCount() const;
    // Along every segment, great circle by great circle.
    double lengthKm() const;
};

struct TrackRead {
    std::optional<Track> track;
    QString error;  // why there is no track, said for the user
    bool stopped = false;  // the progress callback asked to stop; no track, no error
};

// Bytes read so far and the whole size (-1 when unknown); false stops the reading.
using TrackProgress = std::function<bool(qint64 done, qint64 total)>;

// The GPX text `xml`, read from the file `fileName` (used in messages and as the name).
TrackRead parseGpx(const QByteArray& xml, const QString& fileName);
// The same, streamed from `device` (open for reading) as it is read.
TrackRead parseGpx(QIODevice& device, const QString& fileName, const TrackProgress& progress = {});

struct TrackFormat {
    QString label;         // "Google Earth KML"
    QStringList patterns;  // "*.kml"
    QString gpsbabelName;  // gpsbabel's -i name; empty for GPX, read here
};
// GPX first, then the formats gpsbabel converts.
const QList<TrackFormat>& trackFormats();
// The format of `path` by its extension; null when none claims it.
const TrackFormat* trackFormatOf(const QString& path);

// gpsbabel, as a child process.
class GpsBabel {
public:
    // The program on PATH; empty when it is not installed.
    static QString findProgram();
    explicit GpsBabel(QString program = findProgram(), int timeoutMs = 60000);

    bool installed() const { return !program_.isEmpty(); }
    QString program() const { return program_; }
    // What converts `path`, read as gpsbabel's `format`, into GPX on standard output:
    // tracks and routes, not only waypoints (-t -r).
    static QStringList arguments(const QString& format, const QString& path);
    // The GPX gpsbabel wrote; empty with `*error` set when it could not be started, ran
    // out of time, or failed (then with its own message).
    QByteArray convert(const QString& format, const QString& path, QString* error) const;

private:
    QString program_;
    int timeoutMs_;
};

// What to install to read formats other than GPX, for dialogs and messages.
QString gpsbabelInstallHint();

// Reads `path`: GPX itself (streamed, with `progress`), the other formats through `babel`.
TrackRead readTrackFile(const QString& path, const GpsBabel& babel, const TrackProgress& progress = {});
