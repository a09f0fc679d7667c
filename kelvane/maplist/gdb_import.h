#pragma once
// MapSource GDB import: every map segment ("L") record names a tile by product and tile
// number; its folder comes from MapSource's registry keys (in the Wine prefix).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "kelvane/maplist/map_row.h"

class RegistryBackend;
class WinePrefix;

struct GdbSegment {
    quint16 productId = 0;   // P
    quint16 familyId = 0;    // F
    quint32 productKey = 0;  // X = P + 65536 * F
    quint8 familyHigh = 0;   // H, the high byte of F
    quint32 tile = 0;        // T
    QString productName;     // N1
    QString mapName;         // N2
    QString familyName;      // N3
};

struct GdbRecords {
    bool empty = false;        // the file has no bytes (or could not be read)
    bool headerFound = false;  // "MapSource" occurs
    bool truncated = false;    // a record ran past the end of the file
    QList<GdbSegment> segments;
};

// Finds the segment records of a GDB file's bytes. Never reads past the given bytes.
GdbRecords parseGdb(const QByteArray& bytes);

// Tile 1234 is "00001234.img".
QString tileFileName(quint32 tile);

// The MapSource family key names (subkeys of Software\Garmin\Mapsource\Families and of
// its Wow6432Node twin).
QStringList readMapFamilies(RegistryBackend& registry);

struct GdbImport {
    bool emptyFile = false;                  // show "Empty file"
    std::optional<QString> locationMessage;  // shown once, for the first tile without a location
    QList<MapRow> rows;                      // in record order
};

inline const QString EmptyFileText = QStringLiteral("Empty file");

class MapSourceLocator {
public:
    MapSourceLocator(RegistryBackend& registry, QStringList mapFamilies);
    // The install folder of the segment's product as MapSource recorded it (a Windows
    // path, single backslashes, no trailing backslash), or empty.
    QString locate(const GdbSegment& segment) const;

private:
    // A value of the key `below` MapSource's key: the native view's, else the one under
    // Wow6432Node; invalid when neither holds it (an empty text counts as not held).
    QVariant read(const QString& below, const QString& name, qint32 type) const;
    QString loc(const QString& below) const;
    RegistryBackend& registry_;
    QStringList mapFamilies_;
};

GdbImport importGdb(const QString& path, RegistryBackend& registry, const QStringList& mapFamilies,
                    const WinePrefix& prefix);
GdbImport importGdbBytes(const QByteArray& bytes, RegistryBackend& registry, const QStringList& mapFamilies,
                         const WinePrefix& prefix);
QString locationMessageText(const QString& productName);
