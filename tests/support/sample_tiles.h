#pragma once
// The three sample tiles mkgmap compiles for the tests (the `tiles` fixture),
// in the folder each test target is given as TREVASK_TILES.

#include <filesystem>
#include <string>
#include <vector>

inline const std::vector<std::string>& sampleTileNames()
{
    static const std::vector<std::string> names = {"63240001.img", "63240002.img", "63240003.img"};
    return names;
}

inline std::filesystem::path sampleTileFolder()
{
    return TREVASK_TILES;
}

inline std::vector<std::string> sampleTilePaths()
{
    std::vector<std::string> paths;
    for (const std::string& name : sampleTileNames())
        paths.push_back((sampleTileFolder() / name).string());
    return paths;
}
