#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"

// Rebuilds one IMG container from the bare subfiles of one map that a
// download left in `workFolder`: `treName` (12345678.TRE) and the other
// subfiles of its base name, each read as a map of its own and written by the
// same writer as -l, without product list, as 12345678.IMG in
// `outputFolder`. `routingTypes` names the routing subfiles (NET, NOD) that
// were fetched for the map, so a routable map keeps its routing. Prints the
// lines of a file-mode upload, after an empty line, then "File: 12345678.IMG
// has been downloaded". Raises what a file-mode upload raises.
void rebuildMap(const std::filesystem::path& workFolder, const std::string& treName,
                const std::vector<std::string>& routingTypes, const std::filesystem::path& outputFolder,
                Console& console, Clock& clock);
