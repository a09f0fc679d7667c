#pragma once
// RemovableVolumes through udisks2 (org.freedesktop.UDisks2) on D-Bus: a filesystem whose
// block device belongs to a removable drive and is mounted. The objects are read with the
// object manager's GetManagedObjects and read again whenever the service reports an
// object added or removed or a property changed, or comes or goes itself. When udisks2 is
// not there the list stays empty and nothing is reported: callers fall back to a folder.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>

#include "kelvane/platform/removable_volumes.h"

class UDisksVolumes : public RemovableVolumes {
    Q_OBJECT
public:
    // `bus` is the system bus in the product; tests pass a private one.
    explicit UDisksVolumes(const QDBusConnection& bus, QObject* parent = nullptr);

    QList<RemovableVolume> volumes() const override;
    // Filesystem.Unmount on the volume, then Drive.PowerOff on its drive when the drive can
    // be powered off, the second once the first has answered. Each call may take up to a
    // minute (an unmount writes what is cached); the event loop runs meanwhile.
    void eject(const QString& id) override;

    // True once the first answer (or the failure to get one) has arrived.
    bool isReady() const { return ready_; }

private slots:
    void somethingChanged(const QDBusMessage& message);

private:
    void readObjects();
    // After the unmount of `id`: Drive.PowerOff on `drive` (skipped when empty), then the
    // eject ends well whatever the power-off answers.
    void powerOff(const QString& id, const QString& drive);

    QDBusConnection bus_;
    QTimer readSoon_;
    QList<RemovableVolume> volumes_;
    QHash<QString, QString> driveOf_;   // volume id to its drive's object path
    QHash<QString, bool> canPowerOff_;  // drive path to CanPowerOff
    bool ready_ = false;
};
