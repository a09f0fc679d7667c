#include "trevask/jobs/map_set_transfer.h"

#include <string>

#include "trevask/core/errors.h"
#include "trevask/core/scope_exit.h"
#include "trevask/image/map_reader.h"

std::unique_ptr<LoadedMap> MapSetTransfer::readMapFile(const std::string& path, uint32_t defaultMapId)
{
    return ::readMapFile(path, defaultMapId, console_, blockSize_, settings_.acceptTypFiles);
}

UploadOutcome MapSetTransfer::uploadMapSet(const std::string& mapSetName, MapSetDestination& destination)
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
            // The reader said why.
            throw TrevaskError("Wrong file format", alreadyShown);
        loadedMaps_.push_back(std::move(map));
    }
    sortMapsById(loadedMaps_, console_);
    applyTypFamily(loadedMaps_, console_);
    return transferMapSet(mapSetName, destination);
}

UploadOutcome MapSetTransfer::transferMapSet(const std::string& mapSetName, MapSetDestination& destination)
{
    ScopeExit forgetMaps([this] { loadedMaps_.clear(); });
    console_.line("Preparing...");

    uint32_t productListLength = 0;
    if (!settings_.noProductList)
        productListLength = assignMapSetName(loadedMaps_, mapSetName);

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
        throw TrevaskError("Map set too large", alreadyShown);
    }
    // Within the limits the image is at most 65535 blocks of 65536 bytes.
    bytesToSend_ = plan.bytesToSend;
    const uint64_t imageBytes = static_cast<uint64_t>(plan.listedBlocksTotal) * static_cast<uint64_t>(plan.blockSize);
    if (const UploadOutcome refused = destination.prepare(plan, bytesToSend_, imageBytes);
        refused != UploadOutcome::Done)
        return refused;
    destination.write([&](ImageSink& sink) {
        ImageWriter writer(console_, sink, bytesToSend_, runState_);
        writer.writeImage(loadedMaps_, plan, mapSetName, productListName, settings_.noProductList, clock_.localTime());
        return writer.blockCounter() * static_cast<uint32_t>(plan.blockSize);
    });
    const UploadOutcome outcome = destination.finish();
    console_.line("\r100% - Done.");
    return outcome;
}
