#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What one run of the uploader was asked to do, read from its arguments.
struct CommandLine {
    bool noArguments = false;  // print the usage text and stop
    bool help = false;         // --help
    bool version = false;      // --version

    std::string portName;
    bool erase = false;
    bool download = false;
    // -w: a rebuilt map replaces a file of its name in the folder; without
    // it, the map goes beside that file under a free name.
    bool replaceFiles = false;
    bool pause = false;
    bool fileMode = false;
    int32_t requestedSpeed = 0;  // 0: the device proposes the speed
    std::string mapSetName = "MAP SET NAME";

    bool verbose = false;
    bool noProductList = false;
    int32_t requestedBlockSize = 0;  // 0: automatic
    std::vector<std::string> inputFiles;
};

CommandLine parseCommandLine(const std::vector<std::string>& args);

// Reads a decimal number the way the option values are read: optional blanks,
// an optional sign, then digits up to the first non-digit; 0 when there are none.
// Values beyond the 32-bit range are clamped rather than wrapped.
int32_t leadingDecimal(std::string_view text);
