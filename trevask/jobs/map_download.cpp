#include "trevask/jobs/map_download.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "trevask/core/errors.h"
#include "trevask/files/file_calls.h"
#include "trevask/core/little_endian.h"
#include "trevask/core/shown_text.h"
#include "trevask/image/binary_file.h"
#include "trevask/image/partial_files.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t getFileId = 0x59;
constexpr uint8_t fileFollowsId = 0x5B;
constexpr uint8_t fileRefusedId = 0x5C;
constexpr uint8_t fileDataId = 0x5A;
constexpr uint8_t asyncId = 0x1C;

// The download's requests wait three seconds of silence for their
// acknowledgement, four sends in all.
constexpr SendRule requestRule{3, 4};
// How long a request taken waits for its reply (the file's packet count or
// a refusal) before the receiver counts as not answering it.
constexpr int replySeconds = 12;
// How often a file is asked for when its request keeps going out more than
// once.
constexpr int fileRequestAsks = 3;

constexpr size_t entryBytes = 512;
constexpr size_t entrySizeField = 0x0C;
constexpr size_t bytesPerPacket = 254;
// The most packets a count of 16 bits announces.
constexpr uint32_t packets16 = 0xFFFF;
constexpr size_t maxNameChars = 12;  // 8.3

const char* const productListFile = "MAPSUNLO.MPS";
const char* const directoryShown = "the GPS directory";
// The directory's header block and one entry need at least this many packets.
constexpr uint16_t directoryMinimumPackets = 4;

// A file of the work folder that cannot be made or written: the fetching
// stops there, as the next file would meet the same.
class LocalFileError : public TrevaskError {
public:
    using TrevaskError::TrevaskError;
};

// The subfiles a map is rebuilt from; anything else in the receiver (a TYP
// file, the product list) is not part of one map.
bool isMapSubfileType(const std::string& type)
{
    return type == "TRE" || type == "LBL" || type == "RGN" || type == "NET" || type == "NOD";
}

// A map subfile of an eight-character base: one part of a map to rebuild.
bool isMapSubfileName(const std::string& name)
{
    return name.size() == maxNameChars && name[8] == '.' && isMapSubfileType(name.substr(9));
}

// Files kept as they are: neither a map's subfile nor the product list.
bool isOtherFileName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const std::string type = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return !isMapSubfileType(type) && name != productListFile;
}

bool isPlainNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isPlainPart(const std::string& part, size_t maxChars)
{
    return !part.empty() && part.size() <= maxChars && std::all_of(part.begin(), part.end(), isPlainNameChar);
}

// Removes trailing blanks, and the zero bytes some writers pad with.
std::string trimmedField(const uint8_t* bytes, size_t count)
{
    std::string text(reinterpret_cast<const char*>(bytes), count);
    const size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

DownloadFolder::DownloadFolder(const fs::path& parent, Console& console)
{
    const std::string stem = ".trevask-download";
    // A killed download's folder holds a whole map set's subfiles.
    removeLeftFolders(parent.string(), stem);
    std::string made;
    if (const std::error_code error = makeHeldFolder(parent.string(), stem, made, handle_)) {
        console.line("Could not create a work folder in " + parent.string() + reasonAfterPath(error));
        throw TrevaskError("Could not create a work folder", alreadyShown);
    }
    std::error_code ignored;
    path_ = fs::absolute(made, ignored);
}

DownloadFolder::~DownloadFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    releaseHeldFolder(handle_);
}

MapDownload::MapDownload(ReceiverLink& link, fs::path workFolder)
    : link_(link), console_(link.console()), workFolder_(std::move(workFolder))
{}

bool MapDownload::fetchProductList(int32_t speed, bool refusalMeansNone)
{
    fetchedNames_.clear();
    missing_.clear();
    if (downloadFile(productListFile, speed) != FileFetch::Fetched) {
        if (refusalMeansNone && refusedByReceiver(productListFile))
            return true;
        console_.line("Could not download maps from GPS");
        return false;
    }
    return true;
}

