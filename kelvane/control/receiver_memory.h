#pragma once
// The map memory of the receiver on each port, as Test Connection reported it or the user
// typed it in, kept in Kelvane's own settings store (never in the Wine prefix) so it is
// known at the next start.

#include <QString>
#include <optional>

#include "kelvane/control/uploader_command.h"

class RegistryBackend;

// The figure of the last "Available memory: N bytes" line in an uploader's output (trevask
// prints the line without " bytes"); none when there is no such line.
std::optional<qint64> availableMemoryIn(const QString& transcript);

// A size the user typed: MB of 1,048,576 bytes ("24", "24 MB", "7.5"), or bytes when it
// ends in "bytes" ("16777216 bytes"); none for anything else or nothing above zero.
std::optional<qint64> typedMemory(const QString& text);

// The name a port's memory is kept under: the port as chosen ("COM1", "/dev/ttyUSB0",
// "USB", "Auto"); empty for Folder/Card and no port, which have no receiver.
QString memoryPortKey(const UploadChoices& choices);

class ReceiverMemory {
public:
    explicit ReceiverMemory(RegistryBackend& store) : store_(store) {}

    // The bytes kept for `port`; none when nothing is known (or `port` is empty).
    std::optional<qint64> forPort(const QString& port) const;
    // Keeps `bytes` for `port`; false when the store could not be written.
    bool set(const QString& port, qint64 bytes);

    static const QString Section;

private:
    RegistryBackend& store_;
};
