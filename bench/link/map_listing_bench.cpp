// How soon `trevask20 -d` names the maps of a receiver holding 50, and how
// close its listing comes to the wire's ceiling: trevask20 runs in-process
// against gpsim's receiver model on a simulated line at 115200, on the
// virtual clock, whose time is the line's (every byte crosses at ten bits).
// The connection is the start of the run (the port is given, so it opens at
// once); the names are in when the product list's lines are printed, the
// listing when its total line is. The ceiling counts every file packet of
// the product list and the directory and the host's acknowledgement of it,
// ten bits a byte, DLE stuffing included; the rest of a run is the
// identification, the speed switches and the requests.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "tools/gpsim/flash_memory.h"
#include "trevask/image/testing/image_test_util.h"
#include "trevask/link/testing/simulated_line.h"
#include "trevask/trevask20/trevask20_flow.h"

namespace {

namespace fs = std::filesystem;

constexpr int maps = 50;
constexpr double lineSpeed = 115200;
constexpr double namesTargetSeconds = 2;
constexpr size_t bytesPerPacket = 254;
// The host's acknowledgement of a data packet: DLE, 06, 02, 5A, 00, checksum, DLE, ETX.
constexpr size_t ackFrameBytes = 8;

// Each line as it is printed, with the virtual time it was printed at.
class TimedLines : public std::streambuf {
public:
    explicit TimedLines(VirtualClock& clock) : clock_(clock) {}
    struct Line {
        uint64_t ms;
        std::string text;
    };
    const std::vector<Line>& lines() const { return lines_; }
    // The time of the first line that starts with `prefix`; -1 when none.
    double secondsOf(const std::string& prefix) const
    {
        for (const Line& line : lines_)
            if (line.text.rfind(prefix, 0) == 0)
                return static_cast<double>(line.ms) / 1000;
        return -1;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (c == '\n') {
            lines_.push_back({clock_.nowMs, pending_});
            pending_.clear();
        } else if (c != traits_type::eof()) {
            pending_ += static_cast<char>(c);
        }
        return c;
    }

private:
    VirtualClock& clock_;
    std::vector<Line> lines_;
    std::string pending_;
};

struct NoPortSearch : PortCandidates {
    std::vector<std::string> serialPorts() override { return {}; }
    std::vector<std::string> garminUsbPorts() override { return {}; }
};

// Wire bytes of a file sent in packets of 254, each framed (DLE, id, size,
// sequence number and data with every DLE doubled, checksum, DLE, ETX) and
// acknowledged by the host.
size_t wireBytesOf(const Bytes& file)
{
    size_t wire = 0;
    for (size_t at = 0; at < file.size(); at += bytesPerPacket) {
        const size_t n = std::min(bytesPerPacket, file.size() - at);
        size_t frame = 7 + n;  // DLE, id, size, sequence, the data, checksum, DLE, ETX
        for (size_t i = at; i < at + n; ++i)
            frame += file[i] == 0x10 ? 1 : 0;
        wire += frame + ackFrameBytes;
    }
    return wire;
}

}  // namespace

int main()
{
    // 50 routable maps of five subfiles, as an upload leaves them.
    ScratchDir tiles;
    std::vector<std::string> args{"-l", "-m", "Fifty Maps"};
    for (int m = 0; m < maps; ++m) {
        const std::string name = std::to_string(71000000 + m);
        FixtureContainer tile = routableTile(name, 71000000u + static_cast<uint32_t>(m));
        tile.description1 = "Valley " + std::to_string(m + 1);
        writeFile(tiles.path() / (name + ".img"), buildContainer(tile));
        args.push_back(tiles.file(name + ".img"));
    }
    NoPortSearch ports;
    {
        const fs::path previous = fs::current_path();
        fs::current_path(tiles.path());
        std::ostringstream out;
        Console console(out);
        VirtualClock clock;
        SimulatedLine unused(clock);
        Trevask20Environment env{console, clock, ports, unused.opener()};
        const int code = runTrevask20(args, env);
        fs::current_path(previous);
        if (code != 0) {
            std::fprintf(stderr, "trevask20 -l failed (%d):\n%s\n", code, out.str().c_str());
            return 2;
        }
    }
    const Bytes image = readFile(tiles.path() / "GMAPSUPP.IMG");

    VirtualClock clock;
    SimulatedLine line(clock);
    if (!line.receiver().flash().restore(image, {{0, static_cast<uint32_t>(image.size())}})) {
        std::fprintf(stderr, "the image does not fit the receiver\n");
        return 2;
    }
    const auto productList = readImageFile(line.receiver().flash(), "MAPSUNLO.MPS");
    const auto directory = readImageFile(line.receiver().flash(), "");
    if (!productList || !directory) {
        std::fprintf(stderr, "no product list or directory in the image\n");
        return 2;
    }

    TimedLines timed(clock);
    std::ostream stream(&timed);
    Console console(stream);
    Trevask20Environment env{console, clock, ports, line.opener()};
    const uint64_t startMs = clock.nowMs;
    const int code = runTrevask20({"-tCOM1", "-d"}, env);
    size_t rows = 0;
    for (const TimedLines::Line& l : timed.lines())
        rows += l.text.size() > 8 && l.text[0] == '7' && l.text[8] == ' ' ? 1 : 0;
    if (code != 0 || rows != maps) {
        std::fprintf(stderr, "trevask20 -d ended with %d and %zu rows:\n", code, rows);
        for (const TimedLines::Line& l : timed.lines())
            std::fprintf(stderr, "%s\n", l.text.c_str());
        return 2;
    }
    const double start = static_cast<double>(startMs) / 1000;
    const double names = timed.secondsOf("Product list:") - start;
    const double listed = timed.secondsOf("Total:") - start;
    const double namesCeiling = static_cast<double>(wireBytesOf(*productList)) * 10 / lineSpeed;
    const double listingCeiling = namesCeiling + static_cast<double>(wireBytesOf(*directory)) * 10 / lineSpeed;

    std::printf("receiver with %d maps         : product list %zu bytes, directory %zu bytes\n", maps,
                productList->size(), directory->size());
    std::printf("names, from the connection   : %.2f s (wire ceiling of the product list %.2f s; target within "
                "%.0f s): %s\n",
                names, namesCeiling, namesTargetSeconds,
                names <= namesTargetSeconds ? "within target" : "ABOVE TARGET");
    std::printf("listing, from the connection : %.2f s (wire ceiling of the product list and directory %.2f s)\n",
                listed, listingCeiling);
    std::printf("share of the ceiling         : %.3f; the rest, %.2f s, is the identification, the speed switches "
                "and the requests\n",
                listingCeiling / listed, listed - listingCeiling);
    return 0;
}
