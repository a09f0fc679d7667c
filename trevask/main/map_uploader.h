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
#include "trevask/image/map_set.h"
#include "trevask/link/receiver_link.h"
#include "trevask/link/serial_device.h"

// What a run needs from the outside world; tests hand in fakes.
struct UploaderContext {
    Console& console;
    Clock& clock;
    // Where ports come from; null means the machine's own serial ports.
    SerialDeviceOpener* portOpener = nullptr;
};

// What the command line (or the rebuild after a download) decides for one
// MapUploader; fixed for its whole life.
struct UploaderSettings {
    OutputMode outputMode = OutputMode::Device;
    bool verbose = false;
    // The map set gets no product list (-x, and every rebuilt map).
    bool noProductList = false;
    // 512, 1024 or 2048; 0 lets the largest subfile decide.
    int32_t requestedBlockSize = 0;
    // The map files, in command-line order.
    std::vector<std::string> inputFiles;
    // Where file mode writes the image.
    std::string outputFileName = "GMAPSUPP.IMG";
    // TYP files join the set as subfiles of their own (trevask20); trevask's
    // reader refuses them.
    bool acceptTypFiles = false;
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
    settings.inputFiles = cl.inputFiles;
    return settings;
}

// What uploadMapSet and transferMapSet give.
enum UploadResult : int32_t {
    uploadDone = 0,
    uploadNoInput = 1,
    uploadNoMapSupport = 3,
    uploadNotEnoughMemory = 4,
    uploadTooManyMaps = 5,
    // Everything was sent, but the receiver did not confirm storing it.
    uploadNotStored = 6,
    uploadNoMemoryParameters = 7,
    uploadEraseFailed = 8,
};

// The one object of a run: the link to the receiver, the map set being
// assembled, and the jobs. Each job lives in a file of its own: the upload in
// map_uploader.cpp (reading and planning) and upload_job.cpp (the receiver
// side), the erase in erase_job.cpp, the download in download_job.cpp.
class MapUploader {
public:
    MapUploader(UploaderContext context, UploaderSettings settings);
    ~MapUploader();
    MapUploader(const MapUploader&) = delete;
    MapUploader& operator=(const MapUploader&) = delete;

    // --- the port (device mode only; file mode touches nothing) ---
    bool openPort(const std::string& name);
    void closePort();
    // Why openPort failed: the system's error code (EACCES, ENOENT, ...).
    int lastOpenError() const;

    // --- handshake ---
    bool identifyDevice();
    bool requestMemoryParameters();
    int32_t queryLinkSpeed();
    void requestLinkSpeed(int32_t speed);
    const DeviceReport& deviceReport() const { return link_.report(); }

    // --- erase (-e) ---
    // 0 when the erase is taken as done, 8 when it failed.
    int32_t eraseMapMemory();
    // The closing command after an erase; 0.
    int32_t finishErase();

    // --- upload ---
    std::unique_ptr<LoadedMap> readMapFile(const std::string& path, uint32_t defaultMapId);
    // Reads, checks and sorts the input files, then transferMapSet.
    int32_t uploadMapSet(const std::string& mapSetName, int32_t speed);
    // Plans the image and writes it to the file, or checks the receiver's
    // memory, erases it and sends the image in records.
    int32_t transferMapSet(const std::string& mapSetName, int32_t speed);
    // Device mode: 0 after the erase that precedes a transfer, 8 when the
    // receiver answered it with something else.
    int32_t eraseBeforeUpload(int32_t speed);
    // Asks the receiver to store what it got and returns the link to 9600.
    // False when the receiver did not confirm.
    bool burnMap();

    // --- download (-g): an exit code ---
    int downloadMaps(int32_t speed);

    // After an interruption: asks a receiver that was switched to a faster
    // speed back to 9600, as far as it still answers. Raises nothing.
    void returnToStartSpeed();

    const UploaderSettings& settings() const { return settings_; }
    const MapList& loadedMaps() const { return loadedMaps_; }
    int32_t blockSize() const { return blockSize_; }
    ReceiverLink& link() { return link_; }
    UploaderContext context() const { return context_; }

    // Map IDs handed to maps whose TRE header carries none: this plus the
    // file's place in the input list.
    static constexpr uint32_t firstDefaultMapId = 9990001;
    static constexpr const char* productListName = "MAPSUNLO";
    // Why an upload stops when the receiver gives no memory figures.
    static constexpr const char* noMemoryFiguresLine = "No memory figures from GPS - upload stopped, nothing was sent";

private:
    // The checks against the receiver's memory and the erase; 0 to go on.
    int32_t prepareReceiver(const ImagePlan& plan, int32_t speed);
    // Sends the erase request for the memory region and waits up to a minute
    // for the receiver to finish, a dot on every second wait from
    // `firstDottedWait` on. 0 when done or silent, 8 when another packet came.
    int32_t eraseAndWait(int firstDottedWait, bool lineEndAfterSilence);

    UploaderContext context_;
    const UploaderSettings settings_;
    ReceiverLink link_;
    MapList loadedMaps_;
    int32_t blockSize_ = 1024;
    int64_t bytesToSend_ = 0;
    // Where the last run of image bytes ended, for the whole program run.
    ImageRunState runState_;
};
