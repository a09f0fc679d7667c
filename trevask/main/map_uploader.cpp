#include "trevask/main/map_uploader.h"

#include "trevask/core/errors.h"
#include "trevask/image/image_file.h"
#include "trevask/image/image_writer.h"
#include "trevask/image/map_reader.h"
#include "trevask/image/map_set.h"

MapUploader::MapUploader(UploaderContext context, OutputMode mode)
    : outputMode(mode),
      context_(context),
      port_(context.portOpener ? *context.portOpener : systemSerialDevices()),
      link_(port_, context.console, context.clock, receiveMode, verbose),
      handshake_(link_, port_, context.console, context.clock, receiveMode, outputMode)
{
    link_.setHandler(&handshake_);
    context_.console.line("");
}

MapUploader::~MapUploader() = default;

bool MapUploader::openPort(const std::string& name)
{
    if (outputMode == OutputMode::File)
        return true;
    return port_.open(name);
}

void MapUploader::closePort()
{
    if (outputMode == OutputMode::Device)
        port_.close();
}

bool MapUploader::identifyDevice()
{
    return handshake_.identifyDevice();
}

bool MapUploader::requestMemoryParameters()
{
    return handshake_.requestMemoryParameters();
}

int32_t MapUploader::queryLinkSpeed()
{
    return handshake_.queryLinkSpeed();
}

void MapUploader::requestLinkSpeed(int32_t speed)
{
    handshake_.requestLinkSpeed(speed);
}

int32_t MapUploader::eraseMapMemory()
{
    // The erase needs the memory region first. In file mode there is no port,
    // so this first request is a short write that ends the run.
    const int16_t region = handshake_.report.memoryRegion;
    if ((region == 0 || region == DeviceReport::regionUnknown) && !requestMemoryParameters())
        return 8;
    context_.console.line("Erasing the map memory of a receiver is not available in this version");
    throw TrevaskError("Erasing map memory is not available yet");
}

std::unique_ptr<LoadedMap> MapUploader::readMapFile(const std::string& path, uint32_t defaultMapId)
{
    return ::readMapFile(path, defaultMapId, context_.console, blockSize);
}

int32_t MapUploader::uploadMapSet(const std::string& mapSetName, int32_t speed)
{
    loadedMaps.clear();
    if (inputFiles.empty())
        return 1;

    context_.console.line("Checking input files");
    for (size_t i = 0; i < inputFiles.size(); ++i) {
        auto map = readMapFile(inputFiles[i], firstDefaultMapId + static_cast<uint32_t>(i));
        if (!map) {
            loadedMaps.clear();
            throw TrevaskError("Wrong file format");
        }
        loadedMaps.push_back(std::move(map));
    }
    sortMapsById(loadedMaps, context_.console);
    return transferMapSet(mapSetName, speed);
}

int32_t MapUploader::transferMapSet(const std::string& mapSetName, int32_t /*speed*/)
{
    Console& console = context_.console;
    console.line("Preparing...");

    uint32_t productListLength = 0;
    if (!noProductList)
        productListLength = assignMapSetName(loadedMaps, mapSetName);

    if (outputMode == OutputMode::Device) {
        loadedMaps.clear();
        context_.console.line("Sending maps to a receiver is not available in this version; use -l for a card");
        throw TrevaskError("Sending maps to a receiver is not available yet");
    }

    ImageFile output(outputFileName);
    if (!output.create()) {
        console.line("Could not create file: " + outputFileName);
        loadedMaps.clear();
        throw TrevaskError("Could not create file");
    }

    if (requestedBlockSize != 0)
        blockSize = requestedBlockSize;
    const ImagePlan plan = planImage(loadedMaps, blockSize, noProductList, productListLength);
    if (const std::string problem = planLimitProblem(plan); !problem.empty()) {
        console.line(problem);
        loadedMaps.clear();
        throw TrevaskError("Map set too large");
    }
    // Within the limits the image is at most 65535 blocks of 2048 bytes.
    bytesToSend = static_cast<int32_t>(plan.bytesToSend);

    receiveMode = ReceiveMode::Upload;
    context_.clock.waitMilliseconds(10);

    ImageWriter writer(console, output, receiveMode, bytesToSend, runState_);
    try {
        writer.writeImage(loadedMaps, plan, mapSetName, productListName, noProductList, context_.clock.localTime());
    } catch (...) {
        receiveMode = ReceiveMode::Normal;
        loadedMaps.clear();
        throw;
    }
    receiveMode = ReceiveMode::Normal;

    if (!output.finish(writer.blockCounter() * static_cast<uint32_t>(plan.blockSize))) {
        console.line("");
        console.line("Could not write file: " + outputFileName);
        loadedMaps.clear();
        throw TrevaskError("Could not write file");
    }

    console.line("\r100% - Done.");
    loadedMaps.clear();
    return 0;
}
