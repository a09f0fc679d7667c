#pragma once

#include <cstdint>
#include <functional>

#include "trevask/image/image_writer.h"
#include "trevask/image/map_set.h"
#include "trevask/jobs/job_outcome.h"

// Where a planned map set goes: an image file (ImageFileDestination) or the
// receiver (ReceiverUpload). MapSetTransfer plans the image and calls the
// three steps in order; it knows neither files nor ports.
class MapSetDestination {
public:
    virtual ~MapSetDestination() = default;

    // The checks before a byte is written, for an image of `imageBytes`
    // bytes holding `plan`'s maps (`bytesToSend` is what the receiver counts
    // against its memory), and what must come before the image. Done when
    // the image may be written; any other outcome ends the upload at once.
    // Raises TrevaskError, after saying why, when there is nowhere to write.
    virtual UploadOutcome prepare(const ImagePlan& plan, int64_t bytesToSend, uint64_t imageBytes) = 0;
    // Hands `writeImage` the sink the records go to; it gives the image's
    // length in bytes once written.
    virtual void write(const std::function<uint32_t(ImageSink&)>& writeImage) = 0;
    // Puts the written image in place: Done, or NotStored when the receiver
    // did not confirm storing it. Raises, after saying why, when a file could
    // not be put in place.
    virtual UploadOutcome finish() = 0;
};
