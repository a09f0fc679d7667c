#include "trevask/main/download_job.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>

#include "trevask/core/errors.h"
#include "trevask/core/exit_codes.h"
#include "trevask/core/little_endian.h"
#include "trevask/core/scope_exit.h"
#include "trevask/main/map_uploader.h"
#include "trevask/main/rebuild_job.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t getFileId = 0x59;
constexpr uint8_t fileFollowsId = 0x5B;
constexpr uint8_t fileRefusedId = 0x5C;
constexpr uint8_t fileDataId = 0x5A;
constexpr uint8_t asyncId = 0x1C;

constexpr size_t entryBytes = 512;
constexpr size_t maxNameChars = 12;  // 8.3

const char* const productListFile = "MAPSUNLO.MPS";

// The subfiles a map is rebuilt from; anything else in the receiver (a TYP
// file, the product list) is not part of one map.
bool isMapSubfileType(const std::string& type)
{
    return type == "TRE" || type == "LBL" || type == "RGN" || type == "NET" || type == "NOD";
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

// The receiver's bytes made readable for a message, whatever they hold.
std::string printable(const std::string& text)
{
    std::string shown;
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += c;
        } else {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0x0F];
        }
    }
    return shown;
}

// A new, empty folder inside the current one that no one else uses.
fs::path createWorkFolder()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = ".trevask-download-" + std::to_string(random() % 1000000000u);
        std::error_code error;
        if (fs::create_directory(candidate, error))
            return fs::absolute(candidate);
    }
    return {};
}

}  // namespace

MapDownload::MapDownload(MapUploader& uploader) : uploader_(uploader) {}

int MapDownload::run(int32_t speed)
{
    Console& console = uploader_.context().console;
    const fs::path home = fs::current_path();
    const fs::path work = createWorkFolder();
    if (work.empty()) {
        console.line("Could not create a work folder in " + home.string());
        throw TrevaskError("Could not create a work folder");
    }
    fs::current_path(work);
    ScopeExit leaveWork([&] {
        std::error_code ignored;
        fs::current_path(home, ignored);
        fs::remove_all(work, ignored);
    });

    if (downloadFile(productListFile, speed) != 0) {
        console.line("Could not download maps from GPS");
        return exitDownloadFailed;
    }
    console.line("Downloading files - this may take a while - please be patient...");
    readDirectory(speed);

    std::vector<std::string> rebuild;
    std::set<std::string> fetched;
    for (const std::string& name : names_) {
        console.dot();
        // Only names with a full eight-character base belong to a map.
        const bool mapName = name.size() == maxNameChars && name[8] == '.';
        const std::string type = mapName ? name.substr(9) : std::string();
        if (mapName && isMapSubfileType(type) && downloadFile(name, speed) == 0)
            fetched.insert(name);
        if (type == "TRE")
            rebuild.push_back(name);
    }
    console.line("");
    console.line("Recreating IMG files...");
    for (const std::string& tre : rebuild) {
        const std::string base = tre.substr(0, 9);
        std::vector<std::string> routing;
        for (const char* type : {"NET", "NOD"})
            if (fetched.count(base + type) != 0)
                routing.emplace_back(type);
        // The rebuilt file goes to the user's folder, beside the work folder.
        rebuildMap(tre, routing, "../", uploader_.context());
    }
    return exitOk;
}

void MapDownload::sendAsyncOff()
{
    ReceiverLink& link = uploader_.link();
    const PacketMark sent = link.send({asyncId, 0x02, 0x00, 0x00}, "Async off");
    link.await(sent, packet_id::ack, true, 3);
    link.drain(true, 3);
}

void MapDownload::transferBroken(const std::string& what, ReceiveModeScope& transfer)
{
    transfer.endAt9600();
    Console& console = uploader_.context().console;
    console.line("");
    console.line("Transfer of " + what + " broken at packet " + std::to_string(fetched_ + 1) + " of " +
                 std::to_string(announced_) + " (" + brokenReason_ + "): " + what +
                 " was not downloaded, no IMG file rebuilt");
    throw TrevaskError("Transfer broken");
}

