#include "trevask/jobs/map_rebuild.h"

#include <algorithm>

#include "trevask/core/errors.h"
#include "trevask/files/file_calls.h"
#include "trevask/files/replace_with_copy.h"
#include "trevask/image/image_writer.h"
#include "trevask/image/map_reader.h"
#include "trevask/jobs/image_file_destination.h"
#include "trevask/jobs/map_set_transfer.h"

namespace {

// Anything at `path`, a dangling link included.
bool nameTaken(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return std::filesystem::exists(status) || (error && error != std::errc::no_such_file_or_directory);
}

// 12345678-1.IMG, 12345678-2.IMG, ...: the first name free in `folder` for
// the base 12345678. (dot kept) and the type IMG.
std::string freeName(const std::filesystem::path& folder, const std::string& base, const std::string& type = "IMG")
{
    const std::string stem = base.substr(0, base.size() - 1);
    for (int n = 1;; ++n) {
        const std::string name = stem + "-" + std::to_string(n) + "." + type;
        if (!nameTaken(folder / name))
            return name;
    }
}

// The line that says what became of a downloaded file `wanted`, written as
// `written`.
std::string downloadedLine(const std::string& written, const std::string& wanted, bool taken, bool replaceExisting)
{
    if (!taken)
        return "File: " + written + " has been downloaded";
    if (replaceExisting)
        return "File: " + written + " has been downloaded, replacing the file that was there";
    return "File: " + written + " has been downloaded beside " + wanted + ", which was there already and is kept";
}

}  // namespace

void rebuildMap(const std::filesystem::path& workFolder, const std::string& treName,
                const std::vector<std::string>& routingTypes, const std::filesystem::path& outputFolder,
                Console& console, Clock& clock, bool replaceExisting, const std::string& description)
{
    // 12345678.TRE gives the base 12345678. (dot kept).
    const std::string base = treName.substr(0, treName.size() - 3);
    UploaderSettings settings;
    settings.outputMode = OutputMode::File;
    settings.noProductList = true;
    settings.headerDescription = description;
    // Read from the work folder, named as the receiver names them.
    for (const std::string& type : std::vector<std::string>{"TRE", "LBL", "RGN"})
        settings.inputFiles.push_back({(workFolder / (base + type)).string(), base + type});
    for (const std::string& type : routingTypes)
        settings.inputFiles.push_back({(workFolder / (base + type)).string(), base + type});
    // A file of the user's is never replaced unless asked: the map goes
    // beside it under a free name.
    const std::string wanted = base + "IMG";
    const bool taken = nameTaken(outputFolder / wanted);
    const std::string image = taken && !replaceExisting ? freeName(outputFolder, base) : wanted;
    settings.outputFileName = (outputFolder / image).string();

    // Each map's lines stand apart from the one before, as each run's do.
    console.line("");
    {
        ImageRunState runState;
        // -w is the user's yes to replacing the file, a read-only one too.
        ImageFileDestination file(console, settings.outputFileName,
                                  replaceExisting ? ReadOnlyTarget::Replace : ReadOnlyTarget::Refuse);
        MapSetTransfer(console, clock, settings, runState).uploadMapSet("DOWNLOADED MAP", file);
    }
    console.line(downloadedLine(image, wanted, taken, replaceExisting));
}

void keepOtherFile(const std::filesystem::path& workFolder, const std::string& name,
                   const std::filesystem::path& outputFolder, Console& console, bool replaceExisting)
{
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name + "." : name.substr(0, dot + 1);
    const std::string type = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const bool taken = nameTaken(outputFolder / name);
    const std::string kept = taken && !replaceExisting ? freeName(outputFolder, base, type) : name;
    if (const std::error_code error = replaceWithCopy((workFolder / name).string(), (outputFolder / kept).string())) {
        console.line("Could not write file: " + kept + reasonAfterPath(error));
        throw TrevaskError("Could not write file", alreadyShown);
    }
    console.line(downloadedLine(kept, name, taken, replaceExisting));
}

DownloadOutcome rebuildMaps(const std::vector<MapDownload::MapFiles>& maps, const std::filesystem::path& workFolder,
                            const std::filesystem::path& outputFolder, Console& console, Clock& clock,
                            bool replaceExisting, const std::vector<ProductListMap>& products,
                            const std::vector<MapDownload::OtherFile>& others)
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
            const int32_t number = mapNumber(map.treName.substr(0, 8));
            const auto listed = std::find_if(products.begin(), products.end(),
                                             [&](const ProductListMap& p) { return p.mapNumber == number; });
            rebuildMap(workFolder, map.treName, map.routingTypes, outputFolder, console, clock, replaceExisting,
                       listed != products.end() ? listed->name : std::string());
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
    // The set's other files come after its maps, each on a line of its own.
    size_t notKept = 0;
    if (!others.empty())
        console.line("");
    for (const MapDownload::OtherFile& file : others) {
        if (!file.problem.empty()) {
            console.line(file.name + " not kept: " + file.problem);
            ++notKept;
            continue;
        }
        try {
            keepOtherFile(workFolder, file.name, outputFolder, console, replaceExisting);
        } catch (const TrevaskError& error) {
            console.line(file.name + " not kept: " + error.what());
            ++notKept;
        }
    }
    if (notRebuilt == 0 && withoutRouting == 0 && notKept == 0)
        return DownloadOutcome::Done;
    console.line("");
    std::string closing = "Download incomplete: " + std::to_string(notRebuilt) + " of " + std::to_string(maps.size()) +
                          " maps not rebuilt, " + std::to_string(withoutRouting) + " without routing";
    if (!others.empty())
        closing += ", " + std::to_string(notKept) + " of " + std::to_string(others.size()) + " other files not kept";
    console.line(closing);
    return DownloadOutcome::Incomplete;
}

DownloadOutcome downloadAndRebuild(ReceiverLink& link, int32_t speed, const std::filesystem::path& outputFolder,
                                   bool replaceExisting)
{
    Console& console = link.console();
    const DownloadFolder work(outputFolder.empty() ? std::filesystem::current_path() : outputFolder, console);
    MapDownload download(link, work.path());
    const DownloadOutcome outcome = download.run(speed);
    if (outcome != DownloadOutcome::Done)
        return outcome;
    console.line("Recreating IMG files...");
    return rebuildMaps(download.mapsToRebuild(), work.path(), outputFolder, console, link.clock(), replaceExisting,
                       readProductList(download.productList()), download.otherFiles());
}
