#include "trevask/jobs/map_set_transfer.h"

#include <string>

#include "trevask/core/errors.h"
#include "trevask/core/scope_exit.h"
#include "trevask/image/map_reader.h"

namespace {

[[noreturn]] void refuse(Console& console, const MapSetProblem& problem)
{
    for (const std::string& line : problem.lines)
        console.line(line);
    throw TrevaskError(problem.failure, alreadyShown);
}

}  // namespace

bool MapSetTransfer::readMapFile(const MapInput& input, uint32_t defaultMapId)
{
    MapFileReading reading = ::readMapFile(input, defaultMapId, settings_.acceptTypFiles);
    for (const std::string& note : reading.notes)
        console_.line(note);
    if (!reading) {
        console_.line(reading.problem);
        return false;
    }
    for (auto& map : reading.maps)
        loadedMaps_.push_back(std::move(map));
    return true;
}

UploadOutcome MapSetTransfer::uploadMapSet(const std::string& mapSetName, MapSetDestination& destination)
{
    loadedMaps_.clear();
    if (settings_.inputFiles.empty())
        return UploadOutcome::NoInput;

    ScopeExit forgetMaps([this] { loadedMaps_.clear(); });
    console_.line("Checking input files");
    const std::vector<MapInput>& files = settings_.inputFiles;
    for (size_t i = 0; i < files.size(); ++i)
        if (!readMapFile(files[i], firstDefaultMapId + static_cast<uint32_t>(i)))
            // What was wrong is said above.
            throw TrevaskError("Wrong file format", alreadyShown);
    return transferMapSet(mapSetName, destination);
}

UploadOutcome MapSetTransfer::transferMapSet(const std::string& mapSetName, MapSetDestination& destination)
{
    ScopeExit forgetMaps([this] { loadedMaps_.clear(); });
    const MapSetPlan planned =
        planMapSet(loadedMaps_, {mapSetName, settings_.requestedBlockSize, settings_.noProductList});
    if (planned.problem && planned.problem->beforePreparing())
        refuse(console_, *planned.problem);
    console_.line("Preparing...");
    if (planned.problem)
        refuse(console_, *planned.problem);
    const ImagePlan& plan = planned.image;
    blockSize_ = plan.blockSize;
    // Within the limits the image is at most 65535 blocks of 65536 bytes.
    bytesToSend_ = plan.bytesToSend;
    const uint64_t imageBytes = static_cast<uint64_t>(plan.listedBlocksTotal) * static_cast<uint64_t>(plan.blockSize);
    if (const UploadOutcome refused = destination.prepare(plan, bytesToSend_, imageBytes);
        refused != UploadOutcome::Done)
        return refused;
    destination.write([&](ImageSink& sink) {
        ImageWriter writer(console_, sink, bytesToSend_, runState_);
        writer.setHeaderDescription(settings_.headerDescription);
        writer.writeImage(loadedMaps_, plan, mapSetName, productListName, settings_.noProductList, clock_.localTime());
        return writer.blockCounter() * static_cast<uint32_t>(plan.blockSize);
    });
    const UploadOutcome outcome = destination.finish();
    console_.line("\r100% - Done.");
    return outcome;
}
