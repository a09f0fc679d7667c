/*
 * Lists the serial ports that Qt finds on this machine, each as its system device path and its
 * description.
 */
#include "kelvane/platform/serial_ports.h"

#include <QSerialPortInfo>

QList<SerialPortEntry> availableSerialPorts()
{
    QList<SerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append({info.systemLocation(), info.description()});
    return ports;
}
