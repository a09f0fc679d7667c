#pragma once
// The memory cards (and other removable volumes) mounted on this machine, followed as they
// come and go. The window asks this interface only, so its logic is tested with a fake;
// UDisksVolumes (udisks_volumes.h) is the real thing.

#include <QList>
#include <QObject>
#include <QString>

struct RemovableVolume {
    QString id;                 // how the service names the volume (udisks2: its block object's path)
    QString label;              // "GARMIN"; empty when the volume has none
    QString fileSystem;         // as the system names it: "vfat", "exfat", "ext4"
    QString fileSystemVersion;  // "FAT32", "FAT16" for vfat; may be empty
    qint64 size = 0;            // the volume's size in bytes
    QString mountPoint;         // "/media/user/GARMIN"
    qint64 freeBytes = -1;      // free space at the mount point; -1 when it cannot be read
    bool ejectable = false;     // the drive takes a power-off after the unmount

    bool operator==(const RemovableVolume&) const = default;
};

class RemovableVolumes : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The volumes mounted now, ordered by mount point. Empty when there are none or when
    // nothing on this machine reports them.
    virtual QList<RemovableVolume> volumes() const = 0;
    // Starts to unmount the volume (its data reaches the card) and to power its drive off,
    // and returns at once: both can take many seconds. ejectFinished follows, once for each
    // call and never before this returns.
    virtual void eject(const QString& id) = 0;

signals:
    // A volume came, went or changed (mounted, unmounted, relabelled).
    void changed();
    // The end of eject(id). `ok` when the volume is unmounted: the card can then be pulled
    // even when the power-off is not supported. Otherwise it stays mounted, `error` says why.
    void ejectFinished(const QString& id, bool ok, const QString& error);
};
