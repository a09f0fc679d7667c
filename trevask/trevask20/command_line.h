#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What one run of trevask20 was asked to do. Unlike trevask, it refuses what
// it cannot read rather than guessing: `error` then says why.
struct Trevask20CommandLine {
    bool noArguments = false;
    bool help = false;
    bool version = false;

    // -tPORT: COMn, a device path, or USB. Empty: find the port automatically.
    std::optional<std::string> port;
    int32_t requestedSpeed = 0;  // 0: 115200 when the receiver offers it
    bool fileMode = false;       // -l
    // -o PATH (or -oPATH): where -l writes the image instead of GMAPSUPP.IMG
    // in the current folder; with -g, the folder the maps go to instead of
    // the current one. Only with -l or -g.
    std::optional<std::string> outputPath;
    bool testConnection = false;     // -i
    bool erase = false;              // -e
    bool listMaps = false;           // -d: list the receiver's maps
    bool download = false;           // -g: download and rebuild them
    bool replaceFiles = false;       // -w: with -g, a rebuilt map replaces a file of its name
    bool verbose = false;            // -v
    bool noProductList = false;      // -x
    int32_t requestedBlockSize = 0;  // -bSIZE; 0: automatic
    std::string mapSetName = "MAP SET NAME";
    std::vector<std::string> inputFiles;

    std::string error;
};

Trevask20CommandLine parseTrevask20CommandLine(const std::vector<std::string>& args);

// True for the port name that asks for the Garmin USB receiver.
bool namesUsbPort(const std::string& port);
