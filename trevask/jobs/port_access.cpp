#include "trevask/jobs/port_access.h"

#include <cerrno>

std::string portPermissionHint(int openError, const std::string& owningGroup)
{
    if (openError != EACCES)
        return {};
    // Joining root to reach a port is not advice to give; say what is usual instead.
    if (owningGroup.empty() || owningGroup == "root")
        return "You may not open this port: ask for access to it (usually: sudo usermod -aG dialout $USER, "
               "then log in again)";
    return "You are not in the group " + owningGroup + " that owns this port: sudo usermod -aG " + owningGroup +
           " $USER, then log in again";
}

void printPortPermissionHint(Console& console, int openError, SerialDeviceOpener& opener, const std::string& port)
{
    const std::string hint = portPermissionHint(openError, openError == EACCES ? opener.owningGroup(port) : "");
    if (!hint.empty())
        console.line(hint);
}
