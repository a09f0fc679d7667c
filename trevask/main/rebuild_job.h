#pragma once

#include <string>
#include <vector>

#include "trevask/main/map_uploader.h"

// Rebuilds one IMG container from the bare subfiles of one map that a
// download left in the current folder: `treName` (12345678.TRE) and the
// other subfiles of its base name, each read as a map of its own and written
// by the same writer as -l, without product list, as `outputFolder` +
// 12345678.IMG. `routingTypes` names the routing subfiles (NET, NOD) that
// were fetched for the map, so a routable map keeps its routing.
void rebuildMap(const std::string& treName, const std::vector<std::string>& routingTypes,
                const std::string& outputFolder, const UploaderContext& context);
