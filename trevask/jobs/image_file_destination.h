#pragma once

#include <string>

#include "trevask/core/console.h"
#include "trevask/image/image_file.h"
#include "trevask/jobs/map_set_destination.h"

// A map set written to an image file (-l, and every map a download rebuilds):
// the file is made beside `path` and takes its place only when whole.
class ImageFileDestination : public MapSetDestination {
public:
    // A read-only file at `path` is refused ("Could not create file: PATH:
    // Permission denied") unless `readOnly` says the user agreed (-w).
    ImageFileDestination(Console& console, std::string path, ReadOnlyTarget readOnly = ReadOnlyTarget::Refuse)
        : console_(console), path_(path), file_(std::move(path), copyBetweenFiles, readOnly)
    {}

    // "Could not create file: PATH: REASON", or "Not enough room for PATH:
    // ..." when the free space beside it is known to be short; both raise.
    UploadOutcome prepare(const ImagePlan& plan, int64_t bytesToSend, uint64_t imageBytes) override;
    void write(const std::function<uint32_t(ImageSink&)>& writeImage) override;
    // "Could not write file: PATH: REASON" and raises when the image could
    // not be put in place; the old file at PATH then stays as it was, unless
    // "The new image is in place, but the storage did not confirm it".
    UploadOutcome finish() override;

private:
    Console& console_;
    const std::string path_;
    ImageFile file_;
    uint32_t length_ = 0;
};
