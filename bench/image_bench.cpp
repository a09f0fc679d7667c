// Builds a map set of well over 100 MB from many tiles and measures, side by
// side in one run, `trevask -l` against a plain `cat` of the same input bytes
// into one file, and the peak memory of trevask for the full set and for half
// of it (the peak must not grow with the set).
//
// Usage: image_bench TREVASK_BINARY [TILES]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "trevask/image/testing/image_test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr int runs = 3;

struct Best {
    double seconds = 1e9;
    long maxRssKb = 0;
};

Best bestOf(const std::vector<std::string>& argv, const std::string& dir)
{
    Best best;
    for (int i = 0; i < runs; ++i) {
        const ProcessResult r = runProcess(argv, dir);
        if (r.exitCode != 0) {
            std::fprintf(stderr, "%s failed (%d):\n%s\n", argv[0].c_str(), r.exitCode, r.output.c_str());
            std::exit(1);
        }
        best.seconds = std::min(best.seconds, r.seconds);
        best.maxRssKb = std::max(best.maxRssKb, r.maxRssKb);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREVASK_BINARY [TILES]\n", argv[0]);
        return 2;
    }
    const std::string trevask = fs::absolute(argv[1]).string();
    const int tiles = argc > 2 ? std::max(2, std::atoi(argv[2])) : 60;

    ScratchDir dir;
    std::vector<std::string> names;
    uintmax_t inputBytes = 0;
    for (int t = 0; t < tiles; ++t) {
        FixtureContainer f;
        char name[16];
        std::snprintf(name, sizeof name, "%08d", 70000000 + t);
        f.mapName = name;
        f.blockSize = 2048;
        f.xorByte = t % 2 == 0 ? 0 : 0x96;  // half of them scrambled, as real tiles often are
        f.subfiles = {{"TRE", treSubfile(150'000, 0xBC, 70000000u + static_cast<uint32_t>(t)), ""},
                      {"RGN", patternBytes(1'300'000, static_cast<uint8_t>(t)), ""},
                      {"LBL", patternBytes(450'000, static_cast<uint8_t>(t + 1)), ""},
                      {"NET", patternBytes(160'000, static_cast<uint8_t>(t + 2)), ""}};
        const std::string file = std::string(name) + ".img";
        writeFile(dir.path() / file, buildContainer(f));
        inputBytes += fs::file_size(dir.path() / file);
        names.push_back(file);
    }

    auto trevaskArgs = [&](size_t count) {
        std::vector<std::string> args = {trevask, "-l", "-b2048"};
        args.insert(args.end(), names.begin(), names.begin() + static_cast<long>(count));
        return args;
    };
    std::string catCommand = "exec cat";
    for (const std::string& n : names)
        catCommand += " " + n;
    catCommand += " > concatenated.bin";
    const std::vector<std::string> catArgs = {"/bin/sh", "-c", catCommand};

    bestOf(catArgs, dir.path().string());  // warm the page cache for both
    const Best copy = bestOf(catArgs, dir.path().string());
    const Best full = bestOf(trevaskArgs(names.size()), dir.path().string());
    const uintmax_t imageBytes = fs::file_size(dir.path() / "GMAPSUPP.IMG");
    const Best half = bestOf(trevaskArgs(names.size() / 2), dir.path().string());

    std::printf("tiles                      : %d\n", tiles);
    std::printf("input bytes                : %ju (%.1f MB)\n", inputBytes, static_cast<double>(inputBytes) / 1e6);
    std::printf("image bytes                : %ju (%.1f MB)\n", imageBytes, static_cast<double>(imageBytes) / 1e6);
    std::printf("cat, best of %d             : %.3f s\n", runs, copy.seconds);
    std::printf("trevask -l, best of %d      : %.3f s\n", runs, full.seconds);
    std::printf("time ratio trevask / cat   : %.2f (target at most 1.50)\n", full.seconds / copy.seconds);
    std::printf("peak memory, full set      : %ld KiB\n", full.maxRssKb);
    std::printf("peak memory, half the set  : %ld KiB\n", half.maxRssKb);
    std::printf("peak memory ratio full/half: %.2f (target about 1.00)\n",
                static_cast<double>(full.maxRssKb) / static_cast<double>(std::max(1L, half.maxRssKb)));
    return 0;
}
