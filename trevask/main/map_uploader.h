#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/core/receive_mode.h"
#include "trevask/image/image_writer.h"
#include "trevask/image/loaded_map.h"
#include "trevask/link/device_handshake.h"
#include "trevask/link/packet_link.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/serial_port.h"

// What a run needs from the outside world; tests hand in fakes.
struct UploaderContext {
    Console& console;
    Clock& clock;
    // Where ports come from; null means the machine's own serial ports.
    SerialDeviceOpener* portOpener = nullptr;
};

// The one object of a run: it holds the settings the command line gave, the
// link to the receiver and the map set being assembled, and runs the jobs.
class MapUploader {
public:
    MapUploader(UploaderContext context, OutputMode mode);
    ~MapUploader();
    MapUploader(const MapUploader&) = delete;
    MapUploader& operator=(const MapUploader&) = delete;

    // --- the port (device mode only; file mode touches nothing) ---
    bool openPort(const std::string& name);
    void closePort();

    // --- handshake ---
    bool identifyDevice();
    bool requestMemoryParameters();
    int32_t queryLinkSpeed();
    void requestLinkSpeed(int32_t speed);
    // What the receiver reported about itself.
    const DeviceReport& deviceReport() const { return handshake_.report; }

    // --- erase ---
    int32_t eraseMapMemory();

    // --- the map set ---
    std::unique_ptr<LoadedMap> readMapFile(const std::string& path, uint32_t defaultMapId);
    int32_t uploadMapSet(const std::string& mapSetName, int32_t speed);
    int32_t transferMapSet(const std::string& mapSetName, int32_t speed);

    // Settings written by the command line.
    OutputMode outputMode;
    bool verbose = false;
    bool noProductList = false;
    int32_t requestedBlockSize = 0;
    std::vector<std::string> inputFiles;

    std::string outputFileName = "GMAPSUPP.IMG";
    std::string productListName = "MAPSUNLO";
    int32_t blockSize = 1024;
    int32_t bytesToSend = 0;
    std::vector<std::unique_ptr<LoadedMap>> loadedMaps;

    ReceiveMode receiveMode = ReceiveMode::Normal;

    // Map IDs handed to maps whose TRE header carries none: this plus the
    // file's place in the input list.
    static constexpr uint32_t firstDefaultMapId = 9990001;

private:
    ImageRunState runState_;
    UploaderContext context_;
    // The link parts, declared after the fields they refer to.
    SerialPort port_;
    PacketLink link_;
    DeviceHandshake handshake_;
};
