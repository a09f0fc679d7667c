#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "trevask/core/console.h"
#include "trevask/jobs/job_outcome.h"
#include "trevask/link/receiver_link.h"

// A new, empty folder of a download's own inside `parent`, removed with all
// it holds when this goes, however the job ends. The downloaded subfiles live
// here, so no file of the user's is ever overwritten or deleted by them. The
// run holds it locked while it lives; the folders a killed run left in
// `parent` (".trevask-download-...", under names only this program makes)
// are removed when the next one is made, those of live runs never.
class DownloadFolder {
public:
    // Raises "Could not create a work folder" after saying so, with the
    // system's reason.
    DownloadFolder(const std::filesystem::path& parent, Console& console);
    ~DownloadFolder();
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int handle_ = -1;
};

// -g: files fetched from the receiver's map memory with "Get File" and the
// numbered data packets that answer it, the reading of its directory, and the
// download job. Every file is fetched into the work folder given, under its
// receiver name; nothing else of the file system is touched. A subfile the
// receiver refuses, or whose transfer breaks off, spoils only its own map:
// the job goes on with the next, and mapsToRebuild() says what is missing.
class MapDownload {
public:
    // The console is the link's.
    MapDownload(ReceiverLink& link, std::filesystem::path workFolder);

    // The -g job after the identification: the product list, the directory,
    // and the files it lists (each map's subfiles, and the set's other files
    // that otherFiles() names). NoProductList when the product list
    // could not be fetched, NoDirectory when the directory could not (both
    // said). Raises TrevaskError when the product list's or the directory's
    // transfer fails (a broken directory may have lost whole maps: "No IMG
    // file rebuilt" is said), InterruptedError on Ctrl-C. Once the subfiles
    // are under way nothing they meet ends the job: an error raised while
    // one is fetched (a failed speed switch) spoils that file only, as a
    // refusal does; a receiver that has stopped answering, a local file
    // that cannot be written, or a port that no longer takes packets whole
    // ends the fetching there. Either way Done, and mapsToRebuild() says
    // what is missing and why.
    DownloadOutcome run(int32_t speed);

    // The two first steps of run, for a listing: the product list, then the
    // directory. Each says why when it fails, with run's messages; the
    // directory raises as run does, after saying "No maps listed" in place
    // of "No IMG file rebuilt". With `refusalMeansNone`, a file the receiver
    // refuses (a receiver without a map set has neither) is not a failure:
    // nothing is said, and nothing is listed from it.
    bool fetchProductList(int32_t speed, bool refusalMeansNone = false);
    DownloadOutcome fetchDirectory(int32_t speed, bool refusalMeansNone = false);
    // Whether the receiver refused `name` ("" for the directory) when it was
    // last asked for.
    bool refusedByReceiver(const std::string& name) const { return refused_.count(name) != 0; }
    bool productListRefused() const;
    // The product list fetched by fetchProductList (or run); empty before.
    std::vector<uint8_t> productList() const;

    // A map to rebuild after run: one TRE of the directory, and the routing
    // subfiles (NET, NOD) fetched for it.
    struct MapFiles {
        std::string treName;
        std::vector<std::string> routingTypes;
        // Why the map cannot be rebuilt ("the receiver refused
        // 12345678.LBL"); empty when its TRE, LBL and RGN came whole.
        std::string problem;
        // Why a routable map lost its routing (its NET or NOD is listed but
        // did not come whole); empty otherwise. Without its NET, its NOD is
        // left out too: the NOD points into the NET.
        std::string routingProblem;
    };
    // Every TRE of the directory, in its order, fetched or not.
    std::vector<MapFiles> mapsToRebuild() const;

    // A file of the receiver's set that is no part of one map (a TYP file
    // that styles its maps), kept as it was on the receiver.
    struct OtherFile {
        std::string name;
        // Why it did not come whole; empty when it did.
        std::string problem;
    };
    // Every such file of the directory, in its order, fetched or not: each
    // name that is no map subfile, the product list aside (every upload
    // makes the set's own).
    std::vector<OtherFile> otherFiles() const;
    // The names fetched whole into the work folder, in the order fetched.
    const std::vector<std::string>& fetchedNames() const { return fetchedNames_; }

