#pragma once

#include <array>
#include <cstdint>
#include <string>

// Where one subfile of a map lies in its source file and in the image.
struct SubfileSlot {
    int32_t firstBlock = -1;       // in the source's blocks; -1: not found
    int32_t outputFirstBlock = 0;  // in the image's blocks, set while writing
    uint32_t size = 0;             // bytes; 0: the map has no such subfile
};

// The subfile kinds a map is made of.
enum class SubfileKind { Rgn, Tre, Srt, Mdr, Lbl, Net, Nod, Typ };

// One map, as read from one input file.
struct LoadedMap {
    std::string lblPath, rgnPath, trePath, netPath, nodPath, mdrPath, srtPath, typPath;
    // The input file's name as messages give it (the paths above are where
    // the bytes are read from).
    std::string shownAs;
    std::string description;
    std::string name;  // up to 8 characters
    int32_t mapNumber = 0;
    bool patchMapId = false;
    uint32_t mapId = 0;
    int32_t productCode = 18;
    std::string mapSetName;
    int32_t blockSize = 0;
    int32_t headerAreaSize = 0;
    SubfileSlot mdr, srt, lbl, rgn, tre, net, nod;
    // A TYP file carried as its own subfile; a map of its own with nothing else.
    SubfileSlot typ;
    uint8_t xorByte = 0;

    SubfileSlot& slot(SubfileKind kind);
    const SubfileSlot& slot(SubfileKind kind) const;
    const std::string& path(SubfileKind kind) const;
    std::string& path(SubfileKind kind);
};

// Three-letter type of a subfile kind as it stands in directory entries.
const char* subfileType(SubfileKind kind);

// The order subfiles take in the image's directory and data area.
inline constexpr std::array<SubfileKind, 7> layoutOrder = {SubfileKind::Rgn, SubfileKind::Tre, SubfileKind::Srt,
                                                           SubfileKind::Mdr, SubfileKind::Lbl, SubfileKind::Net,
                                                           SubfileKind::Nod};
// The order in which subfile data is copied; the addresses alone fix where it lands.
inline constexpr std::array<SubfileKind, 7> copyOrder = {SubfileKind::Rgn, SubfileKind::Tre, SubfileKind::Lbl,
                                                         SubfileKind::Net, SubfileKind::Nod, SubfileKind::Srt,
                                                         SubfileKind::Mdr};
// What the image holds of a map: the kinds of a map file, then a TYP file's,
// which only a map read from a TYP file has.
inline constexpr std::array<SubfileKind, 8> imageLayoutOrder = {SubfileKind::Rgn, SubfileKind::Tre, SubfileKind::Srt,
                                                                SubfileKind::Mdr, SubfileKind::Lbl, SubfileKind::Net,
                                                                SubfileKind::Nod, SubfileKind::Typ};
inline constexpr std::array<SubfileKind, 8> imageCopyOrder = {SubfileKind::Rgn, SubfileKind::Tre, SubfileKind::Lbl,
                                                              SubfileKind::Net, SubfileKind::Nod, SubfileKind::Srt,
                                                              SubfileKind::Mdr, SubfileKind::Typ};
