#pragma once

#include <string>
#include <vector>

#include "receiver_model.h"

struct GpsimOptions {
    ReceiverConfig receiver;
    FaultPlan faults;
    std::string logPath;
    bool pacing = true;
};

// Reads the command line. On a bad argument gives false and a message.
bool parseOptions(const std::vector<std::string>& args, GpsimOptions& options, std::string& error);

extern const char* const gpsimUsage;