bool MapDownload::productListRefused() const
{
    return refusedByReceiver(productListFile);
}

std::vector<uint8_t> MapDownload::productList() const
{
    if (std::find(fetchedNames_.begin(), fetchedNames_.end(), productListFile) == fetchedNames_.end())
        return {};
    BinaryFile file;
    file.open((workFolder_ / productListFile).string(), "rb");
    if (file.failed)
        return {};
    std::vector<uint8_t> bytes;
    uint8_t piece[4096];
    for (size_t got = 0; (got = file.read(piece, sizeof piece)) > 0;)
        bytes.insert(bytes.end(), piece, piece + got);
    return bytes;
}

DownloadOutcome MapDownload::fetchDirectory(int32_t speed, bool refusalMeansNone)
{
    if (readDirectory(speed, "No maps listed") != DirectoryRead::Read) {
        if (refusalMeansNone && refusedByReceiver(""))
            return DownloadOutcome::Done;
        console_.line("Could not download maps from GPS: " + directoryProblem_);
        return DownloadOutcome::NoDirectory;
    }
    return DownloadOutcome::Done;
}

DownloadOutcome MapDownload::run(int32_t speed)
{
    if (!fetchProductList(speed))
        return DownloadOutcome::NoProductList;
    console_.line("Downloading files - this may take a while - please be patient...");
    // Entries lost with a directory that broke off may be whole maps:
    // nothing is rebuilt from one that did not come whole.
    if (readDirectory(speed, "No IMG file rebuilt") != DirectoryRead::Read) {
        console_.line("Could not download maps from GPS: " + directoryProblem_);
        return DownloadOutcome::NoDirectory;
    }

    // The directory's last step may already have found the receiver silent.
    bool answering = !silent_;
    bool writing = true;
    bool sending = true;
    for (const std::string& name : names_) {
        // Only names with a full eight-character base belong to a map; the
        // files of the set that belong to no map (a TYP file) come too.
        if (!isMapSubfileName(name) && !isOtherFileName(name)) {
            console_.dot();
            continue;
        }
        // A receiver that no longer answers at all costs every file its
        // time-outs; what came before it is still rebuilt.
        if (!answering || !writing || !sending) {
            missing_[name] = !answering ? "the receiver stopped answering before " + name
                             : !writing ? name + " was not downloaded: the download stopped at a file it could not write"
                                        : name + " was not downloaded: the port stopped taking packets whole";
            continue;
        }
        console_.dot();
        try {
            if (fetchMapSubfile(name, speed) == FileFetch::NoAnswer || silent_)
                answering = false;
        } catch (const LocalFileError& error) {
            missing_[name] = name + " was not downloaded: " + error.what();
            writing = false;
        } catch (const ShortWriteError&) {
            // A port that takes packets only in part (an adapter pulled out)
            // takes no more requests; what came is rebuilt all the same.
            missing_[name] = name + " was not downloaded: the port stopped taking packets whole";
            sending = false;
        }
    }
    console_.line("");
    if (!answering)
        console_.line("The receiver stopped answering: the maps whose files did not come are not rebuilt");
    else if (!writing)
        console_.line("The download stopped at a file it could not write: the maps whose files did not come are not "
                      "rebuilt");
    else if (!sending)
        console_.line("The port stopped taking packets whole: the maps whose files did not come are not rebuilt");
    return DownloadOutcome::Done;
}

