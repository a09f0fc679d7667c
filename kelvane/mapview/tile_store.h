#pragma once
// Reads tiles for the map view off the GUI thread and keeps what it read, per file, with
// the file's size and modification time: a file that changes is read again, one that does
// not is never read twice.
//
// Outlines (the TRE headers alone) are asked for in batches and always go before content,
// so every tile's outline shows before any is filled in. Content (the decoded features,
// made ready to draw) is asked for per file, and what is kept of it is held to a budget of
// points: the least recently drawn goes first.
//
// Results arrive as signals on the thread that owns the store. Destroying the store waits
// for the reads under way.

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <memory>

#include "kelvane/mapview/tile_drawing.h"

// What a file's size and time were when it was read.
struct FileStamp {
    qint64 size = -1;  // -1: no such file
    qint64 modifiedMs = 0;
    bool operator==(const FileStamp&) const = default;
    static FileStamp of(const QString& path);
};

// The two reads, replaceable so tests can count or hold them.
struct TileReader {
    std::function<TileFile(const std::string&)> outlines = readTileOutlines;
    std::function<TileFile(const std::string&)> decode = decodeTileFile;
};

class TileStore : public QObject {
    Q_OBJECT
public:
    struct Entry {
        FileStamp stamp;
        bool outlinesKnown = false;
        std::vector<QRectF> outlines;  // world coordinates
        QString error;                 // why the file could not be read
        std::shared_ptr<const TileDrawing> drawing;
        quint64 lastUse = 0;
    };

    // `threads` reads at once; 0 for one fewer than the machine has cores (at least one),
    // so a core stays with the GUI thread.
    explicit TileStore(QObject* parent = nullptr, int threads = 0);
    ~TileStore() override;

    void setReader(TileReader reader) { reader_ = std::move(reader); }
    // Points of content kept at most (several million make some hundred megabytes).
    void setContentBudget(qint64 points) { budget_ = points; }

    // Reads the outlines of `paths` that are not known, or whose file changed since.
    void requestOutlines(const QStringList& paths);
    // Decodes `path` unless its content is kept and the file has not changed.
    void requestContent(const QString& path);
    // What is known of `path`; null when nothing yet.
    const Entry* entry(const QString& path) const;
    // The content of `path` when decoded, marking it as just used.
    std::shared_ptr<const TileDrawing> drawing(const QString& path);
    // True while reads are queued or under way.
    bool busy() const { return pending_ > 0; }
    qint64 keptPoints() const { return kept_; }

signals:
    void outlinesReady(const QStringList& paths);
    void contentReady(const QString& path);

private:
    struct OutlineResult {
        QString path;
        FileStamp stamp;
        bool unchanged = false;
        std::vector<QRectF> outlines;
        QString error;
    };
    void takeOutlines(const std::vector<OutlineResult>& results);
    void takeContent(const QString& path, FileStamp stamp, std::shared_ptr<const TileDrawing> drawing,
                     const QString& error);
    void keepWithinBudget(const QString& justAdded);

    TileReader reader_;
    QHash<QString, Entry> entries_;
    QHash<QString, bool> outlinesAsked_;  // asked and not yet answered
    QHash<QString, bool> contentAsked_;
    qint64 budget_ = 8'000'000;
    qint64 kept_ = 0;
    quint64 useClock_ = 0;
    int pending_ = 0;
    QThreadPool pool_;
};
