#pragma once

#include <string>

#include "trevask/core/console.h"
#include "trevask/link/serial_device.h"

// The line both uploaders print after "Could not open port ..." when the port
// exists but the user may not open it (EACCES): which group owns the device
// and how to join it. `owningGroup` is "" when the group cannot be told; the
// line then names the usual serial group. Any other error gives "": nothing
// more to say than the usual message.
std::string portPermissionHint(int openError, const std::string& owningGroup);

// Prints that line, when there is one, for `port` that failed to open with
// `openError`; the group is asked of `opener` only then.
void printPortPermissionHint(Console& console, int openError, SerialDeviceOpener& opener, const std::string& port);
