#include "trevask/jobs/map_listing.h"

#include <algorithm>
#include <map>
#include <set>

#include "trevask/core/little_endian.h"
#include "trevask/core/shown_text.h"
#include "trevask/image/map_reader.h"

namespace {

// The widths of the header's first three columns.
constexpr size_t idColumn = 10;
constexpr size_t subfilesColumn = 10;
constexpr size_t bytesColumn = 10;

const char* const productListType = "MPS";
const char* const typType = "TYP";

// `text` padded with blanks to `width`, and at least one blank after it.
std::string column(const std::string& text, size_t width)
{
    return text + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

}  // namespace

const char* const listingMarker = "Maps in the receiver:";

std::string mapIdText(uint32_t mapId)
{
    std::string digits = std::to_string(mapId);
    return digits.size() < 8 ? std::string(8 - digits.size(), '0') + digits : digits;
}

std::vector<ProductListMap> readProductList(const std::vector<uint8_t>& bytes)
{
    std::vector<ProductListMap> maps;
    size_t at = 0;
    while (at + 3 <= bytes.size()) {
        const uint8_t kind = bytes[at];
        const size_t length = readU16(bytes.data() + at + 1);
        const size_t body = at + 3;
        if (length > bytes.size() - body)
            break;
        at = body + length;
        if (kind != 'L')
            continue;
        // Code and number, then three texts (map set, description, one more
        // always empty here), then the map ID.
        if (length < 8)
            continue;
        ProductListMap map;
        map.mapNumber = static_cast<int32_t>(readU32(bytes.data() + body + 4));
        size_t text = body + 8;
        std::string texts[3];
        bool whole = true;
        for (std::string& field : texts) {
            const auto end =
                std::find(bytes.begin() + static_cast<long>(text), bytes.begin() + static_cast<long>(at), 0);
            if (end == bytes.begin() + static_cast<long>(at)) {
                whole = false;
                break;
            }
            field.assign(bytes.begin() + static_cast<long>(text), end);
            text = static_cast<size_t>(end - bytes.begin()) + 1;
        }
        if (!whole || text + 4 > at)
            continue;
        map.name = texts[1];
        map.mapId = readU32(bytes.data() + text);
        maps.push_back(std::move(map));
    }
    return maps;
}

std::vector<ListedMap> listMaps(const std::vector<DirectoryFile>& files, const std::vector<ProductListMap>& products)
{
    std::map<std::string, ListedMap> byBase;
    std::vector<std::string> withTre;
    std::set<std::string> seen;
    for (const DirectoryFile& file : files) {
        const size_t dot = file.name.rfind('.');
        if (dot == std::string::npos || file.name.substr(dot + 1) == productListType)
            continue;
        if (!seen.insert(file.name).second)
            continue;
        const std::string base = file.name.substr(0, dot);
        ListedMap& map = byBase[base];
        map.baseName = base;
        ++map.subfiles;
        map.bytes += file.size;
        if (file.name.substr(dot + 1) == "TRE")
            withTre.push_back(base);
    }
    std::vector<ListedMap> maps;
    for (const std::string& base : withTre) {
        ListedMap map = byBase[base];
        const int32_t number = mapNumber(base);
        map.mapId = static_cast<uint32_t>(number);
        const auto product = std::find_if(products.begin(), products.end(),
                                          [&](const ProductListMap& p) { return p.mapNumber == number; });
        if (product != products.end()) {
            map.mapId = product->mapId;
            map.name = product->name;
        }
        maps.push_back(std::move(map));
    }
    std::sort(maps.begin(), maps.end(), [](const ListedMap& a, const ListedMap& b) {
        return a.mapId != b.mapId ? a.mapId < b.mapId : a.baseName < b.baseName;
    });
    // A base name listed twice with a TRE each is one map.
    maps.erase(std::unique(maps.begin(), maps.end(),
                           [](const ListedMap& a, const ListedMap& b) { return a.baseName == b.baseName; }),
               maps.end());
    return maps;
}

std::vector<DirectoryFile> typFiles(const std::vector<DirectoryFile>& files)
{
    std::vector<DirectoryFile> typs;
    std::set<std::string> seen;
    for (const DirectoryFile& file : files) {
        const size_t dot = file.name.rfind('.');
        if (dot != std::string::npos && file.name.substr(dot + 1) == typType && seen.insert(file.name).second)
            typs.push_back(file);
    }
    return typs;
}

std::vector<std::string> listingLines(const std::vector<ListedMap>& maps, std::optional<uint32_t> memoryBytes,
                                      const std::vector<DirectoryFile>& typs)
{
    std::vector<std::string> lines{listingMarker, "Map ID    Subfiles  Bytes     Name"};
    uint64_t total = 0;
    for (const ListedMap& map : maps) {
        std::string row = column(mapIdText(map.mapId), idColumn) +
                          column(std::to_string(map.subfiles), subfilesColumn) +
                          column(std::to_string(map.bytes), bytesColumn) + listedName(map.name);
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        lines.push_back(std::move(row));
        total += map.bytes;
    }
    std::string last = "Total: " + std::to_string(maps.size()) + (maps.size() == 1 ? " map, " : " maps, ") +
                       std::to_string(total) + " bytes";
    if (memoryBytes)
        last += " of " + std::to_string(*memoryBytes);
    lines.push_back(std::move(last));
    if (!typs.empty()) {
        std::string line = "TYP files: ";
        for (size_t i = 0; i < typs.size(); ++i)
            line += (i == 0 ? "" : ", ") + typs[i].name + " " + std::to_string(typs[i].size) + " bytes";
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string listedName(const std::string& bytes)
{
    const std::string shown = shownText(bytes);
    // Blanks at either end would not survive the format's reading.
    const size_t first = shown.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return shown.substr(first, shown.find_last_not_of(' ') - first + 1);
}