int32_t MapDownload::requestFile(const std::string& name, uint16_t& packets)
{
    ReceiverLink& link = uploader_.link();
    const int16_t region = link.memoryRegion();
    if ((region == 0 || region == DeviceReport::regionUnknown) && !uploader_.requestMemoryParameters())
        return 7;
    expectedSequence_ = 0;
    bufferCount_ = 0;
    bufferPosition_ = 0;
    fetched_ = 0;
    brokenReason_.clear();

    uint8_t request[21] = {getFileId, 0x13};
    writeU16(request + 6, static_cast<uint16_t>(link.memoryRegion()));
    std::memcpy(request + 8, name.data(), std::min(name.size(), maxNameChars));
    const PacketMark sent = link.send(request, sizeof request, "Get File");
    link.await(sent, packet_id::ack, true, 3);
    const std::optional<uint8_t> answer = link.awaitEither(sent, fileFollowsId, fileRefusedId, true, 3);

    const ReceivedPacket reply = link.lastPacket();
    if (answer == fileRefusedId)
        return 9;
    if (answer != fileFollowsId || reply.id != fileFollowsId)
        return 10;
    packets = readU16(reply.data);
    announced_ = packets;
    return 0;
}

bool MapDownload::fetchPacket(uint16_t& remaining)
{
    ReceiverLink& link = uploader_.link();
    if (remaining == 0)
        return false;
    const bool received = link.receive(false, 3);
    if (!received || link.lastPacketId() != fileDataId) {
        brokenReason_ = received ? "another packet came instead" : "no packet within 3 seconds";
        return false;
    }
    --remaining;
    const ReceivedPacket packet = link.lastPacket();
    if (packet.size == 0 || packet.data[0] != expectedSequence_) {
        brokenReason_ = "out of sequence";
        return false;
    }
    ++fetched_;
    expectedSequence_ = static_cast<uint8_t>(expectedSequence_ + 1);
    bufferCount_ = packet.size - 1u;
    bufferPosition_ = 0;
    std::memcpy(buffer_, packet.data + 1, bufferCount_);
    return true;
}

bool MapDownload::readStream(uint16_t& remaining, uint8_t* destination, size_t count)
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

int32_t MapDownload::downloadFile(const std::string& name, int32_t speed)
{
    BinaryFile local;
    local.open(name, "w+b");
    if (local.failed) {
        uploader_.context().console.line("Could not create file: " + name);
        throw TrevaskError("Could not create file");
    }
    sendAsyncOff();
    uploader_.requestLinkSpeed(speed);

    uint16_t remaining = 0;
    if (requestFile(name, remaining) != 0)
        remaining = 0;
    ReceiveModeScope transfer(uploader_.link(), ReceiveMode::Download);
    if (remaining == 0) {
        local.close();
        transfer.endAt9600();
        return 9;
    }

    bool written = true;
    while (fetchPacket(remaining))
        written = local.write(buffer_, bufferCount_) == bufferCount_ && written;
    written = local.close() && written;
    if (!brokenReason_.empty()) {
        std::remove(name.c_str());
        transferBroken(name, transfer);
    }
    transfer.endAt9600();
    if (!written) {
        uploader_.context().console.line("Could not write file: " + name);
        throw TrevaskError("Could not write file");
    }
    return 0;
}

int32_t MapDownload::readDirectory(int32_t speed)
{
    names_.clear();
    sendAsyncOff();
    uploader_.requestLinkSpeed(speed);

    uint16_t remaining = 0;
    if (requestFile("", remaining) != 0)
        remaining = 0;
    ReceiveModeScope transfer(uploader_.link(), ReceiveMode::Download);
    if (remaining < 4) {
        transfer.endAt9600();
        return 2;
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
    if (!brokenReason_.empty())
        transferBroken("the GPS directory", transfer);
    transfer.endAt9600();
    return 0;
}

void MapDownload::addDirectoryEntry(const uint8_t* entry)
{
    if (entry[0] != 1 || entry[16] == 3 || entry[17] != 0)
        return;
    const std::string base = trimmedField(entry + 1, 8);
    const std::string type = trimmedField(entry + 9, 3);
    // The name becomes a file name in the current folder: nothing but a
    // plain 8.3 name may reach the file system.
    if (!isPlainPart(base, 8) || !isPlainPart(type, 3)) {
        uploader_.context().console.line("Skipping GPS file with an unusable name: " +
                                         printable(std::string(reinterpret_cast<const char*>(entry + 1), 11)));
        return;
    }
    names_.push_back(base + "." + type);
}

int MapUploader::downloadMaps(int32_t speed)
{
    return MapDownload(*this).run(speed);
}
