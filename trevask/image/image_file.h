#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "trevask/files/durable_replace.h"
#include "trevask/image/binary_file.h"
#include "trevask/image/image_writer.h"

// The combined image on disk, put in place by the durable replace
// (trevask/files/durable_replace.h): written beside the target (beside the
// file a symbolic link points at), flushed, renamed over it only when whole,
// and the rename flushed. So an existing image is never replaced by a broken
// one, not even when the card is pulled or the power fails right after. Every step goes through the file-call table
// (trevask/files/file_calls.h). Records mostly arrive in address order; they are
// gathered in one window so the file sees large sequential writes instead of
// a seek per record. Unscrambled subfiles are copied file to file.
// Copies up to `count` bytes of `from`, starting at byte `fromOffset`, into
// `to` at byte `toOffset`, inside the operating system: the bytes never pass
// through this program. Neither file's position moves and neither XOR byte
// applies, so it serves unscrambled data only. Gives the number of bytes
// copied: fewer than `count` when `from` ends early or the system stopped part
// way, 0 when the system refuses (another file system, no such call, a write
// error). The caller moves what is left through its own buffer, which reports
// any real error.
uint64_t copyBetweenFiles(BinaryFile& from, int64_t fromOffset, BinaryFile& to, int64_t toOffset, uint64_t count);

class ImageFile : public ImageSink {
public:
    // How bytes move file to file; tests hand in one that refuses part way.
    using RangeCopier =
        std::function<uint64_t(BinaryFile& from, int64_t fromOffset, BinaryFile& to, int64_t toOffset, uint64_t count)>;

    // A read-only image at `path` is refused unless `readOnly` says the user
    // agreed to replace it.
    explicit ImageFile(std::string path, RangeCopier copier = copyBetweenFiles,
                       ReadOnlyTarget readOnly = ReadOnlyTarget::Refuse);
    ~ImageFile() override;

    // False when the file beside the target cannot be made; see error().
    bool create();
    // Sets the image's space aside before it is written (a hint only): the
    // file system then allocates once instead of as the writes come.
    void reserve(uint64_t totalBytes);
    void placeRecord(uint32_t address, const uint8_t* bytes, size_t count) override;
    uint64_t placeFromFile(uint32_t address, BinaryFile& source, int64_t offset, uint32_t count) override;
    bool placeRun(uint32_t address, const uint8_t* bytes, size_t count) override;
    // Sets the length to exactly `totalBytes` (its last byte written as 0),
    // writes everything out and puts the file in place. False on any failure:
    // before the rename the target is then untouched and the temporary file
    // removed (also when the object is destroyed unfinished); see replaced().
    bool finish(uint32_t totalBytes);
    // True once the new image has been renamed over the target. finish() can
    // fail after that only because the storage did not confirm the rename
    // (the folder's flush): the whole new image is then under the target's
    // name, but may not survive pulling the card.
    bool replaced() const { return finished_; }
    // The system's reason for the first step that failed; empty while none has.
    std::error_code error() const { return error_; }
    // Bytes that may still be written beside the target; -1 when unknown.
    int64_t freeBytes() const;

private:
    bool flushWindow();

    std::string path_;
    DurableReplace replace_;
    RangeCopier copier_;
    BinaryFile file_;
    // Left uninitialised: zeroing a megabyte costs more than a small image.
    std::unique_ptr<uint8_t[]> window_;
    uint32_t windowStart_ = 0;
    size_t windowLength_ = 0;
    uint64_t highWater_ = 0;  // end of the furthest data already in the file
    std::error_code error_;  // the first failure: the image is then not put in place
    bool finished_ = false;
};