MapDownload::FileFetch MapDownload::fetchMapSubfile(const std::string& name, int32_t speed)
{
    try {
        return downloadFile(name, speed);
    } catch (const LocalFileError&) {
        throw;
    } catch (const ReceiverDisconnectedError& error) {
        // Nothing more can be asked of a receiver that went away: the maps
        // that came whole are rebuilt.
        console_.line("");
        console_.line(error.what());
        missing_[name] = name + " was not downloaded: the receiver was disconnected";
        std::error_code ignored;
        fs::remove(workFolder_ / name, ignored);
        silent_ = true;
        return FileFetch::NoAnswer;
    } catch (const TrevaskError& error) {
        // The files that came whole stay whole whatever this one met: it
        // spoils its own map, as a refusal does, and the job goes on.
        if (!error.shown()) {
            console_.line("");
            console_.line(error.what());
        }
        std::string reason = error.what();
        while (!reason.empty() && (reason.back() == '!' || reason.back() == '.'))
            reason.pop_back();
        missing_[name] = name + " was not downloaded: " + reason;
        std::error_code ignored;
        fs::remove(workFolder_ / name, ignored);
        // A speed switch that failed half way may leave the two ends apart.
        // A receiver that does not answer even the request back to 9600 has
        // stopped answering: it is asked for nothing more.
        const bool asked = link_.changesSpeed() && link_.speed() != 9600;
        const PacketMark before = link_.mark();
        link_.returnToStartSpeed();
        silent_ = asked && link_.mark() == before;
        return silent_ ? FileFetch::NoAnswer : FileFetch::Broken;
    }
}

std::vector<MapDownload::MapFiles> MapDownload::mapsToRebuild() const
{
    std::vector<MapFiles> maps;
    for (const std::string& name : names_) {
        if (name.size() != maxNameChars || name[8] != '.' || name.substr(9) != "TRE")
            continue;
        MapFiles map{name, {}, {}, {}};
        const std::string base = name.substr(0, 9);
        const auto listed = [&](const std::string& subfile) {
            return std::find(names_.begin(), names_.end(), subfile) != names_.end();
        };
        const auto fetched = [&](const std::string& subfile) {
            return std::find(fetchedNames_.begin(), fetchedNames_.end(), subfile) != fetchedNames_.end();
        };
        for (const char* type : {"TRE", "LBL", "RGN"}) {
            const std::string subfile = base + type;
            if (!map.problem.empty() || fetched(subfile))
                continue;
            map.problem = listed(subfile) ? missingReason(subfile) : "the GPS directory lists no " + subfile;
        }
        // A routable map lists its NET and NOD; one that lists neither has
        // no routing to lose. Without its NET the NOD is left out (it points
        // into the NET); without its NOD the NET stays, as in a map built
        // without routing.
        for (const char* type : {"NET", "NOD"}) {
            const std::string subfile = base + type;
            if (!listed(subfile))
                continue;
            if (fetched(subfile) && map.routingProblem.empty())
                map.routingTypes.emplace_back(type);
            else if (map.routingProblem.empty())
                map.routingProblem = missingReason(subfile);
        }
        maps.push_back(std::move(map));
    }
    return maps;
}

std::vector<MapDownload::OtherFile> MapDownload::otherFiles() const
{
    std::vector<OtherFile> files;
    for (const std::string& name : names_) {
        if (!isOtherFileName(name))
            continue;
        const bool fetched = std::find(fetchedNames_.begin(), fetchedNames_.end(), name) != fetchedNames_.end();
        files.push_back({name, fetched ? std::string() : missingReason(name)});
    }
    return files;
}

bool MapDownload::sendAsyncOff()
{
    const Delivery delivery = link_.request({asyncId, 0x02, 0x00, 0x00}, "Async off", requestRule);
    // Whatever else the receiver still had to say is taken off the line
    // before a file is asked for.
    link_.drain(3);
    if (delivery == Delivery::NoAnswer)
        silent_ = true;
    return delivery != Delivery::NoAnswer;
}

void MapDownload::setRefused(const std::string& name, FileRequest request)
{
    if (request == FileRequest::Refused)
        refused_.insert(name);
    else
        refused_.erase(name);
}

std::string MapDownload::missingReason(const std::string& name) const
{
    const auto found = missing_.find(name);
    return found == missing_.end() ? name + " was not downloaded" : found->second;
}

void MapDownload::backTo9600(ReceiveModeScope& transfer)
{
    // The request went out with its re-sends, and not a packet came back.
    silent_ = !transfer.endAt9600();
}

