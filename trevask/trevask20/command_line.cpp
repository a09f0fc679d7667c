#include "trevask/trevask20/command_line.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr size_t mapSetNameChars = 40;

// A plain positive decimal number, nothing else; nullopt otherwise.
std::optional<int64_t> wholeNumber(const std::string& text)
{
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    return std::stoll(text);
}

bool isBlockSize(int64_t size)
{
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

}  // namespace

bool namesUsbPort(const std::string& port)
{
    return port.size() == 3 && std::toupper(static_cast<unsigned char>(port[0])) == 'U' &&
           std::toupper(static_cast<unsigned char>(port[1])) == 'S' &&
           std::toupper(static_cast<unsigned char>(port[2])) == 'B';
}

Trevask20CommandLine parseTrevask20CommandLine(const std::vector<std::string>& args)
{
    Trevask20CommandLine cl;
    if (args.empty()) {
        cl.noArguments = true;
        return cl;
    }
    auto fail = [&cl](std::string message) {
        if (cl.error.empty())
            cl.error = std::move(message);
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help") {
            cl.help = true;
        } else if (arg == "--version") {
            cl.version = true;
        } else if (arg.size() < 2 || arg[0] != '-') {
            if (arg.empty())
                fail("An empty argument is no map file");
            else
                cl.inputFiles.push_back(arg);
        } else if (arg[1] == 't') {
            if (arg.size() == 2)
                fail("-t needs the port joined to it: -tCOM1, -t/dev/ttyUSB0 or -tUSB");
            else
                cl.port = arg.substr(2);
        } else if (arg[1] == 's') {
            const auto speed = wholeNumber(arg.substr(2));
            if (!speed || *speed == 0)
                fail("-s needs the speed joined to it, for example -s57600: " + arg);
            else
                cl.requestedSpeed = static_cast<int32_t>(*speed);
        } else if (arg[1] == 'b') {
            const auto size = wholeNumber(arg.substr(2));
            if (!size || !isBlockSize(*size))
                fail("-b takes a block size from 512 to 65536, a power of two: " + arg);
            else
                cl.requestedBlockSize = static_cast<int32_t>(*size);
        } else if (arg[1] == 'm') {
            // Kelvane passes the name as the next argument; -mNAME works too.
            std::string name = arg.substr(2);
            if (name.empty()) {
                if (i + 1 >= args.size()) {
                    fail("-m needs the map set name as the next argument");
                    continue;
                }
                name = args[++i];
            }
            cl.mapSetName = name.substr(0, mapSetNameChars);
        } else if (arg[1] == 'o') {
            // Like -m, the path may be the next argument or joined to -o.
            std::string path = arg.substr(2);
            if (path.empty() && i + 1 < args.size())
                path = args[++i];
            if (path.empty())
                fail("-o needs the image file's path as the next argument");
            else if (cl.outputPath)
                fail("-o is given twice: " + path);
            else
                cl.outputPath = path;
        } else if (arg == "-l") {
            cl.fileMode = true;
        } else if (arg == "-i") {
            cl.testConnection = true;
        } else if (arg == "-e") {
            cl.erase = true;
        } else if (arg == "-d") {
            cl.listMaps = true;
        } else if (arg == "-g") {
            cl.download = true;
        } else if (arg == "-w") {
            cl.replaceFiles = true;
        } else if (arg == "-v") {
            cl.verbose = true;
        } else if (arg == "-x") {
            cl.noProductList = true;
        } else {
            fail("Unknown option: " + arg);
        }
    }
    if (!cl.error.empty() || cl.help || cl.version)
        return cl;
    const bool receiverJob = cl.testConnection || cl.erase || cl.listMaps || cl.download;
    if (cl.testConnection + cl.erase + cl.fileMode + cl.listMaps + cl.download > 1)
        fail("-i, -e, -l, -d and -g each do a job of their own; give one of them");
    else if (!receiverJob && cl.inputFiles.empty())
        fail("No map files given");
    else if (cl.outputPath && !cl.fileMode && !cl.download)
        fail("-o names the image file that -l writes; give -l with it");
    else if (cl.replaceFiles && !cl.download)
        fail("-w lets -g replace files of the maps' names; give -g with it");
    else if (receiverJob && !cl.inputFiles.empty())
        fail(std::string(cl.erase ? "-e" : cl.testConnection ? "-i" : cl.listMaps ? "-d" : "-g") +
             " takes no map files: " + cl.inputFiles.front());
    return cl;
}
