#include "kelvane/control/receiver_listing.h"

#include <QRegularExpression>

#include "trevask/content/tile_content.h"
#include "trevask/image/map_reader.h"

namespace {

const QString Marker = QStringLiteral("Maps in the receiver:");
const QString Header = QStringLiteral("Map ID    Subfiles  Bytes     Name");

// "TYP files: 0000ALPS.TYP 700 bytes, 0000LAKE.TYP 44 bytes"; none when the line is not one.
std::optional<QList<ReceiverFile>> typFilesOf(const QString& line)
{
    static const QRegularExpression file(QStringLiteral("^([A-Za-z0-9_-]{1,8}\\.TYP) (\\d+) bytes$"));
    const QString prefix = QStringLiteral("TYP files: ");
    if (!line.startsWith(prefix))
        return std::nullopt;
    QList<ReceiverFile> files;
    for (const QString& item : line.mid(prefix.size()).split(QStringLiteral(", "))) {
        const QRegularExpressionMatch m = file.match(item);
        if (!m.hasMatch())
            return std::nullopt;
        files.append({m.captured(1), m.captured(2).toLongLong()});
    }
    return files;
}

}  // namespace

std::optional<ReceiverListing> parseReceiverListing(const QString& output)
{
    static const QRegularExpression row(QStringLiteral("^(\\d{8,10})\\s+(\\d+)\\s+(\\d+)\\s*(.*)$"));
    static const QRegularExpression total(QStringLiteral("^Total: (\\d+) maps?, (\\d+) bytes( of (\\d+))?$"));
    static const QRegularExpression detected(QStringLiteral("^Detected: (.*?)( Software Version .*)?$"));
    ReceiverListing listing;
    enum class At { Before, Marker, Table, Total } at = At::Before;
    for (QString line : output.split(u'\n')) {
        // Lines end in CR LF on some builds; a progress line may carry a CR within.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (at == At::Before) {
            if (const auto m = detected.match(line); m.hasMatch())
                listing.product = m.captured(1).trimmed();
            if (line == Marker)
                at = At::Marker;
            continue;
        }
        if (at == At::Marker) {
            // The header comes right after the marker, or this is not the listing we know.
            if (line != Header)
                return std::nullopt;
            at = At::Table;
            continue;
        }
        if (at == At::Total) {
            // The TYP files' line follows the total only when the receiver holds any.
            if (const std::optional<QList<ReceiverFile>> typs = typFilesOf(line))
                listing.typFiles = *typs;
            return listing;
        }
        if (const auto m = row.match(line); m.hasMatch()) {
            bool ok = true;
            ReceiverMap map{m.captured(1), m.captured(2).toInt(&ok), m.captured(3).toLongLong(),
                            m.captured(4).trimmed()};
            if (!ok)
                return std::nullopt;
            listing.maps.append(map);
            continue;
        }
        if (const auto m = total.match(line); m.hasMatch()) {
            if (m.captured(1).toLongLong() != listing.maps.size())
                return std::nullopt;
            listing.totalBytes = m.captured(2).toLongLong();
            if (m.hasCaptured(4) && !m.captured(4).isEmpty())
                listing.memory = m.captured(4).toLongLong();
            at = At::Total;
            continue;
        }
        return std::nullopt;  // anything else inside the table: not the listing we know
    }
    if (at == At::Total)
        return listing;
    return std::nullopt;
}

QString lastLineOf(const QString& output)
{
    const QStringList lines = output.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (const QString t = it->trimmed(); !t.isEmpty() && t.contains(QRegularExpression(QStringLiteral("\\w"))))
            return t;
    return QString();
}

QStringList mapIdsOfTile(const QString& path)
{
    static const QRegularExpression eightDigits(QStringLiteral("^\\d{8}$"));
    const TileFile file = readTileOutlines(path.toStdString());
    QStringList ids;
    if (!file.error.empty())
        return ids;
    for (const TileOutline& o : file.outlines) {
        // The receiver lists a map by the ID its TRE holds, or else by its subfiles' name:
        // both are taken, so a map is found under either.
        const QString id = QStringLiteral("%1").arg(o.mapId, 8, 10, QChar(u'0'));
        const QString name = QString::fromStdString(o.name).trimmed();
        if (!ids.contains(id))
            ids.append(id);
        if (eightDigits.match(name).hasMatch() && !ids.contains(name))
            ids.append(name);
    }
    return ids;
}

std::optional<int> typFamilyOf(const QString& path)
{
    const std::string file = path.toStdString();
    const MapFileReading reading = readMapFile(MapInput(file), 0, /*acceptTyp=*/true);
    if (!reading || reading.maps.size() != 1 || reading.maps.front()->typ.size == 0)
        return std::nullopt;
    return int(uint32_t(reading.maps.front()->productCode) >> 16);
}

QString keptFolderName(const QDateTime& when, const QString& product)
{
    QString name = product;
    name.remove(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]")));
    name = name.simplified();
    if (name.isEmpty())
        name = QStringLiteral("receiver");
    return when.toString(QStringLiteral("yyyy-MM-dd HHmm ")) + name.left(60);
}
