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
