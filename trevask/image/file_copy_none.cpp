#include "trevask/image/file_copy.h"

// Systems without an in-kernel file to file copy: every byte goes through the
// caller's buffer.
uint64_t copyFileRange(BinaryFile&, int64_t, BinaryFile&, int64_t, uint64_t)
{
    return 0;
}

void reserveSpace(BinaryFile&, uint64_t) {}
