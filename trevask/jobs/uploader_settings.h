#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/core/receive_mode.h"
#include "trevask/image/map_reader.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/transport_opener.h"

// What a run needs from the outside world; tests hand in fakes.
struct UploaderContext {
    Console& console;
    Clock& clock;
    // Where ports come from; null means the machine's own serial ports.
    SerialDeviceOpener* portOpener = nullptr;
    // Where ports and receivers of any kind come from (USB as well); when
    // set, used instead of portOpener.
    TransportOpener* transportOpener = nullptr;
};

// What the command line (or the rebuild after a download) decides for one
// map set; fixed for the whole run.
struct UploaderSettings {
    OutputMode outputMode = OutputMode::Device;
    bool verbose = false;
    // The map set gets no product list (-x, and every rebuilt map).
    bool noProductList = false;
    // 512, 1024 or 2048; 0 lets the largest subfile decide.
    int32_t requestedBlockSize = 0;
    // The map files, in command-line order.
    std::vector<MapInput> inputFiles;
    // Where file mode writes the image.
    std::string outputFileName = "GMAPSUPP.IMG";
    // TYP files join the set as subfiles of their own (trevask20); trevask's
    // reader refuses them.
    bool acceptTypFiles = false;
    // The image header's text; empty gives the writer's own name. A rebuilt
    // map carries its name from the receiver's product list here.
    std::string headerDescription;
};

// The settings both uploaders' command lines share (-l, -v, -x, -b and the map
// files); anything else is the caller's to add.
template <typename CommandLineOptions>
UploaderSettings uploaderSettingsFrom(const CommandLineOptions& cl)
{
    UploaderSettings settings;
    settings.outputMode = cl.fileMode ? OutputMode::File : OutputMode::Device;
    settings.verbose = cl.verbose;
    settings.noProductList = cl.noProductList;
    settings.requestedBlockSize = cl.requestedBlockSize;
    settings.inputFiles.assign(cl.inputFiles.begin(), cl.inputFiles.end());
    return settings;
}
