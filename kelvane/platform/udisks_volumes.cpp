/*
 * Keeps a list of mounted filesystems on removable drives by reading udisks2's managed objects
 * over D-Bus, and ejects one by unmounting it and then powering off its drive. The constructor
 * subscribes to the object manager's add and remove signals, to every PropertiesChanged from the
 * service, and to the service appearing or vanishing. Each of these restarts a 50 ms single-shot
 * timer, so a burst of signals ends in one readObjects. When its asynchronous reply arrives,
 * readObjects replaces volumes_, driveOf_ and canPowerOff_ together and emits changed only when
 * the list differs. eject reads driveOf_ and canPowerOff_ as they are at call time, and powerOff
 * restarts the timer so the list is read again after a card goes.
 */
#include "kelvane/platform/udisks_volumes.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QMap>
#include <QStorageInfo>
#include <algorithm>

namespace {

const QString Service = QStringLiteral("org.freedesktop.UDisks2");
const QString Root = QStringLiteral("/org/freedesktop/UDisks2");
const QString ObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString BlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString FilesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString DriveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");
constexpr int CallTimeoutMs = 60000;

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

void registerTypes()
{
    // The static initializer runs once per process, so constructing several UDisksVolumes
    // registers the types only once; they must be registered before any reply of these types can
    // be demarshalled.
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        qDBusRegisterMetaType<QList<QByteArray>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// MountPoints is an array of byte strings, each ending in a NUL.
QStringList mountPointsOf(const QVariant& value)
{
    QList<QByteArray> raw;
    // The property may arrive still marshalled as a QDBusArgument or already converted to a list
    // of byte arrays, and both forms give the same list.
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> raw;
    else
        raw = value.value<QList<QByteArray>>();
    QStringList paths;
    for (QByteArray p : raw) {
        // Trailing NULs are dropped before decoding, so "/media/card" followed by a NUL becomes
        // "/media/card"; an entry made only of NULs is skipped.
        while (p.endsWith('\0'))
            p.chop(1);
        if (!p.isEmpty())
            paths << QFile::decodeName(p);
    }
    return paths;
}

QString objectPathOf(const QVariant& value)
{
    // A missing or non-path value gives a default QDBusObjectPath, whose path is empty.
    return value.value<QDBusObjectPath>().path();
}

}  // namespace

UDisksVolumes::UDisksVolumes(const QDBusConnection& bus, QObject* parent) : RemovableVolumes(parent), bus_(bus)
{
    registerTypes();
    // Several signals come at once when a card is inserted; one read answers them all.
    readSoon_.setSingleShot(true);
    readSoon_.setInterval(50);
    connect(&readSoon_, &QTimer::timeout, this, &UDisksVolumes::readObjects);
    // Without a bus there is nothing to wait for: the object is ready at once, with an empty list,
    // and no signal is hooked up.
    if (!bus_.isConnected()) {
        ready_ = true;
        return;
    }
    const char* slot = SLOT(somethingChanged(QDBusMessage));
    bus_.connect(Service, Root, ObjectManager, QStringLiteral("InterfacesAdded"), this, slot);
    bus_.connect(Service, Root, ObjectManager, QStringLiteral("InterfacesRemoved"), this, slot);
    // Any object of the service: an empty path matches them all.
    bus_.connect(Service, QString(), Properties, QStringLiteral("PropertiesChanged"), this, slot);
    auto* watcher = new QDBusServiceWatcher(
        Service, bus_, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    // Both registration and unregistration schedule a read, so the list follows whatever the
    // service answers next, or becomes empty if the call fails.
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, &readSoon_, qOverload<>(&QTimer::start));
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, &readSoon_, qOverload<>(&QTimer::start));
    // The first read starts here; isReady stays false until its reply, or its failure, comes back.
    readObjects();
}

void UDisksVolumes::somethingChanged(const QDBusMessage&)
{
    // Each signal pushes the read back a further 50 ms, so signals less than 50 ms apart lead to a
    // single read.
    readSoon_.start();
}

