#pragma once
// The command lines Kelvane starts: a program path and its arguments as a vector, never a
// line for a shell, so map paths with spaces, quotes or "$(...)" reach the uploader as
// they are.

#include <QString>
#include <QStringList>

#include "kelvane/control/panel_rules.h"

struct Command {
    QString program;
    QStringList arguments;

    bool operator==(const Command&) const = default;
};

// What the main window's controls say about the run.
struct UploadChoices {
    Uploader uploader = Uploader::Trevask;
    PortKind port = PortKind::None;
    QString comPort;  // the port's name ("COM1", "/dev/ttyUSB0") when port is Com
    int speed = 115200;
    bool createFile = false;
    // Where trevask20 -l writes the image (its -o); empty for GMAPSUPP.IMG in its working folder.
    QString imagePath;
    bool mapsetChecked = false;
    QString mapsetName;
    QStringList maps;  // full paths of the ticked maps, in the order they were ticked
};

// The uploader's file name in the program folder.
QString uploaderPath(const QString& programFolder, Uploader uploader);

// trevask: [port] -sSPEED maps...
// trevask20: [-l [-o IMAGE]] [-tPORT] [-sSPEED] maps... [-m NAME]; no port for Auto and
// Folder/Card, no speed for USB or 115200.
Command uploadCommand(const QString& programFolder, const UploadChoices& choices);
// Erases the receiver's map memory: trevask PORT -e, or trevask20 [-tPORT] -e.
Command eraseCommand(const QString& programFolder, const UploadChoices& choices);
// Asks the receiver who it is: trevask PORT (which identifies it and stops when no maps
// are named), or trevask20 [-tPORT] -i.
Command testCommand(const QString& programFolder, const UploadChoices& choices);

// The command as one line for a POSIX shell: every argument that is not plainly safe is
// put in single quotes, so the line can be pasted into a terminal and runs the same.
QString shellLine(const Command& command);
