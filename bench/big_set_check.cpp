// A map set of about 300 MB, written by trevask20 -l from real routable mkgmap
// tiles, read back by mkgmap: mkgmap takes the image as its input and writes
// its own gmapsupp from it, which must hold every subfile of ours with the
// same bytes, each the subfile of its source tile. Too slow for each CI run
// (mkgmap alone takes a minute or more), so scripts/bench runs it.
//
// Usage: big_set_check TREVASK20_BINARY [CACHE_DIR]
// Prints its figures; exits 1 when a subfile is missing or differs.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/street_grid.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr int copies = 26;  // of a tile of about 11.5 MB

// name.TYPE -> bytes of every subfile but the header and the product lists.
std::map<std::string, Bytes> subfilesOf(const fs::path& image)
{
    std::map<std::string, Bytes> result;
    for (ImageEntry& e : readImageDirectory(readFile(image)))
        if (e.type != "   " && e.type != "MPS")
            result[e.name + "." + e.type] = std::move(e.data);
    return result;
}

ProcessResult mustRun(const std::vector<std::string>& argv, const fs::path& dir)
{
    const ProcessResult r = runProcess(argv, dir.string(), "", std::chrono::seconds(1200));
    if (r.exitCode != 0) {
        std::fprintf(stderr, "%s failed (%d):\n%s\n", argv[0].c_str(), r.exitCode, r.output.c_str());
        std::exit(1);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREVASK20_BINARY [CACHE_DIR]\n", argv[0]);
        return 2;
    }
    const std::string trevask20 = fs::absolute(argv[1]).string();
    ScratchDir dir;
    const fs::path cache = argc > 2 ? fs::absolute(argv[2]) : dir.path() / "cache";
    const Bytes tile = readFile(streetGridTile(cache, MKGMAP_PATH));

    const fs::path sources = dir.path() / "sources";
    fs::create_directories(sources);
    std::vector<std::string> args = {trevask20, "-l"};
    std::map<std::string, Bytes> expected;  // every subfile of every source
    for (uint32_t t = 0; t < copies; ++t) {
        const uint32_t mapId = 72000001 + t;
        const fs::path file = sources / (std::to_string(mapId) + ".img");
        writeFile(file, copyUnderMapId(tile, mapId));
        for (auto& [name, bytes] : subfilesOf(file))
            expected[name] = std::move(bytes);
        args.push_back(file.string());
    }

    const fs::path ours = dir.path() / "ours";
    fs::create_directories(ours);
    const ProcessResult written = mustRun(args, ours);
    const Bytes header = readFile(ours / "GMAPSUPP.IMG");
    const uintmax_t imageBytes = fs::file_size(ours / "GMAPSUPP.IMG");
    const size_t blockSize = size_t{1} << (header.at(0x61) + header.at(0x62));

    const fs::path readBack = dir.path() / "read-back";
    fs::create_directories(readBack);
    const ProcessResult reread = mustRun({MKGMAP_PATH, "--gmapsupp", (ours / "GMAPSUPP.IMG").string()}, readBack);

    const auto inOurs = subfilesOf(ours / "GMAPSUPP.IMG");
    const auto inMkgmaps = subfilesOf(readBack / "gmapsupp.img");
    size_t same = 0;
    std::vector<std::string> faults;
    for (const auto& [name, bytes] : expected) {
        const auto o = inOurs.find(name);
        const auto m = inMkgmaps.find(name);
        if (o == inOurs.end() || o->second != bytes)
            faults.push_back(name + ": not as in its source in trevask20's image");
        else if (m == inMkgmaps.end())
            faults.push_back(name + ": not read back by mkgmap");
        else if (m->second != bytes)
            faults.push_back(name + ": read back by mkgmap with other bytes");
        else
            ++same;
    }
    if (inOurs.size() != expected.size())
        faults.push_back("trevask20's image holds " + std::to_string(inOurs.size()) + " subfiles, the sources " +
                         std::to_string(expected.size()));

    std::printf("maps                          : %d copies of an mkgmap --route street grid\n", copies);
    std::printf("image bytes                   : %ju (%.1f MB), blocks of %zu bytes\n", imageBytes,
                static_cast<double>(imageBytes) / 1048576.0, blockSize);
    std::printf("trevask20 -l                  : %.2f s\n", written.seconds);
    std::printf("mkgmap reading it back        : %.2f s\n", reread.seconds);
    std::printf("subfiles read back identical  : %zu of %zu\n", same, expected.size());
    for (const std::string& f : faults)
        std::printf("FAULT: %s\n", f.c_str());
    std::printf("result                        : %s\n", faults.empty() ? "every subfile read back" : "FAILED");
    return faults.empty() ? 0 : 1;
}
