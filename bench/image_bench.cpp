// Measures, side by side in one run, `trevask -l` against a plain `cat` of the
// same input bytes into one file and against that cat made as durable as
// trevask makes its image (flushed, renamed over, folder flushed), and
// trevask's peak memory for a whole set and for half of it (the peak must not
// grow with the set). Two sets of about 120 MB each:
//  - synthetic tiles built byte by byte, half of them XOR-scrambled;
//  - real tiles: one large routable tile compiled by mkgmap --route from a
//    generated street grid, copied under different map IDs.
//
// Usage: image_bench TREVASK_BINARY [CACHE_DIR]
// The mkgmap tile (about 40 s to compile) is kept in CACHE_DIR when given.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/street_grid.h"
#include "tests/support/process_runner.h"
#include "trevask/image/testing/image_test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr int runs = 9;

struct Best {
    double seconds = 1e9;
    long maxRssKb = 0;
};

std::string self;  // this program: each run is measured from a small process of its own

// `image_bench --measure PROGRAM ARGS...` runs PROGRAM as its child and prints
// the child's wall time and peak memory. A program started straight from the
// benchmark would report the benchmark's peak instead: the memory high-water
// mark of the process that starts a program stays with it across exec.
int measureChild(char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("measured %.6f %ld\n", seconds, usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

ProcessResult mustRun(const std::vector<std::string>& argv, const std::string& dir)
{
    const ProcessResult r = runProcess(argv, dir, "", std::chrono::seconds(600));
    if (r.exitCode != 0) {
        std::fprintf(stderr, "%s failed (%d):\n%s\n", argv[0].c_str(), r.exitCode, r.output.c_str());
        std::exit(1);
    }
    return r;
}

void measureInto(Best& best, std::vector<std::string> argv, const std::string& dir)
{
    argv.insert(argv.begin(), {self, "--measure"});
    const ProcessResult r = mustRun(argv, dir);
    double seconds = 0;
    long kib = 0;
    const size_t at = r.output.rfind("measured ");
    if (at == std::string::npos || std::sscanf(r.output.c_str() + at, "measured %lf %ld", &seconds, &kib) != 2) {
        std::fprintf(stderr, "no measurement from %s\n", argv[2].c_str());
        std::exit(1);
    }
    best.seconds = std::min(best.seconds, seconds);
    best.maxRssKb = std::max(best.maxRssKb, kib);
}

struct Figures {
    std::string title;
    size_t files = 0;
    uintmax_t inputBytes = 0;
    uintmax_t imageBytes = 0;
    Best catNew, trevaskNew, catReplacing, trevaskReplacing, catRenamed, catFlushedNew, catFlushed, half;
};

Figures measure(const std::string& title, const std::string& trevask, const fs::path& dir,
                const std::vector<std::string>& names)
{
    Figures f{title, names.size(), 0, 0, {}, {}, {}, {}, {}, {}, {}, {}};
    for (const std::string& n : names)
        f.inputBytes += fs::file_size(dir / n);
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
    // The way trevask replaces its image: a new file renamed over the old one.
    const std::vector<std::string> catRenameArgs = {
        "/bin/sh", "-c", catCommand.substr(5) + ".new && exec mv concatenated.bin.new concatenated.bin"};
    // What trevask does to put its image on a card: the new file flushed to
    // the storage, renamed over the old one, and the folder flushed (sync
    // FILE is fsync, sync of a folder fsyncs the folder).
    const std::vector<std::string> catFlushedArgs = {
        "/bin/sh", "-c",
        catCommand.substr(5) + ".new && sync concatenated.bin.new && mv concatenated.bin.new concatenated.bin && " +
            "exec sync ."};
    const std::string d = dir.string();

    mustRun(catArgs, d);  // warms the page cache
    // Every run starts from the same settled state: earlier writes are on disk
    // and freed blocks are returned (sync, outside the timing), and the two
    // programs alternate so they share whatever else the machine is doing.
    // First each writes a new file; then each replaces its previous output,
    // which adds the file system's freeing of the old file. trevask renames
    // a new image over the old one, so cat followed by mv is measured too.
    auto settled = [&](Best& best, const std::vector<std::string>& argv) {
        ::sync();
        measureInto(best, argv, d);
    };
    for (int i = 0; i < runs; ++i) {
        fs::remove(dir / "concatenated.bin");
        fs::remove(dir / "GMAPSUPP.IMG");
        settled(f.catNew, catArgs);
        settled(f.trevaskNew, trevaskArgs(names.size()));
        fs::remove(dir / "concatenated.bin");
        settled(f.catFlushedNew, catFlushedArgs);
    }
    for (int i = 0; i < runs; ++i) {
        settled(f.catReplacing, catArgs);
        settled(f.trevaskReplacing, trevaskArgs(names.size()));
        settled(f.catRenamed, catRenameArgs);
        settled(f.catFlushed, catFlushedArgs);
    }
    f.imageBytes = fs::file_size(dir / "GMAPSUPP.IMG");
    for (int i = 0; i < runs; ++i)
        measureInto(f.half, trevaskArgs(names.size() / 2), d);
    return f;
}

void print(const Figures& f)
{
    std::printf("-- %s\n", f.title.c_str());
    std::printf("files                           : %zu\n", f.files);
    std::printf("input bytes                     : %ju (%.1f MB)\n", f.inputBytes,
                static_cast<double>(f.inputBytes) / 1048576.0);
    std::printf("image bytes                     : %ju (%.1f MB)\n", f.imageBytes,
                static_cast<double>(f.imageBytes) / 1048576.0);
    std::printf("new file:  cat, best of %d       : %.3f s\n", runs, f.catNew.seconds);
    std::printf("new file:  trevask -l, best of %d: %.3f s\n", runs, f.trevaskNew.seconds);
    std::printf("new file:  ratio trevask / cat  : %.2f (trevask also flushes)\n",
                f.trevaskNew.seconds / f.catNew.seconds);
    std::printf("new file:  cat, flushed, renamed: %.3f s (ratio trevask / that %.2f, target at most 1.00)\n",
                f.catFlushedNew.seconds, f.trevaskNew.seconds / f.catFlushedNew.seconds);
    std::printf("replacing: cat, best of %d       : %.3f s\n", runs, f.catReplacing.seconds);
    std::printf("replacing: trevask -l, best of %d: %.3f s\n", runs, f.trevaskReplacing.seconds);
    std::printf("replacing: ratio trevask / cat  : %.2f (trevask also flushes)\n",
                f.trevaskReplacing.seconds / f.catReplacing.seconds);
    std::printf("replacing: cat, then mv over    : %.3f s (ratio trevask / that %.2f)\n", f.catRenamed.seconds,
                f.trevaskReplacing.seconds / f.catRenamed.seconds);
    std::printf("replacing: cat, flushed, mv over: %.3f s (ratio trevask / that %.2f, target at most 1.00)\n",
                f.catFlushed.seconds, f.trevaskReplacing.seconds / f.catFlushed.seconds);
    const long full = std::max(f.trevaskNew.maxRssKb, f.trevaskReplacing.maxRssKb);
    std::printf("peak memory, full set           : %ld KiB\n", full);
    std::printf("peak memory, half the set       : %ld KiB\n", f.half.maxRssKb);
    std::printf("peak memory ratio full/half     : %.2f (target about 1.00)\n",
                static_cast<double>(full) / static_cast<double>(std::max(1L, f.half.maxRssKb)));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREVASK_BINARY [CACHE_DIR]\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "--measure") == 0)
        return argc > 2 ? measureChild(argv + 2) : 2;
    self = fs::canonical("/proc/self/exe").string();
    const std::string trevask = fs::absolute(argv[1]).string();

    {
        ScratchDir dir;
        std::vector<std::string> names;
        for (int t = 0; t < 60; ++t) {
            FixtureContainer f;
            char name[16];
            std::snprintf(name, sizeof name, "%08d", 70000000 + t);
            f.mapName = name;
            f.blockSize = 2048;
            f.xorByte = t % 2 == 0 ? 0 : 0x96;  // half of them scrambled, as some tiles are
            f.subfiles = {{"TRE", treSubfile(150'000, 0xBC, 70000000u + static_cast<uint32_t>(t)), ""},
                          {"RGN", patternBytes(1'300'000, static_cast<uint8_t>(t)), ""},
                          {"LBL", patternBytes(450'000, static_cast<uint8_t>(t + 1)), ""},
                          {"NET", patternBytes(160'000, static_cast<uint8_t>(t + 2)), ""}};
            const std::string file = std::string(name) + ".img";
            writeFile(dir.path() / file, buildContainer(f));
            names.push_back(file);
        }
        print(measure("synthetic tiles, half of them scrambled", trevask, dir.path(), names));
    }
    std::printf("\n");
    {
        ScratchDir dir;
        const fs::path cache = argc > 2 ? fs::absolute(argv[2]) : dir.path() / "cache";
        const Bytes tile = readFile(streetGridTile(cache, MKGMAP_PATH));
        std::vector<std::string> names;
        for (uint32_t t = 0; t < 11; ++t) {
            const uint32_t mapId = 71000001 + t;
            const std::string file = std::to_string(mapId) + ".img";
            writeFile(dir.path() / file, copyUnderMapId(tile, mapId));
            names.push_back(file);
        }
        print(measure("real tiles: an mkgmap --route street grid of 303601 nodes, 11 copies", trevask, dir.path(),
                      names));
    }
    return 0;
}
