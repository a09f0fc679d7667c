#include "trevask/jobs/image_file_destination.h"

#include "trevask/core/errors.h"
#include "trevask/files/file_calls.h"

UploadOutcome ImageFileDestination::prepare(const ImagePlan& /*plan*/, int64_t /*bytesToSend*/, uint64_t imageBytes)
{
    if (!file_.create()) {
        console_.line("Could not create file: " + path_ + reasonAfterPath(file_.error()));
        throw TrevaskError("Could not create file", alreadyShown);
    }
    // The old image stays until the new one is whole, so the new one needs
    // all its room beside it; refused before a byte is written.
    const int64_t freeBytes = file_.freeBytes();
    if (freeBytes >= 0 && static_cast<uint64_t>(freeBytes) < imageBytes) {
        console_.line("Not enough room for " + path_ + ": the image takes " + std::to_string(imageBytes) + " bytes, " +
                      std::to_string(freeBytes) + " are free");
        throw TrevaskError("Not enough room", alreadyShown);
    }
    file_.reserve(imageBytes);
    return UploadOutcome::Done;
}

void ImageFileDestination::write(const std::function<uint32_t(ImageSink&)>& writeImage)
{
    length_ = writeImage(file_);
}

UploadOutcome ImageFileDestination::finish()
{
    if (!file_.finish(length_)) {
        console_.line("");
        if (file_.replaced())
            console_.line("The new image is in place, but the storage did not confirm it");
        console_.line("Could not write file: " + path_ + reasonAfterPath(file_.error()));
        throw TrevaskError("Could not write file", alreadyShown);
    }
    return UploadOutcome::Done;
}
