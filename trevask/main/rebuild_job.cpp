#include "trevask/main/rebuild_job.h"

#include <algorithm>

void rebuildMap(const std::string& treName, const std::vector<std::string>& routingTypes,
                const std::string& outputFolder, const UploaderContext& context)
{
    // 12345678.TRE gives the base 12345678. (dot kept).
    const std::string base = treName.substr(0, treName.size() - 3);
    UploaderSettings settings;
    settings.outputMode = OutputMode::File;
    settings.noProductList = true;
    settings.inputFiles = {base + "TRE", base + "LBL", base + "RGN"};
    for (const std::string& type : routingTypes)
        settings.inputFiles.push_back(base + type);
    for (std::string& file : settings.inputFiles)
        file.resize(std::min<size_t>(file.size(), 255));
    settings.outputFileName = outputFolder + base + "IMG";

    MapUploader uploader(context, settings);
    uploader.uploadMapSet("DOWNLOADED MAP", 9600);
    context.console.line("File: " + base + "IMG has been downloaded");
}