std::string MapDownload::transferBroken(const std::string& what, ReceiveModeScope& transfer)
{
    backTo9600(transfer);
    const std::string where = "at packet " + std::to_string(packetsFetched_ + 1) + " of " + std::to_string(announced_);
    console_.line("");
    console_.line("Transfer of " + what + " broken " + where + " (" + brokenReason_ + "): " + what +
                  " was not downloaded");
    return "the transfer of " + what + " broke off " + where + " (" + brokenReason_ + ")";
}

std::string MapDownload::requestProblem(FileRequest request, const std::string& name)
{
    switch (request) {
    case FileRequest::Follows:
        return "the receiver sent " + name + " without data";
    case FileRequest::NoMemoryParameters:
        return "the receiver gave no memory figures for " + name;
    case FileRequest::Refused:
        return "the receiver refused " + name;
    case FileRequest::OtherReply:
        return "the receiver answered the request for " + name + " with another packet";
    case FileRequest::Unclear:
        return "the request for " + name + " had to be sent again, and the receiver's answers to it could not be told apart";
    case FileRequest::NoAnswer:
        break;
    }
    return "the receiver did not answer the request for " + name;
}

MapDownload::FileRequest MapDownload::requestFile(const std::string& name, uint32_t& packets)
{
    ReceiverLink& link = link_;
    const int16_t region = link.memoryRegion();
    if ((region == 0 || region == DeviceReport::regionUnknown) && !link.handshake().requestMemoryParameters())
        return FileRequest::NoMemoryParameters;
    expectedSequence_ = 0;
    bufferCount_ = 0;
    bufferPosition_ = 0;
    packetsFetched_ = 0;
    brokenReason_.clear();

    uint8_t request[21] = {getFileId, 0x13};
    writeU16(request + 6, static_cast<uint16_t>(link.memoryRegion()));
    std::memcpy(request + 8, name.data(), std::min(name.size(), maxNameChars));
    PacketMark sent = link.mark();
    Delivery delivery = link.request(request, sizeof request, "Get File", requestRule);
    // A request that went out more than once (its acknowledgement came late)
    // is answered once for each send that reached the receiver, and the
    // answers may differ: one still sending the file for the first send
    // refuses the next. None of them can be taken for the request's, so once
    // the line is quiet (the file of the first send taken off it) the request
    // goes out again, and only what answers that one send is read.
    for (int ask = 2; ask <= fileRequestAsks && delivery != Delivery::NoAnswer && delivery != Delivery::Refused &&
                      link.lastSentAfterSilence();
         ++ask) {
        link.drain(replySeconds);
        sent = link.mark();
        delivery = link.request(request, sizeof request, "Get File", requestRule);
    }
    // Not a packet for the request and its re-sends: the receiver has
    // stopped answering, and the reply's wait would only add its time-outs.
    if (delivery == Delivery::NoAnswer) {
        silent_ = true;
        return FileRequest::NoAnswer;
    }
    if (delivery == Delivery::Refused)
        return FileRequest::NoAnswer;
    if (link.lastSentAfterSilence()) {
        link.drain(replySeconds);
        return FileRequest::Unclear;
    }
    // The request is never sent again once taken: a receiver asked twice
    // could send the file twice, and the second would be read as the first.
    const PacketMark taken = link.mark();
    const std::optional<ReceivedPacket> answer = link.awaitEither(sent, fileFollowsId, fileRefusedId, replySeconds);
    // A receiver that took the request is not taken for gone when its
    // reply does not come: a reply lost on the line spoils this file alone.
    if (!answer)
        return link.mark() == taken ? FileRequest::NoAnswer : FileRequest::OtherReply;
    if (answer->id == fileRefusedId)
        return FileRequest::Refused;
    const ReceivedPacket& reply = *answer;
    // Two count bytes are all some receivers send; where the reply carries
    // four, the upper two count too, so a file of more than 65535 packets
    // (about 16.6 MB) comes whole.
    countHas16Bits_ = reply.size < 4;
    packets = countHas16Bits_ ? readU16(reply.data) : readU32(reply.data);
    announced_ = packets;
    return FileRequest::Follows;
}

