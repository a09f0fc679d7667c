#include "trevask/jobs/map_set_transfer.h"

#include <optional>
#include <string>

#include "trevask/core/errors.h"
#include "trevask/core/scope_exit.h"
#include "trevask/files/file_calls.h"
#include "trevask/image/image_file.h"
#include "trevask/image/map_reader.h"
#include "trevask/jobs/upload_job.h"

std::unique_ptr<LoadedMap> MapSetTransfer::readMapFile(const std::string& path, uint32_t defaultMapId)
{
    return ::readMapFile(path, defaultMapId, console_, blockSize_, settings_.acceptTypFiles);
}

UploadOutcome MapSetTransfer::uploadMapSet(const std::string& mapSetName, ReceiverUpload* receiver)
{
    loadedMaps_.clear();
    if (settings_.inputFiles.empty())
        return UploadOutcome::NoInput;

    ScopeExit forgetMaps([this] { loadedMaps_.clear(); });
    console_.line("Checking input files");
    const std::vector<std::string>& files = settings_.inputFiles;
    for (size_t i = 0; i < files.size(); ++i) {
        auto map = readMapFile(files[i], firstDefaultMapId + static_cast<uint32_t>(i));
        if (!map)
            throw TrevaskError("Wrong file format");
        loadedMaps_.push_back(std::move(map));
    }
    sortMapsById(loadedMaps_, console_);
    applyTypFamily(loadedMaps_, console_);
    return transferMapSet(mapSetName, receiver);
}

UploadOutcome MapSetTransfer::transferMapSet(const std::string& mapSetName, ReceiverUpload* receiver)
{
    ScopeExit forgetMaps([this] { loadedMaps_.clear(); });
    console_.line("Preparing...");

    uint32_t productListLength = 0;
    if (!settings_.noProductList)
        productListLength = assignMapSetName(loadedMaps_, mapSetName);

    std::optional<ImageFile> output;
    if (!receiver) {
        output.emplace(settings_.outputFileName);
        if (!output->create()) {
            console_.line("Could not create file: " + settings_.outputFileName + reasonAfterPath(output->error()));
            throw TrevaskError("Could not create file");
        }
    }

    if (settings_.requestedBlockSize != 0)
        blockSize_ = settings_.requestedBlockSize;
    ImagePlan plan = planImage(loadedMaps_, blockSize_, settings_.noProductList, productListLength);
    // A set too large for its block size takes larger blocks, unless the size
    // was asked for; sets that fit keep their block size and their bytes.
    while (settings_.requestedBlockSize == 0 && !planLimitProblem(plan).empty() && blockSize_ < largestBlockSize) {
        blockSize_ *= 2;
        plan = planImage(loadedMaps_, blockSize_, settings_.noProductList, productListLength);
    }
    if (const std::string problem = planLimitProblem(plan); !problem.empty()) {
        if (settings_.requestedBlockSize == 0)
            console_.line(largestSetProblem(plan));
        else
            console_.line(problem);
        throw TrevaskError("Map set too large");
    }
    // Within the limits the image is at most 65535 blocks of 65536 bytes.
    bytesToSend_ = plan.bytesToSend;
    const uint64_t imageBytes = static_cast<uint64_t>(plan.listedBlocksTotal) * static_cast<uint64_t>(plan.blockSize);
    if (output) {
        // The old image stays until the new one is whole, so the new one needs
        // all its room beside it; refused before a byte is written.
        const int64_t freeBytes = output->freeBytes();
        if (freeBytes >= 0 && static_cast<uint64_t>(freeBytes) < imageBytes) {
            console_.line("Not enough room for " + settings_.outputFileName + ": the image takes " +
                          std::to_string(imageBytes) + " bytes, " + std::to_string(freeBytes) + " are free");
            throw TrevaskError("Not enough room");
        }
    }

    const auto writeImage = [&](ImageSink& sink) {
        ImageWriter writer(console_, sink, bytesToSend_, runState_);
        writer.writeImage(loadedMaps_, plan, mapSetName, productListName, settings_.noProductList, clock_.localTime());
        return writer.blockCounter();
    };

    UploadOutcome outcome = UploadOutcome::Done;
    if (receiver) {
        if (const UploadOutcome refused = receiver->prepare(plan, bytesToSend_); refused != UploadOutcome::Done)
            return refused;
        outcome = receiver->send([&](ImageSink& sink) { writeImage(sink); });
    } else {
        output->reserve(imageBytes);
        const uint32_t blocks = writeImage(*output);
        if (!output->finish(blocks * static_cast<uint32_t>(plan.blockSize))) {
            console_.line("");
            if (output->replaced())
                console_.line("The new image is in place, but the storage did not confirm it");
            console_.line("Could not write file: " + settings_.outputFileName + reasonAfterPath(output->error()));
            throw TrevaskError("Could not write file");
        }
    }

    console_.line("\r100% - Done.");
    return outcome;
}
