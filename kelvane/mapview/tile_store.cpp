#include "kelvane/mapview/tile_store.h"

#include <QDateTime>
#include <QFileInfo>

#include "kelvane/mapview/map_viewport.h"

namespace {

// Files per outline job: one job per file would cost more in hand-overs than in reading.
constexpr qsizetype OutlineBatch = 64;
constexpr int OutlinePriority = 1;  // before any content
constexpr int ContentPriority = 0;

std::vector<QRectF> worldOutlines(const std::vector<TileOutline>& outlines)
{
    std::vector<QRectF> rects;
    for (const TileOutline& o : outlines)
        rects.push_back(worldRect(o.bounds.north, o.bounds.east, o.bounds.south, o.bounds.west));
    return rects;
}

}  // namespace

FileStamp FileStamp::of(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

TileStore::TileStore(QObject* parent, int threads) : QObject(parent)
{
    pool_.setMaxThreadCount(threads > 0 ? threads : std::max(1, QThread::idealThreadCount() - 1));
}

TileStore::~TileStore()
{
    pool_.clear();
    pool_.waitForDone();
}

void TileStore::requestOutlines(const QStringList& paths)
{
    QList<std::pair<QString, FileStamp>> batch;
    auto send = [this, &batch] {
        if (batch.isEmpty())
            return;
        ++pending_;
        TileReader reader = reader_;
        pool_.start(
            [this, reader, batch] {
                std::vector<OutlineResult> results;
                for (const auto& [path, known] : batch) {
                    OutlineResult r{path, FileStamp::of(path), false, {}, {}};
                    if (r.stamp.size >= 0 && r.stamp == known) {
                        r.unchanged = true;
                    } else if (r.stamp.size < 0) {
                        r.error = QStringLiteral("No such file");
                    } else {
                        const TileFile file = reader.outlines(path.toStdString());
                        r.outlines = worldOutlines(file.outlines);
                        r.error = QString::fromStdString(file.error);
                    }
                    results.push_back(std::move(r));
                }
                QMetaObject::invokeMethod(
                    this, [this, results] { takeOutlines(results); }, Qt::QueuedConnection);
            },
            OutlinePriority);
        batch.clear();
    };
    for (const QString& path : paths) {
        if (outlinesAsked_.contains(path))
            continue;
        outlinesAsked_.insert(path, true);
        const auto known = entries_.constFind(path);
        batch.append({path, known != entries_.cend() && known->outlinesKnown ? known->stamp : FileStamp{}});
        if (batch.size() == OutlineBatch)
            send();
    }
    send();
}

void TileStore::takeOutlines(const std::vector<OutlineResult>& results)
{
    --pending_;
    QStringList changed;
    for (const OutlineResult& r : results) {
        outlinesAsked_.remove(r.path);
        if (r.unchanged)
            continue;
        Entry& e = entries_[r.path];
        if (!(e.stamp == r.stamp) && e.drawing) {
            kept_ -= e.drawing->pointCount;  // the file changed: its content is stale
            e.drawing.reset();
        }
        e.stamp = r.stamp;
        e.outlinesKnown = true;
        e.outlines = r.outlines;
        e.error = r.error;
        changed.append(r.path);
    }
    emit outlinesReady(changed);
}

void TileStore::requestContent(const QString& path)
{
    if (contentAsked_.contains(path))
        return;
    const auto known = entries_.constFind(path);
    const FileStamp knownStamp = known != entries_.cend() && known->drawing ? known->stamp : FileStamp{};
    contentAsked_.insert(path, true);
    ++pending_;
    TileReader reader = reader_;
    pool_.start(
        [this, reader, path, knownStamp] {
            const FileStamp stamp = FileStamp::of(path);
            std::shared_ptr<const TileDrawing> drawing;
            QString error;
            if (stamp.size >= 0 && !(stamp == knownStamp)) {
                const TileFile file = reader.decode(path.toStdString());
                drawing = std::make_shared<const TileDrawing>(drawingOf(file.maps));
                error = QString::fromStdString(file.error);
            }
            QMetaObject::invokeMethod(
                this, [this, path, stamp, drawing, error] { takeContent(path, stamp, drawing, error); },
                Qt::QueuedConnection);
        },
        ContentPriority);
}

void TileStore::takeContent(const QString& path, FileStamp stamp, std::shared_ptr<const TileDrawing> drawing,
                            const QString& error)
{
    --pending_;
    contentAsked_.remove(path);
    if (!drawing)
        return;  // unchanged, or gone
    Entry& e = entries_[path];
    if (e.drawing)
        kept_ -= e.drawing->pointCount;
    e.stamp = stamp;
    e.drawing = std::move(drawing);
    e.lastUse = ++useClock_;
    kept_ += e.drawing->pointCount;
    // The decoded maps carry their bounds too, newer than any outline read before a change.
    e.outlines = e.drawing->outlines;
    e.outlinesKnown = true;
    e.error = error;
    keepWithinBudget(path);
    emit contentReady(path);
}

void TileStore::keepWithinBudget(const QString& justAdded)
{
    while (kept_ > budget_) {
        QString oldest;
        quint64 oldestUse = 0;
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
            if (it->drawing && it.key() != justAdded && (oldest.isEmpty() || it->lastUse < oldestUse)) {
                oldest = it.key();
                oldestUse = it->lastUse;
            }
        if (oldest.isEmpty())
            return;
        Entry& e = entries_[oldest];
        kept_ -= e.drawing->pointCount;
        e.drawing.reset();
    }
}

const TileStore::Entry* TileStore::entry(const QString& path) const
{
    const auto found = entries_.constFind(path);
    return found == entries_.cend() ? nullptr : &*found;
}

std::shared_ptr<const TileDrawing> TileStore::drawing(const QString& path)
{
    const auto found = entries_.find(path);
    if (found == entries_.end() || !found->drawing)
        return nullptr;
    found->lastUse = ++useClock_;
    return found->drawing;
}