bool MapDownload::fetchPacket(uint32_t& remaining)
{
    ReceiverLink& link = link_;
    if (remaining == 0)
        return false;
    const std::optional<ReceivedPacket> received = link.next(3);
    if (!received || received->id != fileDataId) {
        brokenReason_ = received ? "another packet came instead" : "no packet within 3 seconds";
        return false;
    }
    --remaining;
    const ReceivedPacket& packet = *received;
    if (packet.size == 0 || packet.data[0] != expectedSequence_) {
        brokenReason_ = "out of sequence";
        return false;
    }
    if (packet.size - 1 > sizeof buffer_) {
        brokenReason_ = "a packet longer than a file data packet can be";
        return false;
    }
    ++packetsFetched_;
    expectedSequence_ = static_cast<uint8_t>(expectedSequence_ + 1);
    bufferCount_ = packet.size - 1u;
    bufferPosition_ = 0;
    std::memcpy(buffer_, packet.data + 1, bufferCount_);
    return true;
}

bool MapDownload::readStream(uint32_t& remaining, uint8_t* destination, size_t count)
{
    size_t copied = 0;
    while (copied < count) {
        if (bufferPosition_ == bufferCount_ && !fetchPacket(remaining))
            return false;
        const size_t take = std::min(count - copied, bufferCount_ - bufferPosition_);
        std::memcpy(destination + copied, buffer_ + bufferPosition_, take);
        copied += take;
        bufferPosition_ += take;
    }
    return true;
}

MapDownload::FileFetch MapDownload::downloadFile(const std::string& name, int32_t speed)
{
    const std::string path = (workFolder_ / name).string();
    BinaryFile local;
    local.open(path, "w+b");
    if (local.failed) {
        console_.line("Could not create file: " + name + reasonAfterPath(local.error()));
        throw LocalFileError("Could not create file", alreadyShown);
    }
    // Only a file that came whole stays in the work folder.
    const auto removeLocal = [&] {
        local.close();
        std::error_code ignored;
        fs::remove(path, ignored);
    };
    // A receiver that does not take even this is gone: asking it for a
    // speed and the file would only add their time-outs.
    if (!sendAsyncOff()) {
        removeLocal();
        missing_[name] = "the receiver stopped answering before " + name;
        return FileFetch::NoAnswer;
    }
    // Not a packet for the speed request and its re-sends: gone.
    if (!link_.handshake().requestLinkSpeed(speed)) {
        silent_ = true;
        removeLocal();
        missing_[name] = "the receiver stopped answering before " + name;
        return FileFetch::NoAnswer;
    }

    uint32_t remaining = 0;
    const FileRequest request = requestFile(name, remaining);
    if (request != FileRequest::Follows)
        remaining = 0;
    setRefused(name, request);
    ReceiveModeScope transfer(link_, ReceiveMode::Download);
    if (remaining == 0) {
        removeLocal();
        // A receiver that took none of the request's sends would not take
        // the request back to 9600 either.
        if (request == FileRequest::NoAnswer && silent_)
            transfer.end();
        else
            backTo9600(transfer);
        missing_[name] = requestProblem(request, name);
        return silent_ ? FileFetch::NoAnswer : FileFetch::Refused;
    }
    // A count of 16 bits cannot announce a file this large: the receiver
    // may stop at the count, and the check below then tells.
    const uint32_t listedBytes = directorySize(name);
    if (countHas16Bits_ && listedBytes > uint64_t{packets16} * bytesPerPacket) {
        console_.line("");
        console_.line(name + " may be cut: the receiver counts its packets in 16 bits, and the GPS directory gives it " +
                      std::to_string(listedBytes) + " bytes");
    }

    std::error_code writeError;
    uint64_t fileBytes = 0;
    while (fetchPacket(remaining)) {
        fileBytes += bufferCount_;
        if (local.write(buffer_, bufferCount_) != bufferCount_ && !writeError)
            writeError = local.error() ? local.error() : std::make_error_code(std::errc::io_error);
    }
    if (!local.close() && !writeError)
        writeError = local.error() ? local.error() : std::make_error_code(std::errc::io_error);
    if (!brokenReason_.empty()) {
        removeLocal();
        missing_[name] = transferBroken(name, transfer);
        return silent_ ? FileFetch::NoAnswer : FileFetch::Broken;
    }
    backTo9600(transfer);
    if (writeError) {
        removeLocal();
        console_.line("Could not write file: " + name + reasonAfterPath(writeError));
        throw LocalFileError("Could not write file", alreadyShown);
    }
    // Every packet came, but fewer bytes than the directory lists: a count
    // that wrapped at 16 bits, or a receiver that stopped short. A map is
    // never rebuilt from a subfile cut short.
    if (fileBytes < listedBytes) {
        removeLocal();
        const std::string cut = name + " came short: " + std::to_string(fileBytes) + " of the " +
                                std::to_string(listedBytes) + " bytes the GPS directory lists";
        console_.line("");
        console_.line(cut + ": " + name + " was not downloaded");
        missing_[name] = cut;
        return FileFetch::Broken;
    }
    fetchedNames_.push_back(name);
    return FileFetch::Fetched;
}

