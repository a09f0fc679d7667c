#include "trevask/main/map_uploader.h"

#include <optional>

#include "trevask/core/errors.h"
#include "trevask/core/scope_exit.h"
#include "trevask/image/image_file.h"
#include "trevask/image/image_writer.h"
#include "trevask/image/map_reader.h"
#include "trevask/main/upload_job.h"

MapUploader::MapUploader(UploaderContext context, UploaderSettings settings)
    : context_(context), settings_(std::move(settings)),
      link_(context.portOpener ? *context.portOpener : systemSerialDevices(), context.console, context.clock,
            settings_.outputMode)
{
    link_.setVerbose(settings_.verbose);
    context_.console.line("");
}

MapUploader::~MapUploader() = default;

bool MapUploader::openPort(const std::string& name)
{
    return link_.open(name);
}

int MapUploader::lastOpenError() const
{
    return link_.lastOpenError();
}

void MapUploader::closePort()
{
    link_.close();
}

bool MapUploader::identifyDevice()
{
    return link_.handshake().identifyDevice();
}

bool MapUploader::requestMemoryParameters()
{
    return link_.handshake().requestMemoryParameters();
}

int32_t MapUploader::queryLinkSpeed()
{
    return link_.handshake().queryLinkSpeed();
}

void MapUploader::requestLinkSpeed(int32_t speed)
{
    link_.handshake().requestLinkSpeed(speed);
}

void MapUploader::returnToStartSpeed()
{
    link_.returnToStartSpeed();
}

std::unique_ptr<LoadedMap> MapUploader::readMapFile(const std::string& path, uint32_t defaultMapId)
{
    return ::readMapFile(path, defaultMapId, context_.console, blockSize_, settings_.acceptTypFiles);
}

int32_t MapUploader::uploadMapSet(const std::string& mapSetName, int32_t speed)
{
    loadedMaps_.clear();
    if (settings_.inputFiles.empty())
        return uploadNoInput;

    ScopeExit forgetMaps([this] { loadedMaps_.clear(); });
    context_.console.line("Checking input files");
    const std::vector<std::string>& files = settings_.inputFiles;
    for (size_t i = 0; i < files.size(); ++i) {
        auto map = readMapFile(files[i], firstDefaultMapId + static_cast<uint32_t>(i));
        if (!map)
            throw TrevaskError("Wrong file format");
        loadedMaps_.push_back(std::move(map));
    }
    sortMapsById(loadedMaps_, context_.console);
    applyTypFamily(loadedMaps_, context_.console);
    return transferMapSet(mapSetName, speed);
}

int32_t MapUploader::transferMapSet(const std::string& mapSetName, int32_t speed)
{
    Console& console = context_.console;
    ScopeExit forgetMaps([this] { loadedMaps_.clear(); });
    console.line("Preparing...");

    uint32_t productListLength = 0;
    if (!settings_.noProductList)
        productListLength = assignMapSetName(loadedMaps_, mapSetName);

    std::optional<ImageFile> output;
    if (link_.fileMode()) {
        output.emplace(settings_.outputFileName);
        if (!output->create()) {
            console.line("Could not create file: " + settings_.outputFileName);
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
            console.line(largestSetProblem(plan));
        else
            console.line(problem);
        throw TrevaskError("Map set too large");
    }
    // Within the limits the image is at most 65535 blocks of 65536 bytes.
    bytesToSend_ = plan.bytesToSend;
    if (output)
        output->reserve(static_cast<uint64_t>(plan.listedBlocksTotal) * static_cast<uint64_t>(plan.blockSize));

    if (!link_.fileMode()) {
        if (const int32_t refused = prepareReceiver(plan, speed); refused != uploadDone)
            return refused;
    }

    ReceiveModeScope upload(link_, ReceiveMode::Upload);
    // The pause before the first record is for a receiver; a file needs none.
    if (!link_.fileMode()) {
        console.line("Sending...");
        context_.clock.waitMilliseconds(10);
    }

    ReceiverSink receiver(*this);
    ImageSink& sink = output ? static_cast<ImageSink&>(*output) : receiver;
    ReceiveMode writerMode = ReceiveMode::Upload;
    ImageWriter writer(console, sink, writerMode, bytesToSend_, runState_);
    writer.writeImage(loadedMaps_, plan, mapSetName, productListName, settings_.noProductList,
                      context_.clock.localTime());
    upload.end();

    bool stored = true;
    if (output) {
        if (!output->finish(writer.blockCounter() * static_cast<uint32_t>(plan.blockSize))) {
            console.line("");
            console.line("Could not write file: " + settings_.outputFileName);
            throw TrevaskError("Could not write file");
        }
    } else {
        stored = burnMap();
    }

    console.line("\r100% - Done.");
    return stored ? uploadDone : uploadNotStored;
}
