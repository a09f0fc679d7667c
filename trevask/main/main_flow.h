#pragma once

#include <istream>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/core/exit_codes.h"
#include "trevask/link/serial_device.h"

struct TrevaskEnvironment {
    Console& console;
    Clock& clock;
    std::istream& input;  // the Enter key after -p
    // Where ports come from; null means the machine's own serial ports.
    SerialDeviceOpener* portOpener = nullptr;
};

// One whole run of the uploader: parse, open the port, run the job, exit code.
int runTrevask(const std::vector<std::string>& args, TrevaskEnvironment& env);

extern const char* const bannerLine;
extern const char* const usageLines[];
// What --help prints after the usage text: the options and facts it leaves out.
extern const char* const helpLines[];
