#pragma once
// The serial ports this machine has, for the port list. Discovery only: the link itself
// is trevask's business.

#include <QList>
#include <QString>

struct SerialPortEntry {
    QString name;         // the device path, "/dev/ttyUSB0"
    QString description;  // "Prolific USB-Serial", or empty
};

QList<SerialPortEntry> availableSerialPorts();
