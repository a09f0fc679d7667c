#pragma once

#include <string>

// The line both uploaders print after "Could not open port ..." when the port
// exists but the user may not open it (EACCES): which group owns the device
// and how to join it. `owningGroup` is "" when the group cannot be told; the
// line then names the usual serial group. Any other error gives "": nothing
// more to say than the usual message.
std::string portPermissionHint(int openError, const std::string& owningGroup);
