#include "kelvane/control/map_set_size.h"

#include <QFileInfo>
#include <algorithm>
#include <sstream>

#include "trevask/core/errors.h"
#include "trevask/image/map_reader.h"
#include "trevask/image/map_set.h"

namespace {

// As the uploaders number maps whose TRE header carries no ID.
constexpr uint32_t firstDefaultMapId = 9990001;
// The block size the uploaders start from before the maps raise it.
constexpr int32_t startingBlockSize = 1024;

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
    std::ostringstream discarded;
    Console quiet(discarded);
    // A sentinel the reader never sets tells whether it set the block size.
    int32_t blockSize = 0;
    try {
        std::unique_ptr<LoadedMap> map = readMapFile(path.toStdString(), firstDefaultMapId + uint32_t(index), quiet,
                                                     blockSize, /*acceptTyp=*/true);
        if (map)
            r.map = std::move(map);
    } catch (...) {
        // A file the reader cannot take is counted at its own size.
    }
    r.raisesBlockSizeTo = blockSize;
    return *cache_.insert(path, std::move(r));
}

MapSetSize MapSetEstimator::estimate(const QStringList& paths, const QString& mapSetName)
{
    MapSetSize size;
    MapList maps;
    int32_t blockSize = startingBlockSize;
    qint64 unreadableBytes = 0;
    for (int i = 0; i < paths.size(); ++i) {
        const Reading& r = reading(paths[i], i);
        if (!r.map) {
            size.unreadable.append(paths[i]);
            unreadableBytes += std::max<qint64>(r.fileSize, 0);
            continue;
        }
        // The reader sets the block size from each map's largest subfile, in input order.
        if (r.raisesBlockSizeTo != 0)
            blockSize = r.raisesBlockSizeTo;
        maps.push_back(std::make_unique<LoadedMap>(*r.map));
    }
    if (!maps.empty()) {
        std::ostringstream discarded;
        Console quiet(discarded);
        const std::string name = mapSetName.toStdString();
        try {
            sortMapsById(maps, quiet);
            applyTypFamily(maps, quiet);
        } catch (const TrevaskError& e) {
            // In the uploader's own words, as it would print them.
            const QString said = QString::fromStdString(discarded.str()).trimmed();
            size.problem = said.isEmpty() ? QString::fromStdString(e.what()) : said;
        }
        const uint32_t productListLength = assignMapSetName(maps, name);
        ImagePlan plan = planImage(maps, blockSize, false, productListLength);
        while (!planLimitProblem(plan).empty() && blockSize < largestBlockSize) {
            blockSize *= 2;
            plan = planImage(maps, blockSize, false, productListLength);
        }
        if (!planLimitProblem(plan).empty() && size.problem.isEmpty())
            size.problem = QString::fromStdString(largestSetProblem(plan));
        size.blockSize = plan.blockSize;
        size.imageBytes = plan.listedBlocksTotal * plan.blockSize;
        size.bytesToSend = plan.bytesToSend;
    }
    size.bytes = std::max(size.imageBytes, size.bytesToSend) + unreadableBytes;
    return size;
}

QString memoryText(qint64 bytes)
{
    const double mb = double(bytes) / 1048576.0;
    QString text = QString::number(mb, 'f', 1);
    if (text.endsWith(QStringLiteral(".0")))
        text.chop(2);
    return text + QStringLiteral(" MB");
}

QString fitText(qint64 setBytes, qint64 memoryBytes)
{
    return memoryText(setBytes) + QStringLiteral(" of ") + memoryText(memoryBytes);
}
