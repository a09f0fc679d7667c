#pragma once
// How many bytes a set of ticked maps takes once an uploader has combined it: the image's
// header, directory, every subfile in whole blocks and the product list, planned by the
// same code trevask and trevask20 plan with (trevask_image). The figure is never below the
// image they write, nor below what they send to a receiver and check against its memory.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct LoadedMap;

struct MapSetSize {
    // The bytes to count against a card or a receiver: the larger of the image and what is
    // sent; a file the uploader's reader refuses counts with its own size.
    qint64 bytes = 0;
    qint64 imageBytes = 0;   // the image file's size
    qint64 bytesToSend = 0;  // what the receiver is told and checked against
    int blockSize = 0;
    QStringList unreadable;  // files counted at their file size
    // Why the uploader refuses the set as a whole (two maps of one ID, too large for any
    // block size), in the words it prints; empty when it does not.
    QString problem;
};

// Reads each map's directory once (again only when the file changed) and plans the set.
class MapSetEstimator {
public:
    MapSetEstimator();
    ~MapSetEstimator();

    // `paths` in the order the uploader gets them; `mapSetName` as given with -m (empty for
    // none).
    MapSetSize estimate(const QStringList& paths, const QString& mapSetName = QString());

private:
    struct Reading {
        qint64 fileSize = 0;
        QDateTime modified;
        std::vector<std::shared_ptr<const LoadedMap>> maps;  // empty when the reader refused the file
        bool refused = false;
    };
    const Reading& reading(const QString& path, int index);

    QHash<QString, Reading> cache_;
};

// "12.4 MB", in MB of 1,048,576 bytes as receivers count their memory; whole numbers
// without a decimal ("24 MB"). Below 1 MB in whole KB of 1,024 bytes ("18 KB"), with one
// decimal where the whole number would read 0 ("0.3 KB"); "0 KB" for nothing at all.
QString memoryText(qint64 bytes);
// The totals line's figure against a receiver's memory: "12.4 MB of 24 MB".
QString fitText(qint64 setBytes, qint64 memoryBytes);
