#include "kelvane/control/map_set_size.h"

#include <QFileInfo>
#include <algorithm>

#include "trevask/image/map_reader.h"
#include "trevask/image/map_set.h"

namespace {

// As the uploaders number maps whose TRE header carries no ID.
constexpr uint32_t firstDefaultMapId = 9990001;

}  // namespace

MapSetEstimator::MapSetEstimator() = default;
MapSetEstimator::~MapSetEstimator() = default;

const MapSetEstimator::Reading& MapSetEstimator::reading(const QString& path, int index)
{
    const QFileInfo info(path);
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    auto it = cache_.find(path);
    if (it != cache_.end() && it->fileSize == size && it->modified == modified)
        return *it;
    Reading r;
    r.fileSize = size;
    r.modified = modified;
    MapFileReading read = readMapFile(MapInput(path.toStdString()), firstDefaultMapId + uint32_t(index),
                                      /*acceptTyp=*/true);
    // A file the reader cannot take is counted at its own size.
    r.refused = !read;
    for (auto& map : read.maps)
        r.maps.push_back(std::move(map));
    return *cache_.insert(path, std::move(r));
}

MapSetSize MapSetEstimator::estimate(const QStringList& paths, const QString& mapSetName)
{
    MapSetSize size;
    MapList maps;
    qint64 unreadableBytes = 0;
    for (int i = 0; i < paths.size(); ++i) {
        const Reading& r = reading(paths[i], i);
        if (r.refused) {
            size.unreadable.append(paths[i]);
            unreadableBytes += std::max<qint64>(r.fileSize, 0);
            continue;
        }
        for (const auto& map : r.maps)
            maps.push_back(std::make_unique<LoadedMap>(*map));
    }
    if (!maps.empty()) {
        const MapSetPlan plan = planMapSet(maps, {mapSetName.toStdString(), 0, false});
        if (plan.problem)
            size.problem = QString::fromStdString(plan.problem->lines.front());
        for (size_t i = 1; plan.problem && i < plan.problem->lines.size(); ++i)
            size.problem += QLatin1Char('\n') + QString::fromStdString(plan.problem->lines[i]);
        size.blockSize = plan.image.blockSize;
        size.imageBytes = plan.image.listedBlocksTotal * plan.image.blockSize;
        size.bytesToSend = plan.image.bytesToSend;
    }
    size.bytes = std::max(size.imageBytes, size.bytesToSend) + unreadableBytes;
    return size;
}

QString memoryText(qint64 bytes)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = 1024 * kb;
    const auto withOneDecimal = [](double value) {
        QString text = QString::number(value, 'f', 1);
        if (text.endsWith(QStringLiteral(".0")))
            text.chop(2);
        return text;
    };
    if (bytes >= mb)
        return withOneDecimal(double(bytes) / double(mb)) + QStringLiteral(" MB");
    if (bytes == 0)
        return QStringLiteral("0 KB");
    // Whole kilobytes read best; a tenth where the whole number would be 0. A set too
    // small even for a tenth is given in bytes, never as a 0 that hides it.
    const double kilobytes = double(bytes) / double(kb);
    if (kilobytes >= 0.5)
        return QString::number(qRound64(kilobytes)) + QStringLiteral(" KB");
    if (kilobytes >= 0.05)
        return QString::number(kilobytes, 'f', 1) + QStringLiteral(" KB");
    return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QString fitText(qint64 setBytes, qint64 memoryBytes)
{
    return memoryText(setBytes) + QStringLiteral(" of ") + memoryText(memoryBytes);
}
