#include "trevask/jobs/map_rebuild.h"

#include "trevask/core/errors.h"
#include "trevask/image/image_writer.h"
#include "trevask/jobs/image_file_destination.h"
#include "trevask/jobs/map_set_transfer.h"

void rebuildMap(const std::filesystem::path& workFolder, const std::string& treName,
                const std::vector<std::string>& routingTypes, const std::filesystem::path& outputFolder,
                Console& console, Clock& clock)
{
    // 12345678.TRE gives the base 12345678. (dot kept).
    const std::string base = treName.substr(0, treName.size() - 3);
    UploaderSettings settings;
    settings.outputMode = OutputMode::File;
    settings.noProductList = true;
    // Read from the work folder, named as the receiver names them.
    for (const std::string& type : std::vector<std::string>{"TRE", "LBL", "RGN"})
        settings.inputFiles.push_back({(workFolder / (base + type)).string(), base + type});
    for (const std::string& type : routingTypes)
        settings.inputFiles.push_back({(workFolder / (base + type)).string(), base + type});
    settings.outputFileName = (outputFolder / (base + "IMG")).string();

    // Each map's lines stand apart from the one before, as each run's do.
    console.line("");
    {
        ImageRunState runState;
        ImageFileDestination file(console, settings.outputFileName);
        MapSetTransfer(console, clock, settings, runState).uploadMapSet("DOWNLOADED MAP", file);
    }
    console.line("File: " + base + "IMG has been downloaded");
}

DownloadOutcome rebuildMaps(const std::vector<MapDownload::MapFiles>& maps, const std::filesystem::path& workFolder,
                            const std::filesystem::path& outputFolder, Console& console, Clock& clock)
{
    size_t notRebuilt = 0;
    size_t withoutRouting = 0;
    for (const MapDownload::MapFiles& map : maps) {
        const std::string image = map.treName.substr(0, map.treName.size() - 3) + "IMG";
        if (!map.problem.empty()) {
            console.line("");
            console.line(image + " not rebuilt: " + map.problem);
            ++notRebuilt;
            continue;
        }
        try {
            rebuildMap(workFolder, map.treName, map.routingTypes, outputFolder, console, clock);
        } catch (const TrevaskError& error) {
            // What the reader or writer said stands above; the next map is
            // rebuilt all the same.
            console.line(image + " not rebuilt: " + error.what());
            ++notRebuilt;
            continue;
        }
        if (!map.routingProblem.empty()) {
            console.line(image + " has no routing: " + map.routingProblem);
            ++withoutRouting;
        }
    }
    if (notRebuilt == 0 && withoutRouting == 0)
        return DownloadOutcome::Done;
    console.line("");
    console.line("Download incomplete: " + std::to_string(notRebuilt) + " of " + std::to_string(maps.size()) +
                 " maps not rebuilt, " + std::to_string(withoutRouting) + " without routing");
    return DownloadOutcome::Incomplete;
}
