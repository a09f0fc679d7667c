#pragma once
// Copy Maps: the ticked map files into a folder the user picked, or into a memory card's
// map folder (found or made), where the receiver looks for them. The copying itself is
// map_copy's; the job says how it went, once, through `finished`.

#include <QObject>
#include <QString>
#include <QStringList>

#include "kelvane/control/map_copy.h"
#include "kelvane/platform/removable_volumes.h"

class CopyMapsJob : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Copied,      // every map is in the folder
        SomeFailed,  // result().failed names the maps that are not; the others are there
        NoFolder,    // the card's map folder could not be made: `error` says why, nothing copied
    };

    // Into `folder` as it is.
    CopyMapsJob(QStringList paths, QString folder, QObject* parent = nullptr);
    // Into the map folder of `card`.
    CopyMapsJob(QStringList paths, const RemovableVolume& card, QObject* parent = nullptr);

    // Copies, then emits finished before it returns: the copies have reached the storage by
    // then. Connect first.
    void start();

    // Where the maps went: the folder given, or the card's map folder.
    const QString& folder() const { return folder_; }
    const CopyResult& result() const { return result_; }
    bool isFinished() const { return finished_; }

signals:
    void finished(CopyMapsJob::Outcome outcome, const QString& folder, const QString& error);

private:
    QStringList paths_;
    QString folder_;
    QString cardMountPoint_;  // set when the target is a card
    CopyResult result_;
    bool finished_ = false;
};