void UDisksVolumes::readObjects()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Root, ObjectManager, QStringLiteral("GetManagedObjects"));
    // udisks2 is started on demand where it is installed; where it is not, the call fails
    // at once and the list stays empty.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<ManagedObjects> reply = *w;
        // A failed or timed-out call counts as no objects at all, which empties the list and emits
        // changed if it was not already empty.
        const ManagedObjects objects = reply.isValid() ? reply.value() : ManagedObjects();
        QList<RemovableVolume> found;
        QHash<QString, QString> driveOf;
        QHash<QString, bool> canPowerOff;
        for (auto o = objects.cbegin(); o != objects.cend(); ++o) {
            const InterfaceMap& interfaces = o.value();
            // An object must carry both the Block and the Filesystem interface to be a volume; any
            // other object is skipped.
            if (!interfaces.contains(BlockInterface) || !interfaces.contains(FilesystemInterface))
                continue;
            const QVariantMap block = interfaces.value(BlockInterface);
            const QStringList mounts = mountPointsOf(interfaces.value(FilesystemInterface).value("MountPoints"));
            const QString drivePath = objectPathOf(block.value("Drive"));
            // An empty drive path is looked up as "/" so that the key is a valid object path; when
            // no Drive interface is found there, the check below drops the block.
            const QVariantMap drive =
                objects.value(QDBusObjectPath(drivePath.isEmpty() ? QStringLiteral("/") : drivePath))
                    .value(DriveInterface);
            if (mounts.isEmpty() || drive.isEmpty())
                continue;
            // Either the drive or its medium being removable is enough, so a fixed reader that
            // holds a removable card is kept.
            if (!drive.value("Removable").toBool() && !drive.value("MediaRemovable").toBool())
                continue;
            RemovableVolume v;
            v.id = o.key().path();
            v.label = block.value("IdLabel").toString();
            v.fileSystem = block.value("IdType").toString();
            v.fileSystemVersion = block.value("IdVersion").toString();
            v.size = block.value("Size").toLongLong();
            // A filesystem mounted in several places is listed once, under its first mount point.
            v.mountPoint = mounts.first();
            v.ejectable = drive.value("Ejectable").toBool();
            found.append(v);
            driveOf.insert(v.id, drivePath);
            // A drive that does not report CanPowerOff is taken as able to be powered off.
            canPowerOff.insert(drivePath, drive.value("CanPowerOff", true).toBool());
        }
        // The order callers see follows the mount points, not the object paths.
        std::sort(found.begin(), found.end(),
                  [](const RemovableVolume& a, const RemovableVolume& b) { return a.mountPoint < b.mountPoint; });
        // freeBytes is never set in found or volumes_, so a change in free space alone never
        // counts as a difference.
        const bool differs = found != volumes_;
        volumes_ = found;
        driveOf_ = driveOf;
        canPowerOff_ = canPowerOff;
        // ready_ becomes true after the first reply, whether that reply succeeded or failed.
        ready_ = true;
        if (differs)
            emit changed();
    });
}

QList<RemovableVolume> UDisksVolumes::volumes() const
{
    // Callers get a copy with free space filled in; volumes_ itself never holds it.
    QList<RemovableVolume> list = volumes_;
    // Free space changes with every file written, so it is read when asked for.
    for (RemovableVolume& v : list) {
        const QStorageInfo storage(v.mountPoint);
        // -1 marks a mount point that QStorageInfo cannot read, for example one unmounted since
        // the last read.
        v.freeBytes = storage.isValid() ? storage.bytesAvailable() : -1;
    }
    return list;
}

void UDisksVolumes::eject(const QString& id)
{
    // An id missing from the last read fails through a queued call, so ejectFinished never arrives
    // before eject has returned.
    if (!driveOf_.contains(id)) {
        QMetaObject::invokeMethod(
            this, [this, id] { emit ejectFinished(id, false, QStringLiteral("the card is no longer there")); },
            Qt::QueuedConnection);
        return;
    }
    // The drive as it is now: the list may be read again before the unmount answers.
    const QString drive = canPowerOff_.value(driveOf_.value(id), true) ? driveOf_.value(id) : QString();
    QDBusMessage unmount = QDBusMessage::createMethodCall(Service, id, FilesystemInterface, QStringLiteral("Unmount"));
    // Unmount takes an options dictionary; an empty one passes no options.
    unmount << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(unmount, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id, drive](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<> reply = *w;
        // A failed unmount ends the eject with udisks2's own message and skips the power-off.
        if (reply.isError()) {
            emit ejectFinished(id, false, reply.error().message());
            return;
        }
        powerOff(id, drive);
    });
}

void UDisksVolumes::powerOff(const QString& id, const QString& drive)
{
    // Each successful eject schedules a read, so the unmounted volume leaves the list even if no
    // signal arrives.
    auto done = [this, id] {
        readSoon_.start();
        emit ejectFinished(id, true, QString());
    };
    if (drive.isEmpty()) {
        done();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, drive, DriveInterface, QStringLiteral("PowerOff"));
    call << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, CallTimeoutMs), this);
    // A card reader that cannot be powered off still lets the unmounted card go.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher* w) {
        // The reply is never examined, so a PowerOff error still ends the eject as a success.
        w->deleteLater();
        done();
    });
}
