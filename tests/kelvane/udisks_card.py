#!/usr/bin/python3
"""Stands up a memory card in a python-dbusmock udisks2 on the system bus that
DBUS_SYSTEM_BUS_ADDRESS names. The mock runs as
  python3 -m dbusmock --system -m org.freedesktop.UDisks2 /org/freedesktop/UDisks2 org.freedesktop.UDisks2.Manager
and this script adds and removes the objects udisks2 would show for a card reader
with a card in it, as the real service announces them.

  udisks_card.py insert MOUNT LABEL IDTYPE IDVERSION   the drive and the filesystem, unmounted
  udisks_card.py mount MOUNT                           MountPoints becomes [MOUNT]
  udisks_card.py remove                                the card is pulled: both objects go
  udisks_card.py calls METHOD                          how often Unmount or PowerOff was called
"""
import sys

import dbus

BUS_NAME = 'org.freedesktop.UDisks2'
ROOT = '/org/freedesktop/UDisks2'
DRIVE = ROOT + '/drives/Card_Reader_0001'
BLOCK = ROOT + '/block_devices/sdz1'
MOCK = 'org.freedesktop.DBus.Mock'
MANAGER = 'org.freedesktop.DBus.ObjectManager'
P = 'org.freedesktop.UDisks2.'


def mock(bus, path):
    return dbus.Interface(bus.get_object(BUS_NAME, path), MOCK)


def mount_points(*paths):
    return dbus.Array([dbus.ByteArray(p.encode() + b'\0') for p in paths], signature='ay')


def insert(bus, mount, label, idtype, idversion):
    root = mock(bus, ROOT)
    drive_props = {
        'Removable': dbus.Boolean(True), 'MediaRemovable': dbus.Boolean(True),
        'Ejectable': dbus.Boolean(True), 'CanPowerOff': dbus.Boolean(True),
        'Vendor': 'Generic', 'Model': 'Card Reader',
    }
    root.AddObject(DRIVE, P + 'Drive', drive_props, dbus.Array([], signature='(ssss)'))
    mock(bus, DRIVE).AddMethod(P + 'Drive', 'PowerOff', 'a{sv}', '', '')
    block_props = {
        'IdLabel': label, 'IdType': idtype, 'IdVersion': idversion, 'IdUsage': 'filesystem',
        'Size': dbus.UInt64(8 * 1000 ** 3), 'Drive': dbus.ObjectPath(DRIVE),
        'Device': dbus.ByteArray(b'/dev/sdz1\0'),
    }
    root.AddObject(BLOCK, P + 'Block', block_props, dbus.Array([], signature='(ssss)'))
    block = mock(bus, BLOCK)
    block.AddProperties(P + 'Filesystem', {'MountPoints': mount_points()})
    # An unmount empties MountPoints, as udisks2 does.
    block.AddMethod(P + 'Filesystem', 'Unmount', 'a{sv}', '',
                    "self.UpdateProperties('%sFilesystem', {'MountPoints': dbus.Array([], signature='ay')})" % P)
    props = dbus.Interface(bus.get_object(BUS_NAME, BLOCK), dbus.PROPERTIES_IFACE)
    root.EmitSignal(MANAGER, 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(DRIVE), {P + 'Drive': drive_props}])
    root.EmitSignal(MANAGER, 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(BLOCK), {P + 'Block': props.GetAll(P + 'Block'),
                                              P + 'Filesystem': props.GetAll(P + 'Filesystem')}])


def main(argv):
    bus = dbus.SystemBus()
    command = argv[1]
    if command == 'insert':
        insert(bus, *argv[2:6])
    elif command == 'mount':
        mock(bus, BLOCK).UpdateProperties(P + 'Filesystem', {'MountPoints': mount_points(argv[2])})
    elif command == 'remove':
        root = mock(bus, ROOT)
        for path, interfaces in ((BLOCK, ['Block', 'Filesystem']), (DRIVE, ['Drive'])):
            root.RemoveObject(path)
            root.EmitSignal(MANAGER, 'InterfacesRemoved', 'oas',
                            [dbus.ObjectPath(path), dbus.Array([P + i for i in interfaces], signature='s')])
    elif command == 'calls':
        path = BLOCK if argv[2] == 'Unmount' else DRIVE
        print(len(mock(bus, path).GetMethodCalls(argv[2])))
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    main(sys.argv)
