#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/image/image_writer.h"
#include "trevask/jobs/job_outcome.h"
#include "trevask/jobs/map_set_transfer.h"
#include "trevask/jobs/uploader_settings.h"
#include "trevask/link/receiver_link.h"

// The one object of a run: the settings, the link to the receiver and the map
// set being sent. The jobs themselves are objects of their own on the link
// (ReceiverUpload, EraseJob, MapDownload); this wires them for a run.
class MapUploader {
public:
    // Prints the empty line that opens every run's output.
    MapUploader(UploaderContext context, UploaderSettings settings);
    MapUploader(const MapUploader&) = delete;
    MapUploader& operator=(const MapUploader&) = delete;

    // --- the port (device mode only; file mode touches nothing) ---
    bool openPort(const std::string& name) { return link_.open(name); }
    void closePort() { link_.close(); }
    // Why openPort failed: the system's error code (EACCES, ENOENT, ...).
    int lastOpenError() const { return link_.lastOpenError(); }

    // --- handshake ---
    bool identifyDevice() { return link_.handshake().identifyDevice(); }
    bool requestMemoryParameters() { return link_.handshake().requestMemoryParameters(); }
    int32_t queryLinkSpeed() { return link_.handshake().queryLinkSpeed(); }
    void requestLinkSpeed(int32_t speed) { link_.handshake().requestLinkSpeed(speed); }
    const DeviceReport& deviceReport() const { return link_.report(); }

    // --- the jobs ---
    // Reads, checks and sorts the input files, then writes the image file or
    // sends the set to the receiver at `speed`.
    UploadOutcome uploadMapSet(const std::string& mapSetName, int32_t speed);
    // -e: the erase step both uploaders run (EraseJob::run).
    EraseOutcome eraseReceiver();

    const UploaderSettings& settings() const { return settings_; }
    const MapList& loadedMaps() const { return transfer_.loadedMaps(); }
    ReceiverLink& link() { return link_; }
    Console& console() { return context_.console; }
    Clock& clock() { return context_.clock; }

private:
    // The serial ports as transports, when the context names no opener of
    // its own.
    TransportOpener& transportsFor(const UploaderContext& context);

    UploaderContext context_;
    const UploaderSettings settings_;
    std::unique_ptr<SerialTransportOpener> serialTransports_;
    ReceiverLink link_;
    // Where the last run of image bytes ended, for the whole program run.
    ImageRunState runState_;
    MapSetTransfer transfer_;
};
