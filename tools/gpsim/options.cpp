#include "options.h"

#include <charconv>
#include <cstdint>
#include <utility>

const char* const gpsimUsage =
    "usage: gpsim [options]\n"
    "Opens a pseudo-terminal, prints its path for the host on one line, and answers\n"
    "as a Garmin receiver until terminated.\n"
    "  --description TEXT    product description\n"
    "  --product-id N        product number (default 411)\n"
    "  --software-version N  software version times 100 (default 360)\n"
    "  --no-capabilities     send no protocol capabilities\n"
    "  --no-map-support      capabilities without the map entry A900\n"
    "  --region N            map memory region (default 10)\n"
    "  --max-maps N          maximum number of maps (default 255)\n"
    "  --memory BYTES        available map memory (default 25165824)\n"
    "  --speeds A,B,...      offered speeds, proposed one first\n"
    "  --no-speeds           leave the speed query unanswered\n"
    "  --text TEXT           device text sent after the product data\n"
    "  --strict-size         refuse frames whose size byte miscounts their data\n"
    "  --nak N               refuse the Nth packet from the host\n"
    "  --corrupt N           send the Nth frame with a bad checksum\n"
    "  --noise N[:COUNT]     COUNT noise bytes (default 5) before the Nth frame sent\n"
    "  --overlong N          an over-long frame before the Nth frame sent\n"
    "  --silent              never answer\n"
    "  --silent-after N      fall silent after answering N packets\n"
    "  --log FILE            log every packet and event to FILE\n"
    "  --no-pacing           write bytes at once instead of at the line speed\n";

namespace {

template <typename T>
bool number(const std::string& text, T& value)
{
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    if (!std::in_range<T>(v))
        return false;
    value = static_cast<T>(v);
    return true;
}

bool speedList(const std::string& text, std::vector<uint32_t>& speeds)
{
    speeds.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint32_t speed = 0;
        if (!number(item, speed))
            return false;
        speeds.push_back(speed);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !speeds.empty() && speeds.size() <= 10;
}

}  // namespace

bool parseOptions(const std::vector<std::string>& args, GpsimOptions& options, std::string& error)
{
    ReceiverConfig& r = options.receiver;
    FaultPlan& f = options.faults;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        const auto numeric = [&](auto& out) {
            std::string text;
            if (!value(text))
                return false;
            if (!number(text, out)) {
                error = arg + ": not a number in range: " + text;
                return false;
            }
            return true;
        };
        bool ok = true;
        if (arg == "--description") {
            ok = value(r.description);
        } else if (arg == "--product-id") {
            ok = numeric(r.productId);
        } else if (arg == "--software-version") {
            ok = numeric(r.softwareVersion);
        } else if (arg == "--no-capabilities") {
            r.sendCapabilities = false;
        } else if (arg == "--no-map-support") {
            r.mapSupport = false;
        } else if (arg == "--region") {
            ok = numeric(r.memoryRegion);
        } else if (arg == "--max-maps") {
            ok = numeric(r.maxMaps);
        } else if (arg == "--memory") {
            ok = numeric(r.availableMemory);
        } else if (arg == "--speeds") {
            std::string text;
            ok = value(text);
            if (ok && !speedList(text, r.offeredSpeeds)) {
                error = "--speeds: a comma-separated list of one to ten speeds: " + text;
                ok = false;
            }
        } else if (arg == "--strict-size") {
            r.strictSize = true;
        } else if (arg == "--no-speeds") {
            r.answerSpeedQuery = false;
        } else if (arg == "--text") {
            ok = value(r.deviceText);
        } else if (arg == "--nak") {
            ok = numeric(f.nakPacket);
        } else if (arg == "--corrupt") {
            ok = numeric(f.corruptFrame);
        } else if (arg == "--noise") {
            std::string text;
            ok = value(text);
            if (ok) {
                const size_t colon = text.find(':');
                ok = number(text.substr(0, colon), f.noiseBeforeFrame) &&
                     (colon == std::string::npos || number(text.substr(colon + 1), f.noiseBytes));
                if (!ok)
                    error = "--noise: N or N:COUNT: " + text;
            }
        } else if (arg == "--overlong") {
            ok = numeric(f.overlongBeforeFrame);
        } else if (arg == "--silent") {
            f.silent = true;
        } else if (arg == "--silent-after") {
            ok = numeric(f.silentAfter);
        } else if (arg == "--log") {
            ok = value(options.logPath);
        } else if (arg == "--no-pacing") {
            options.pacing = false;
        } else {
            error = "unknown option: " + arg;
            ok = false;
        }
        if (!ok)
            return false;
    }
    // Both texts travel in one packet each, whose size byte counts at most
    // 255 data bytes.
    if (r.description.size() > maxDescriptionChars) {
        error = "--description: at most " + std::to_string(maxDescriptionChars) + " characters";
        return false;
    }
    if (r.deviceText.size() > maxDeviceTextChars) {
        error = "--text: at most " + std::to_string(maxDeviceTextChars) + " characters";
        return false;
    }
    return true;
}
