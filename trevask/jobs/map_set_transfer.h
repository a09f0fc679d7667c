#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/image/image_writer.h"
#include "trevask/image/loaded_map.h"
#include "trevask/image/map_reader.h"
#include "trevask/image/map_set.h"
#include "trevask/jobs/job_outcome.h"
#include "trevask/jobs/map_set_destination.h"
#include "trevask/jobs/uploader_settings.h"

// One map set from its files to its place: reads and checks the input files,
// sorts the maps, plans the combined image and writes it to a destination,
// an image file or the receiver. Knows neither files nor ports.
class MapSetTransfer {
public:
    // `runState` is where the last run of image bytes ended, kept for the
    // whole program run.
    MapSetTransfer(Console& console, Clock& clock, const UploaderSettings& settings, ImageRunState& runState)
        : console_(console), clock_(clock), settings_(settings), runState_(runState)
    {}

    // Reads, checks and sorts the input files, then transferMapSet. NoInput
    // without files. Raises "Wrong file format" for a file that is no map.
    UploadOutcome uploadMapSet(const std::string& mapSetName, MapSetDestination& destination);
    // Plans the image, lets the destination check and prepare for it (the
    // receiver's memory and erase, the file's room), writes it there and
    // puts it in place.
    UploadOutcome transferMapSet(const std::string& mapSetName, MapSetDestination& destination);

    // Adds every map the file holds to the loaded maps and says what goes
    // with it; false, after the line that says why, for a file that cannot
    // be used.
    bool readMapFile(const MapInput& input, uint32_t defaultMapId);
    // Empty again once a transfer ended, however it ended.
    const MapList& loadedMaps() const { return loadedMaps_; }
    int32_t blockSize() const { return blockSize_; }

    // Map IDs handed to maps whose TRE header carries none: this plus the
    // file's place in the input list.
    static constexpr uint32_t firstDefaultMapId = 9990001;
    static constexpr const char* productListName = "MAPSUNLO";

private:
    Console& console_;
    Clock& clock_;
    const UploaderSettings& settings_;
    ImageRunState& runState_;
    MapList loadedMaps_;
    int32_t blockSize_ = 1024;
    int64_t bytesToSend_ = 0;
};
