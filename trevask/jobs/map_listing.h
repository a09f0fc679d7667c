#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The listing of the maps in a receiver (trevask20 -d), made from its
// product list and its directory alone, without fetching a subfile. Its
// lines are a stable format that Kelvane reads:
//
//   Maps in the receiver:
//   Map ID    Subfiles  Bytes     Name
//   22000001  4         345678    Test Town
//   63240001  5         1234567   Alps North
//   Total: 2 maps, 1580245 bytes of 24117248
//   TYP files: 0000TOWN.TYP 1234 bytes
//
// the marker line, the header, one row per map, sorted by map ID, and the
// total; " of N" (the receiver's map memory) is left out when the receiver
// gave no memory figures. The TYP files' line follows only when the
// receiver holds any: each name and its bytes, ", " between them.
//
// Kelvane reads the listing from the marker line on. No text of the
// receiver's can make that line: each is shown with its line breaks
// replaced (shownText), behind a prefix of the program's own, so none ever
// begins a line.

// The listing's first line.
extern const char* const listingMarker;

// One map record ("L") of a product list.
struct ProductListMap {
    int32_t mapNumber = 0;  // the number of the map's subfile names
    uint32_t mapId = 0;     // the map ID of its TRE
    std::string name;       // its description, as the receiver holds it
};

// The map records of a product list, in order. Records it cannot read end
// the reading: what came before them stands.
std::vector<ProductListMap> readProductList(const std::vector<uint8_t>& bytes);

// A file of the receiver's directory and the size it lists.
struct DirectoryFile {
    std::string name;  // 12345678.TRE
    uint32_t size = 0;
};

struct ListedMap {
    uint32_t mapId = 0;
    std::string baseName;  // the eight characters of its subfile names
    size_t subfiles = 0;
    uint64_t bytes = 0;
    std::string name;  // "" when the product list does not name it
};

// One map per base name of the directory that has a TRE, with every subfile
// of that base name (the product list's own aside; a name listed twice
// counted once), sorted by map ID. The
// map ID is the product list's for the map whose number the base name
// gives, else that number itself.
std::vector<ListedMap> listMaps(const std::vector<DirectoryFile>& files, const std::vector<ProductListMap>& products);

// The TYP files of the directory, in its order, each once.
std::vector<DirectoryFile> typFiles(const std::vector<DirectoryFile>& files);

// The listing's lines: the marker, the header, one row per map, the total,
// and the TYP files' line when `typs` has any.
std::vector<std::string> listingLines(const std::vector<ListedMap>& maps, std::optional<uint32_t> memoryBytes,
                                      const std::vector<DirectoryFile>& typs = {});

// A map ID as the listing shows it: eight digits, leading zeros kept.
std::string mapIdText(uint32_t mapId);

// A receiver's name made safe for one line of the listing: shownText (bytes
// read as Latin-1 and written as UTF-8, control characters as '?'), without
// blanks at either end.
std::string listedName(const std::string& bytes);
