#pragma once

#include <cstdint>

#include "trevask/image/binary_file.h"

// Copies up to `count` bytes of `from`, starting at byte `fromOffset`, into
// `to` at byte `toOffset`, inside the operating system: the bytes never pass
// through this program. Neither file's position moves and neither XOR byte
// applies, so it serves unscrambled data only. `to` must have no buffered
// bytes waiting to be written.
// Gives the number of bytes copied: fewer than `count` when `from` ends early
// or the system stopped part way, 0 when the system refuses (another file
// system, no such call in this kernel, a write error). The caller moves what
// is left through its own buffer, which reports any real error.
uint64_t copyFileRange(BinaryFile& from, int64_t fromOffset, BinaryFile& to, int64_t toOffset, uint64_t count);

// Asks the file system to set aside `bytes` for `file` before it is written,
// without changing its length. Only a hint: where it is refused, the writes
// allocate as they go.
void reserveSpace(BinaryFile& file, uint64_t bytes);
