#pragma once

// One row of trevask20 -d's listing: "63240001  5         1234567   NAME".

#include <cstdint>
#include <sstream>
#include <string>

struct MapListingRow {
    std::string id;
    size_t subfiles = 0;
    uint64_t bytes = 0;
    // What follows the bytes, its leading blanks kept.
    std::string name;
};

inline MapListingRow parseMapListingRow(const std::string& row)
{
    MapListingRow parsed;
    std::istringstream fields(row);
    fields >> parsed.id >> parsed.subfiles >> parsed.bytes;
    std::getline(fields, parsed.name);
    return parsed;
}
