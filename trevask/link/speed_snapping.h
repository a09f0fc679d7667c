#pragma once

#include <cstdint>
#include <optional>

// The standard line speed a speed stands for: values inside an open range
// around 9600, 19200, 38400, 57600 or 115200 snap to it; others have none.
// The argument is wide enough for both readings of a 32-bit speed: a request
// is read signed, a device's reply unsigned.
std::optional<uint32_t> standardSpeedFor(int64_t bitsPerSecond);
