/*
 * Linux versions of the in-kernel range copy and the space reservation, on the descriptors beneath
 * the BinaryFile streams.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "trevask/image/file_copy.h"

uint64_t copyFileRange(BinaryFile& from, int64_t fromOffset, BinaryFile& to, int64_t toOffset, uint64_t count)
{
    if (from.stream() == nullptr || to.stream() == nullptr)
        return 0;
    const int in = ::fileno(from.stream());
    const int out = ::fileno(to.stream());
    // The offsets go to the kernel as pointers to these local copies, so it advances them and not
    // the descriptors' positions.
    loff_t inAt = fromOffset;
    loff_t outAt = toOffset;
    uint64_t copied = 0;
    while (copied < count) {
        // The kernel takes at most about 2 GB in one call.
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(count - copied, 1u << 30));
        const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, ask, 0);
        // An interrupted call is tried again; 0 (the end of `from`) or any other error ends the
        // loop with what was copied.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        copied += static_cast<uint64_t>(n);
    }
    return copied;
}

void reserveSpace(BinaryFile& file, uint64_t bytes)
{
    if (file.stream() == nullptr || bytes == 0)
        return;
    ::fallocate(::fileno(file.stream()), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}
