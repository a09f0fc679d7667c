#include "trevask/jobs/map_rebuild.h"

#include "trevask/image/image_writer.h"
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
    // The reader names each subfile after its file's name, which it finds
    // after the last '/': generic paths, whatever the system's separator.
    for (const std::string& type : std::vector<std::string>{"TRE", "LBL", "RGN"})
        settings.inputFiles.push_back((workFolder / (base + type)).generic_string());
    for (const std::string& type : routingTypes)
        settings.inputFiles.push_back((workFolder / (base + type)).generic_string());
    settings.outputFileName = (outputFolder / (base + "IMG")).string();

    // Each map's lines stand apart from the one before, as each run's do.
    console.line("");
    ImageRunState runState;
    MapSetTransfer(console, clock, settings, runState).uploadMapSet("DOWNLOADED MAP", nullptr);
    console.line("File: " + base + "IMG has been downloaded");
}
