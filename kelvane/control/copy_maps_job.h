#pragma once
// Copy Maps: the ticked map files into a folder the user picked, or into a memory card's
// map folder (found or made), where the receiver looks for them. The copying (map_copy's)
// runs on a thread of its own, so a slow card never stalls the window; progress comes as the
// bytes go, and kill() stops it between two writes: the file being copied is then left as
// it was on the card, and the files not yet reached are not touched. The result says how it
// went, once.

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>

#include "kelvane/control/job.h"
#include "kelvane/control/map_copy.h"
#include "kelvane/platform/removable_volumes.h"

class CopyMapsJob : public Job {
    Q_OBJECT
public:
    enum class Outcome {
        Copied,      // every map is in the folder
        SomeFailed,  // result().failed names the maps that are not, with their reasons; the others are there
        NoFolder,    // the card's map folder could not be made: errorText() says why, nothing copied
        Cancelled,   // stopped: result() says which maps were copied before; every other file is as it was
    };

    // Into `folder` as it is.
    CopyMapsJob(QStringList paths, QString folder, QObject* parent = nullptr);
    // Into the map folder of `card`.
    CopyMapsJob(QStringList paths, const RemovableVolume& card, QObject* parent = nullptr);
    // Stops a copy still going and waits for its thread.
    ~CopyMapsJob() override;

    // Where the maps went: the folder given, or the card's map folder (known once finished).
    const QString& folder() const { return folder_; }
    const CopyResult& result() const { return result_; }
    Outcome outcome() const { return outcome_; }
    int mapCount() const { return int(paths_.size()); }

protected:
    void doStart() override;
    void doKill() override;

private:
    void copied();

    QStringList paths_;
    QString folder_;
    QString cardMountPoint_;  // set when the target is a card
    QString folderError_;
    CopyResult result_;
    Outcome outcome_ = Outcome::Copied;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> percent_{-1};
};
