#include "kelvane/control/receiver_listing.h"

#include <QRegularExpression>

#include "trevask/content/tile_content.h"

namespace {

const QString Header = QStringLiteral("Map ID    Subfiles  Bytes     Name");

}  // namespace

std::optional<ReceiverListing> parseReceiverListing(const QString& output)
{
    static const QRegularExpression row(QStringLiteral("^(\\d{8,10})\\s+(\\d+)\\s+(\\d+)\\s*(.*)$"));
    static const QRegularExpression total(QStringLiteral("^Total: (\\d+) maps?, (\\d+) bytes( of (\\d+))?$"));
    static const QRegularExpression detected(QStringLiteral("^Detected: (.*?)( Software Version .*)?$"));
    ReceiverListing listing;
    bool inTable = false;
    for (QString line : output.split(u'\n')) {
        // Lines end in CR LF on some builds; a progress line may carry a CR within.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!inTable) {
            if (const auto m = detected.match(line); m.hasMatch())
                listing.product = m.captured(1).trimmed();
            inTable = line.trimmed() == Header.trimmed();
            continue;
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
            return listing;
        }
        return std::nullopt;  // anything else inside the table: not the listing we know
    }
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

QString keptFolderName(const QDateTime& when, const QString& product)
{
    QString name = product;
    name.remove(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]")));
    name = name.simplified();
    if (name.isEmpty())
        name = QStringLiteral("receiver");
    return when.toString(QStringLiteral("yyyy-MM-dd HHmm ")) + name.left(60);
}
