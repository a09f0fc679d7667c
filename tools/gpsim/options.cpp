/*
 * Turns gpsim's command-line arguments into a GpsimOptions. parseOptions walks the argument vector
 * once, matches each option by exact string, and fills the receiver settings, the fault plan, the
 * line timing and the USB emulation fields. Values come from the next argument and are checked by
 * small helpers: number reads plain decimals in the field's range, byteValue reads packet ids,
 * fileName checks download names and speedList reads the speed list. The first bad argument stops
 * parsing with false and a message in error. Checks that involve several options, and the text
 * lengths, run only after every argument has been read.
 */
#include "tools/gpsim/options.h"

#include <charconv>
#include <cstdint>
#include <utility>

// Every option listed here has a branch of the same spelling in parseOptions. The defaults quoted
// are literal text, so they have to be kept in step by hand.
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
    "  --memory BYTES        available map memory, the flash's size (default 25165824)\n"
    "  --flash FILE          keep the flash in FILE: loaded at start, saved after each\n"
    "                        burn and at exit with FILE.ranges listing the written ranges\n"
    "  --erase-delay MS      time an erase takes before it reports done (default 1500)\n"
    "  --speeds A,B,...      offered speeds, proposed one first\n"
    "  --no-speeds           leave the speed query unanswered\n"
    "  --text TEXT           device text sent after the product data\n"
    "  --strict-size         refuse frames whose size byte miscounts their data\n"
    "  --busy-refuses-files  refuse a file request while a file is still going out,\n"
    "                        instead of starting the download again\n"
    "  --nak N               refuse the Nth packet from the host\n"
    "  --corrupt N           send the Nth frame with a bad checksum\n"
    "  --noise N[:COUNT]     COUNT noise bytes (default 5) before the Nth frame sent\n"
    "  --overlong N          an over-long frame before the Nth frame sent\n"
    "  --silent              never answer\n"
    "  --silent-after N      fall silent after answering N packets\n"
    "  --erase-answer ID     answer an erase with packet ID (0x15 or 21) and keep the flash\n"
    "  --erase-silent        erase, but never report the erase done\n"
    "  --refuse-record N[:TIMES]  refuse TIMES (default 1) map data packets in a row from\n"
    "                        the Nth one received, repeats counted\n"
    "  --refuse-burn         refuse the burn request and stay at the line speed\n"
    "  --refuse-file NAME    refuse the download of NAME (8.3, \"\" the directory); repeatable\n"
    "  --first-of-twice      serve a file the directory lists twice from its first entry\n"
    "                        (without it such a file is refused)\n"
    "  --break-sequence NAME:K  the Kth packet of the download of NAME carries a sequence\n"
    "                        number one too high; an empty NAME is the directory\n"
    "  --log FILE            log every packet and event to FILE\n"
    "Line timing: replies cross the line at its speed, ten bits a byte, and reach the\n"
    "host in pieces of about a millisecond as they cross.\n"
    "  --no-pacing           write bytes at once instead of at the line speed\n"
    "  --turnaround MS[:JITTER]  the receiver's reaction time: each frame of a reply\n"
    "                        starts MS milliseconds after the request's last byte or\n"
    "                        after the frame before it, plus an even spread of up to\n"
    "                        JITTER ms drawn for each frame (default 0)\n"
    "  --latency MS          deliver bytes in bursts as a USB serial adapter with this\n"
    "                        latency timer does (16 is the common default): bytes are held\n"
    "                        until MS after the first one held, or until 62 are held\n"
    "USB: gpsim --usb [options] -- PROGRAM [ARGS...] runs PROGRAM under umockdev with an\n"
    "emulated Garmin USB receiver (091e:0003) answered by this model, and ends with\n"
    "PROGRAM's exit code.\n"
    "  --usb                 emulate a USB receiver instead of opening a pseudo-terminal\n"
    "  --usb-count N         N receivers on the bus (default 1); only the first answers\n"
    "  --usb-unplug-after N  the receiver is unplugged after N transfers\n"
    "  --usb-stall N         the Nth transfer on a bulk endpoint stalls\n"
    "  --usb-no-session      never answer Start Session\n"
    "  --usb-interrupt-silent  never say anything on the interrupt endpoint\n"
    "  --usb-late MS         every packet the receiver sends is ready MS late\n"
    "  --usb-sending WAY     how replies go on the bus, each a way the protocol allows:\n"
    "                        announced (default): one \"data available\" on the interrupt\n"
    "                        pipe, the reply's packets on bulk, a zero-length end;\n"
    "                        announced-each: an announcement before each packet;\n"
    "                        interrupt: every packet on the interrupt pipe;\n"
    "                        exact: download packets of exactly four endpoint packets,\n"
    "                        each with its zero-length end; exact-no-zlp: the same\n"
    "                        without it; split: each packet cut in two transfers\n"
    "  --usb-short ID        the first packet ID sent goes out 2 data bytes short\n"
    "  --usb-stray-before ID  an undocumented packet goes out before the first packet ID\n"
    "  --usb-empty-announcement N  a \"data available\" with nothing behind it before\n"
    "                        each reply from the Nth on\n"
    "  --usb-double-announcement  every announcement said twice\n"
    "  --usb-stale-session   a \"session started\" with another unit id, left from an\n"
    "                        earlier session, waits on the interrupt pipe\n"
    "  --usb-misframe N      the first packet of the Nth reply claims 40 bytes more\n"
    "                        than it carries\n"
    "  --usb-kernel-driver   the garmin_gps kernel driver holds the receiver: the program\n"
    "                        must detach it before claiming, and may attach it again\n";

