#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trevask/image/binary_file.h"

class MapUploader;
class ReceiveModeScope;

// -g: files fetched from the receiver's map memory with "Get File" and the
// numbered data packets that answer it, the reading of its directory, and the
// whole job. Files are fetched into a work folder of the job's own inside the
// current folder, so no file of the user's is ever overwritten or deleted by
// the download; only the rebuilt IMG files are placed in the current folder,
// and the work folder goes when the job ends, however it ends.
class MapDownload {
public:
    explicit MapDownload(MapUploader& uploader);

    // The -g job after the identification: an exit code. Raises TrevaskError
    // for a broken transfer, InterruptedError on Ctrl-C.
    int run(int32_t speed);

    // 0 when the receiver sends the file (`packets` is then its packet count);
    // 7 without memory parameters; 9 when the receiver refuses; 10 for any
    // other reply.
    int32_t requestFile(const std::string& name, uint16_t& packets);
    // Fetches `name` into a file of that name in the current folder: 0, or 9
    // when the receiver refused it (the local file then stays empty). A
    // transfer that breaks off removes the partial file and raises.
    int32_t downloadFile(const std::string& name, int32_t speed);
    // Fills directoryNames() from the receiver's directory: 0, or 2 when the
    // directory announces fewer than 4 packets. Raises when it breaks off.
    int32_t readDirectory(int32_t speed);
    // Takes the name of one 512-byte directory entry, when it is in use and
    // its name is safe as a plain file name in the current folder.
    void addDirectoryEntry(const uint8_t* entry);

    const std::vector<std::string>& directoryNames() const { return names_; }

private:
    // Takes the next data packet into the buffer; false when none is left or
    // the transfer broke (brokenReason_ then says how).
    bool fetchPacket(uint16_t& remaining);
    // Copies exactly `count` file bytes, fetching packets as needed; false
    // when the packets ran out or broke first.
    bool readStream(uint16_t& remaining, uint8_t* destination, size_t count);
    // Ends the transfer (the receiver asked back to 9600), says how far it
    // came and raises.
    [[noreturn]] void transferBroken(const std::string& what, ReceiveModeScope& transfer);
    void sendAsyncOff();

    MapUploader& uploader_;
    uint8_t buffer_[254] = {};
    size_t bufferCount_ = 0;
    size_t bufferPosition_ = 0;
    uint8_t expectedSequence_ = 0;
    uint16_t announced_ = 0;
    uint16_t fetched_ = 0;
    std::string brokenReason_;
    std::vector<std::string> names_;
};