MapDownload::DirectoryRead MapDownload::readDirectory(int32_t speed)
{
    return readDirectory(speed, "No IMG file rebuilt");
}

MapDownload::DirectoryRead MapDownload::readDirectory(int32_t speed, const char* nothingMade)
{
    names_.clear();
    sizes_.clear();
    sendAsyncOff();
    link_.handshake().requestLinkSpeed(speed);

    directoryProblem_.clear();
    uint32_t remaining = 0;
    const FileRequest request = requestFile("", remaining);
    if (request != FileRequest::Follows)
        remaining = 0;
    setRefused("", request);
    ReceiveModeScope transfer(link_, ReceiveMode::Download);
    if (remaining < directoryMinimumPackets) {
        backTo9600(transfer);
        directoryProblem_ = request != FileRequest::Follows
                                ? requestProblem(request, directoryShown)
                                : "its directory has " + std::to_string(remaining) + " packets, at least " +
                                      std::to_string(directoryMinimumPackets) + " expected";
        return DirectoryRead::TooShort;
    }
    // The first 512 bytes are the image header, not an entry.
    uint8_t entry[entryBytes];
    bool whole = readStream(remaining, entry, entryBytes);
    while (whole && remaining > 0) {
        whole = readStream(remaining, entry, entryBytes);
        if (whole)
            addDirectoryEntry(entry);
    }
    // Packets that simply ran out leave a last, partial entry that is not
    // one; a transfer that broke off has lost entries.
    if (!brokenReason_.empty()) {
        transferBroken(directoryShown, transfer);
        console_.line(nothingMade);
        throw TrevaskError("Transfer broken", alreadyShown);
    }
    backTo9600(transfer);
    return DirectoryRead::Read;
}

void MapDownload::addDirectoryEntry(const uint8_t* entry)
{
    if (entry[0] != 1 || entry[16] == 3 || entry[17] != 0)
        return;
    const std::string base = trimmedField(entry + 1, 8);
    const std::string type = trimmedField(entry + 9, 3);
    // The name becomes a file name in the work folder: nothing but a plain
    // 8.3 name may reach the file system.
    if (!isPlainPart(base, 8) || !isPlainPart(type, 3)) {
        console_.line("Skipping GPS file with an unusable name: " +
                      shownText(std::string_view(reinterpret_cast<const char*>(entry + 1), 11)));
        return;
    }
    const std::string name = base + "." + type;
    // A name listed twice is one file: fetched once, rebuilt once, counted
    // once.
    if (sizes_.count(name) != 0) {
        console_.line("The GPS directory lists " + name + " twice: it is taken once");
        return;
    }
    names_.push_back(name);
    sizes_.emplace(name, readU32(entry + entrySizeField));
}

uint32_t MapDownload::directorySize(const std::string& name) const
{
    const auto found = sizes_.find(name);
    return found == sizes_.end() ? 0 : found->second;
}