namespace {

// Reads the whole of text as a base-10 integer, and leaves value untouched on failure. Parsing
// goes through int64_t first, so a value too big or negative for T is caught by std::in_range
// instead of wrapping: for a uint32_t field, "-1" parses as -1 and then fails the range test.
// Empty text, a leading '+', leading spaces and a trailing unit such as "16ms" all fail, because
// from_chars rejects them or stops before the end.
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

// Decimal, or hexadecimal after 0x.
bool byteValue(const std::string& text, int& value)
{
    // The prefix counts only with at least one character after it, so "0x" alone is read as
    // decimal, stops at the x and fails the end test.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    int v = 0;
    const auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
    // Any result outside 0..255 is refused: "0x100" gives 256, and "-1" gives -1 because
    // from_chars takes a minus sign for the signed int. value keeps its old contents on every
    // failure.
    if (ec != std::errc() || end != last || first == last || v < 0 || v > 255)
        return false;
    value = v;
    return true;
}

// The name part of a file name as a download asks for it.
bool fileName(const std::string& text)
{
    // Only the length and the absence of NUL are checked, not the 8.3 form; twelve is the longest
    // 8.3 name (8 + dot + 3). The empty name passes and stands for the directory in --refuse-file
    // and --break-sequence.
    return text.size() <= 12 && text.find('\0') == std::string::npos;
}

// Splits text at every comma and reads each piece as a uint32_t, keeping the order. An empty piece
// fails, so "", "1,,2" and "9600," are refused: after a trailing comma start equals text.size(),
// so the loop runs once more on an empty item. One to ten speeds must result; speeds is cleared
// first and may keep the items read before a failure.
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

// Each option takes its value from the next element. Parsing stops at the first error with error
// set; on success error is left as it was. A repeated option overwrites the earlier value, except
// --refuse-file, which appends. Fields of options not named keep what options already held, so on
// failure options may be partly filled.
bool parseOptions(const std::vector<std::string>& args, GpsimOptions& options, std::string& error)
{
    ReceiverConfig& r = options.receiver;
    FaultPlan& f = options.faults;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The next element is taken as the value even when it starts with "--", and i moves past
        // it so the loop does not read it as an option. arg still names the option in the message
        // because it was bound to args[i] before the increment.
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Generic lambda: the type of the field passed in decides the range number checks, so the
        // same text can pass for one option and fail for another.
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
        // ok carries each branch's result. Every failing branch sets error before ok turns false,
        // and the check after the chain returns at once.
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
        } else if (arg == "--first-of-twice") {
            r.firstOfTwice = true;
        } else if (arg == "--strict-size") {
            r.strictSize = true;
        } else if (arg == "--busy-refuses-files") {
            r.busyRefusesFileRequests = true;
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
                // Without a colon, find gives npos and substr(0, npos) is the whole text. So "3"
                // sets only the frame and leaves the byte count as it was, while "3:9" means frame
                // 3 with 9 bytes. An empty part on either side fails number.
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
        } else if (arg == "--erase-delay") {
            ok = numeric(r.eraseDelayMs);
        } else if (arg == "--erase-answer") {
            std::string text;
            ok = value(text);
            // Decimal or 0x hex, so "0x15" and "21" both give 21.
            if (ok && !byteValue(text, f.eraseAnswerId)) {
                error = "--erase-answer: a packet id from 0 to 255 (0x00 to 0xFF): " + text;
                ok = false;
            }
        } else if (arg == "--erase-silent") {
            f.eraseSilent = true;
        } else if (arg == "--refuse-record") {
            std::string text;
            ok = value(text);
            if (ok) {
                const size_t colon = text.find(':');
                // N must be at least 1, and so must TIMES when given. "5" keeps the existing
                // count, while "0", "5:0", "5:" and ":2" all fail. The && chain stops at the first
                // failing test, so each range test runs only on a number that parsed.
                ok = number(text.substr(0, colon), f.refuseRecord) && f.refuseRecord > 0 &&
                     (colon == std::string::npos ||
                      (number(text.substr(colon + 1), f.refuseRecordTimes) && f.refuseRecordTimes > 0));
                if (!ok)
                    error = "--refuse-record: N or N:TIMES, both from 1: " + text;
            }
        } else if (arg == "--refuse-burn") {
            f.refuseBurn = true;
        } else if (arg == "--refuse-file") {
            std::string name;
            ok = value(name);
            if (ok && !fileName(name)) {
                error = "--refuse-file: a file name of at most 12 characters: " + name;
                ok = false;
            }
            // Names are collected in order with duplicates kept, and an empty name is a valid
            // entry.
            if (ok)
                f.refuseFiles.push_back(name);
        } else if (arg == "--break-sequence") {
            std::string text;
            ok = value(text);
            if (ok) {
                // The last colon splits NAME from K, so a name may itself hold colons. ":2" picks
                // the directory with K 2, and text without a colon fails. The file name is stored
                // only once the whole value has passed.
                const size_t colon = text.rfind(':');
                ok = colon != std::string::npos && fileName(text.substr(0, colon)) &&
                     number(text.substr(colon + 1), f.breakSequencePacket) && f.breakSequencePacket > 0;
                if (ok)
                    f.breakSequenceFile = text.substr(0, colon);
                else
                    error = "--break-sequence: NAME:K with K from 1 (:K for the directory): " + text;
            }
        } else if (arg == "--flash") {
            ok = value(options.flashPath);
            // An empty path is refused because an empty flashPath means the flash lives in memory
            // only.
            if (ok && options.flashPath.empty()) {
                error = "--flash: an empty file name";
                ok = false;
            }
        } else if (arg == "--log") {
            ok = value(options.logPath);
        } else if (arg == "--turnaround") {
            std::string text;
            ok = value(text);
            if (ok) {
                const size_t colon = text.find(':');
                // Both parts are held to maxLineDelayMs (10000), so "10000:10000" passes and
                // "10001" fails. A missing JITTER leaves turnaroundJitterMs as it was, and "20:"
                // or ":5" fail on the empty part.
                ok = number(text.substr(0, colon), options.turnaroundMs) && options.turnaroundMs <= maxLineDelayMs &&
                     (colon == std::string::npos || (number(text.substr(colon + 1), options.turnaroundJitterMs) &&
                                                     options.turnaroundJitterMs <= maxLineDelayMs));
                if (!ok)
                    error = "--turnaround: MS or MS:JITTER, each from 0 to " + std::to_string(maxLineDelayMs) +
                            " milliseconds: " + text;
            }
        } else if (arg == "--latency") {
            // 0 is accepted and means no adapter latency; the upper bound is the same 10000 ms.
            ok = numeric(options.latencyMs);
            if (ok && options.latencyMs > maxLineDelayMs) {
                error = "--latency: at most " + std::to_string(maxLineDelayMs) + " milliseconds";
                ok = false;
            }
        } else if (arg == "--no-pacing") {
            options.pacing = false;
        } else if (arg == "--usb") {
            options.usb = true;
        } else if (arg == "--usb-count") {
            ok = numeric(options.usbCount);
            // The range is checked only after the number has fit the field.
            if (ok && (options.usbCount < 1 || options.usbCount > 8)) {
                error = "--usb-count: from 1 to 8";
                ok = false;
            }
        } else if (arg == "--usb-unplug-after") {
            ok = numeric(options.usbUnplugAfter);
        } else if (arg == "--usb-stall") {
            ok = numeric(options.usbStallTransfer);
        } else if (arg == "--usb-kernel-driver") {
            options.usbKernelDriver = true;
        } else if (arg == "--usb-no-session") {
            options.usbFaults.noSession = true;
        } else if (arg == "--usb-interrupt-silent") {
            options.usbFaults.interruptSilent = true;
        } else if (arg == "--usb-late") {
            ok = numeric(options.usbFaults.replyDelayMs);
            if (ok && options.usbFaults.replyDelayMs > maxLineDelayMs) {
                error = "--usb-late: at most " + std::to_string(maxLineDelayMs) + " milliseconds";
                ok = false;
            }
        } else if (arg == "--usb-sending") {
            std::string text;
            ok = value(text);
            if (ok) {
                // usbSendingNamed gives no value for an unknown name, which leads to the error
                // below.
                if (const std::optional<UsbSending> way = usbSendingNamed(text)) {
                    options.usbSending = *way;
                } else {
                    error =
                        "--usb-sending: announced, announced-each, interrupt, exact, exact-no-zlp or split: " + text;
                    ok = false;
                }
            }
        } else if (arg == "--usb-short" || arg == "--usb-stray-before") {
            std::string text;
            // Both options share one branch. id is bound to the field the option names, and
            // byteValue writes it only when the text is a byte.
            int& id = arg == "--usb-short" ? options.usbFaults.shortPacketId : options.usbFaults.strayBeforeId;
            ok = value(text);
            if (ok && !byteValue(text, id)) {
                error = arg + ": a packet id from 0 to 255 (0x00 to 0xFF): " + text;
                ok = false;
            }
        } else if (arg == "--usb-empty-announcement") {
            ok = numeric(options.usbFaults.emptyAnnouncementFrom);
        } else if (arg == "--usb-double-announcement") {
            options.usbFaults.doubledAnnouncements = true;
        } else if (arg == "--usb-stale-session") {
            options.usbFaults.staleSession = true;
        } else if (arg == "--usb-misframe") {
            ok = numeric(options.usbFaults.misframedReply);
        } else if (arg == "--") {
            // Everything after "--" is the program's argument vector, including arguments that
            // look like gpsim options; parsing ends here. An empty remainder returns at once.
            options.program.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            if (options.program.empty()) {
                error = "--: a program to run follows";
                return false;
            }
            break;
        } else {
            error = "unknown option: " + arg;
            ok = false;
        }
        if (!ok)
            return false;
    }
    // USB mode and a program go together: --usb without "-- PROGRAM" fails, and so does "--
    // PROGRAM" without --usb. Because this runs after the loop, --usb may stand anywhere before
    // "--".
    if (options.usb != !options.program.empty()) {
        error = options.usb ? "--usb: give the program to run after --" : "-- PROGRAM: only with --usb";
        return false;
    }
    // Both texts travel in one packet each, whose size byte counts at most
    // 255 data bytes.
    if (r.description.size() > maxDescriptionChars) {
        error = "--description: at most " + std::to_string(maxDescriptionChars) + " characters";
        return false;
    }
    // The limits work out to 225 description characters and 249 device-text characters. Being
    // checked only after the loop, each applies to the last value given.
    if (r.deviceText.size() > maxDeviceTextChars) {
        error = "--text: at most " + std::to_string(maxDeviceTextChars) + " characters";
        return false;
    }
    return true;
}