    // The parts of the job, each with the effect the job relies on.
    // Unclear: the request had to go out more than once, each time it was
    // asked, so its answers could not be told apart.
    enum class FileRequest { Follows, NoMemoryParameters, Refused, OtherReply, Unclear, NoAnswer };
    enum class FileFetch { Fetched, Refused, Broken, NoAnswer };
    enum class DirectoryRead { Read, TooShort };

    // Asks for `name`; Follows when the receiver sends the file (`packets` is
    // then its packet count: 32 bits when the reply carries four count
    // bytes, else the 16 bits of the two it carries).
    FileRequest requestFile(const std::string& name, uint32_t& packets);
    // Fetches `name` into a file of that name in the work folder. Anything
    // but Fetched leaves no local file and notes why (missingReason). A
    // transfer that breaks off is said at once and gives Broken; NoAnswer
    // when the receiver answered the request with nothing at all. Raises
    // when the local file cannot be created or written.
    FileFetch downloadFile(const std::string& name, int32_t speed);
    // Fills directoryNames() from the receiver's directory; TooShort when the
    // directory is refused or announces fewer than 4 packets (the minimum:
    // its header block and one entry), directoryProblem() then says which.
    // Raises when it breaks off.
    DirectoryRead readDirectory(int32_t speed);
    // Takes the name of one 512-byte directory entry, when it is in use and
    // its name is safe as a plain file name. A name the directory has
    // already given is taken once, and said.
    void addDirectoryEntry(const uint8_t* entry);

    const std::vector<std::string>& directoryNames() const { return names_; }
    // The size the directory gives for `name` (its first entry's); 0 when
    // the directory does not list it.
    uint32_t directorySize(const std::string& name) const;
    // Why `name` was not fetched whole (for a name fetched whole or never
    // asked for: "NAME was not downloaded").
    std::string missingReason(const std::string& name) const;
    const std::string& directoryProblem() const { return directoryProblem_; }

private:
    // Takes the next data packet into the buffer; false when none is left or
    // the transfer broke (brokenReason_ then says how).
    bool fetchPacket(uint32_t& remaining);
    // Copies exactly `count` file bytes, fetching packets as needed; false
    // when the packets ran out or broke first.
    bool readStream(uint32_t& remaining, uint8_t* destination, size_t count);
    // Reads the directory; raises after saying `nothingMade` when its
    // transfer breaks off.
    DirectoryRead readDirectory(int32_t speed, const char* nothingMade);
    // One map subfile of run: downloadFile, with what it raises kept as the
    // file's own problem.
    FileFetch fetchMapSubfile(const std::string& name, int32_t speed);
    // Ends the transfer and asks the receiver back to 9600; notes whether
    // it said nothing at all to that request (silent_).
    void backTo9600(ReceiveModeScope& transfer);
    // Ends the transfer (the receiver asked back to 9600) and says how far it
    // came; gives the reason for missingReason.
    std::string transferBroken(const std::string& what, ReceiveModeScope& transfer);
    // Notes whether the receiver refused `name` when asked.
    void setRefused(const std::string& name, FileRequest request);
    // Why a request for `name` did not bring its data.
    static std::string requestProblem(FileRequest request, const std::string& name);
    // "Async off" and a drain of the line; false when the receiver did not
    // answer it at all, even after the link's re-sends.
    bool sendAsyncOff();

    ReceiverLink& link_;
    Console& console_;
    const std::filesystem::path workFolder_;
    uint8_t buffer_[254] = {};
    size_t bufferCount_ = 0;
    size_t bufferPosition_ = 0;
    uint8_t expectedSequence_ = 0;
    uint32_t announced_ = 0;
    uint32_t packetsFetched_ = 0;
    // The receiver let a request go by, re-sends and all, without a single
    // packet: it has stopped answering, and is asked for nothing more.
    bool silent_ = false;
    // The last reply to "Get File" carried only 16 bits of its packet count.
    bool countHas16Bits_ = false;
    std::string brokenReason_;
    std::vector<std::string> names_;
    std::map<std::string, uint32_t> sizes_;
    std::vector<std::string> fetchedNames_;
    std::map<std::string, std::string> missing_;
    std::set<std::string> refused_;
    std::string directoryProblem_;
};
