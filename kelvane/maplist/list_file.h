#pragma once
// List files (".kvl", also ".txt"): a header line with the port kind and map-set name,
// then one full map path per line, lines ended by CR LF.
//
// The port: "Auto", "USB", "mem", or COM1 to COM9 by name right after "kelvane " (the
// original form). Any other serial port is written "port:" and its name percent-encoded
// ("kelvane port:/dev/ttyUSB0 mapset:1 My Maps"), which older readers pass over.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "kelvane/maplist/map_row.h"

class WinePrefix;

enum class PortKind { None, Auto, Com, Usb, Mem };

// What the header line carries.
struct ListHeader {
    PortKind portKind = PortKind::None;
    QString comPort;                 // the port's name, for PortKind::Com
    std::optional<int> mapsetCheck;  // the map-set check box's value (0 or 1)
    std::optional<QString> mapsetName;
};

struct ListFileContents {
    enum Status { Ok, FilenameInvalid, InvalidFile };
    Status status = Ok;
    ListHeader header;
    QStringList mapLines;  // lines ending in ".img" or ".typ" (any case), as written
};

inline const QString FilenameInvalidText = QStringLiteral("Filename is Invalid       ");
inline const QString InvalidFileText = QStringLiteral("Invalid File              ");

// True for a name the list reader reads itself (".kvl", ".txt", each with or without one
// trailing space, letter case counting); every other name goes to the GDB import.
bool isListFileName(const QString& name);
// True when the load dialog gave nothing to load: empty, or only the name patterns.
bool isCancelledListPick(const QString& picked);
// The name to open: one trailing space is dropped, as Windows drops it.
QString openableName(const QString& name);

ListFileContents readListFile(const QString& path);
ListFileContents parseListFile(const QByteArray& bytes);

// The header line as written: "kelvane ", the port kind (for PortKind::Com the port's
// name, or "port:" and the encoded name beyond COM9), then " mapset:" with the check value
// and the name when a name is given.
QString listHeaderLine(PortKind kind, const QString& comPort, bool mapsetChecked, const QString& mapsetName);
// Writes the header and the paths with CR LF line ends. The file is replaced whole or
// not at all (replaceFileWith); false, with the system's reason in `error`, when it could
// not be written.
bool writeListFile(const QString& path, const QString& headerLine, const QStringList& paths,
                   QString* error = nullptr);

// The grid row for one map line. A Windows path ("C:\maps\a.img") is looked up through
// the Wine prefix's drive links; when the file is not there the row is Missing.
MapRow rowForListedPath(const QString& line, const WinePrefix& prefix);
