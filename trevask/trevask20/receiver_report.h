#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "trevask/core/console.h"
#include "trevask/jobs/map_uploader.h"

// -i: identifies the receiver on the open port and prints what it says about
// itself: the port, its description, whether it takes maps, its memory and
// its speeds. False when no receiver answered. A receiver on USB has no
// speeds; its unit id (from the session) is printed instead.
bool reportReceiver(MapUploader& uploader, const std::string& port, Console& console,
                    std::optional<uint32_t> usbUnitId = std::nullopt);
