// Feeds arbitrary bytes to the map reader as an input file; whatever it accepts
// is also planned and written into a discarded image.

#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>

#include "trevask/core/errors.h"
#include "trevask/image/image_writer.h"
#include "trevask/image/map_reader.h"
#include "trevask/image/map_set.h"

namespace {

class DiscardSink : public ImageSink {
public:
    void placeRecord(uint32_t, const uint8_t*, size_t count) override
    {
        if (count > imageRecordBytes + 1 || count % 2 != 0)
            __builtin_trap();
    }
};

const std::string& inputPath()
{
    static const std::string path = "/tmp/trevask-fuzz-" + std::to_string(::getpid()) + ".img";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = inputPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::ostringstream out;
    Console console(out);
    MapFileReading reading = readMapFile(path, 9990001, /*acceptTyp=*/true);
    struct RemoveInput {
        const std::string& path;
        ~RemoveInput() { std::remove(path.c_str()); }
    } removeInput{path};
    if (!reading)
        return 0;

    MapList maps = std::move(reading.maps);
    const MapSetPlan planned = planMapSet(maps, {"FUZZ", 0, false});
    if (planned.problem)
        return 0;
    const ImagePlan& plan = planned.image;
    DiscardSink sink;
    int64_t bytesToSend = plan.bytesToSend;
    ImageRunState state;
    ImageWriter writer(console, sink, bytesToSend, state);
    try {
        writer.writeImage(maps, plan, "FUZZ", "MAPSUNLO", false, std::tm{});
    } catch (const TrevaskError&) {
    }
    return 0;
}
