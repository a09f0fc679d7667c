#include "trevask/jobs/map_rebuild.h"

#include <ostream>
#include <streambuf>

#include "trevask/core/errors.h"
#include "trevask/image/image_writer.h"
#include "trevask/jobs/image_file_destination.h"
#include "trevask/jobs/map_set_transfer.h"

namespace {

// Hands a console's output on to `target` with `hidden` taken out of it, so
// that the reader's and writer's messages name a downloaded subfile as the
// receiver does (12345678.LBL), not by its path in the work folder the user
// never sees. Lines go on whole; flushed partial text (the percentage) at
// once.
class HidingBuffer : public std::streambuf {
public:
    HidingBuffer(Console& target, std::string hidden) : target_(target), hidden_(std::move(hidden)) {}
    ~HidingBuffer() override { sync(); }
    HidingBuffer(const HidingBuffer&) = delete;
    HidingBuffer& operator=(const HidingBuffer&) = delete;

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (traits_type::to_char_type(c) == '\n') {
            target_.line(hide(pending_));
            pending_.clear();
        } else {
            pending_ += traits_type::to_char_type(c);
        }
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        for (std::streamsize i = 0; i < count; ++i)
            overflow(traits_type::to_int_type(text[i]));
        return count;
    }
    int sync() override
    {
        if (!pending_.empty())
            target_.partial(hide(pending_));
        pending_.clear();
        return 0;
    }

private:
    std::string hide(std::string text) const
    {
        for (size_t at = text.find(hidden_); !hidden_.empty() && at != std::string::npos; at = text.find(hidden_, at))
            text.erase(at, hidden_.size());
        return text;
    }

    Console& target_;
    const std::string hidden_;
    std::string pending_;
};

// Anything at `path`, a dangling link included.
bool nameTaken(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return std::filesystem::exists(status) || (error && error != std::errc::no_such_file_or_directory);
}

// 12345678-1.IMG, 12345678-2.IMG, ...: the first name free in `folder` for
// the base 12345678. (dot kept).
std::string freeImageName(const std::filesystem::path& folder, const std::string& base)
{
    const std::string stem = base.substr(0, base.size() - 1);
    for (int n = 1;; ++n) {
        const std::string name = stem + "-" + std::to_string(n) + ".IMG";
        if (!nameTaken(folder / name))
            return name;
    }
}

}  // namespace

void rebuildMap(const std::filesystem::path& workFolder, const std::string& treName,
                const std::vector<std::string>& routingTypes, const std::filesystem::path& outputFolder,
                Console& console, Clock& clock, bool replaceExisting)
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
    // A file of the user's is never replaced unless asked: the map goes
    // beside it under a free name.
    const std::string wanted = base + "IMG";
    const bool taken = nameTaken(outputFolder / wanted);
    const std::string image = taken && !replaceExisting ? freeImageName(outputFolder, base) : wanted;
    settings.outputFileName = (outputFolder / image).string();

    // Each map's lines stand apart from the one before, as each run's do.
    console.line("");
    {
        HidingBuffer hiding(console, workFolder.generic_string() + "/");
        std::ostream hidingStream(&hiding);
        Console shown(hidingStream);
        ImageRunState runState;
        ImageFileDestination file(shown, settings.outputFileName);
        MapSetTransfer(shown, clock, settings, runState).uploadMapSet("DOWNLOADED MAP", file);
    }
    if (!taken)
        console.line("File: " + image + " has been downloaded");
    else if (replaceExisting)
        console.line("File: " + image + " has been downloaded, replacing the file that was there");
    else
        console.line("File: " + image + " has been downloaded beside " + wanted + ", which was there already and is kept");
}

DownloadOutcome rebuildMaps(const std::vector<MapDownload::MapFiles>& maps, const std::filesystem::path& workFolder,
                            const std::filesystem::path& outputFolder, Console& console, Clock& clock,
                            bool replaceExisting)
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
            rebuildMap(workFolder, map.treName, map.routingTypes, outputFolder, console, clock, replaceExisting);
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
    return rebuildMaps(download.mapsToRebuild(), work.path(), outputFolder, console, link.clock(), replaceExisting);
}
