#include "trevask/main/command_line.h"

#include <algorithm>
#include <limits>

namespace {

constexpr size_t mapFileChars = 255;
constexpr size_t mapSetNameChars = 40;
constexpr size_t numberChars = 25;

std::string_view valueOf(std::string_view option, size_t maxChars)
{
    return option.substr(2, maxChars);
}

}  // namespace

int32_t leadingDecimal(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), limit);
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min(value, limit - 1));
}

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine cl;
    if (args.empty()) {
        cl.noArguments = true;
        return cl;
    }
    for (const std::string& arg : args) {
        if (arg == "--help") {
            cl.help = true;
            continue;
        }
        if (arg == "--version") {
            cl.version = true;
            continue;
        }
        if (arg.empty() || arg[0] != '-') {
            // The first plain argument before -l names the port; the rest are maps.
            // An empty argument is taken as a port name that is still empty.
            if (cl.portName.empty() && !cl.fileMode)
                cl.portName = arg;
            else
                cl.inputFiles.push_back(arg.substr(0, mapFileChars));
            continue;
        }
        if (arg.size() < 2)
            continue;
        // Only the second character chooses the option; letters are not combined.
        switch (arg[1]) {
        case 'e':
            cl.erase = true;
            break;
        case 'g':
            cl.download = true;
            break;
        case 'l':
            cl.fileMode = true;
            break;
        case 'm':
            cl.mapSetName = std::string(valueOf(arg, mapSetNameChars));
            break;
        case 's':
            cl.requestedSpeed = leadingDecimal(valueOf(arg, numberChars));
            break;
        case 'b': {
            const int32_t size = leadingDecimal(valueOf(arg, numberChars));
            cl.requestedBlockSize = (size == 512 || size == 1024 || size == 2048) ? size : 0;
            break;
        }
        case 'p':
            cl.pause = true;
            break;
        case 'v':
            cl.verbose = true;
            break;
        case 'x':
            cl.noProductList = true;
            break;
        case 'w':
            cl.replaceFiles = true;
            break;
        default:
            break;
        }
    }
    return cl;
}
