#include "trevask/trevask20/trevask20_flow.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "trevask/core/exit_codes.h"
#include "trevask/jobs/job_outcome.h"
#include "trevask/jobs/job_runner.h"
#include "trevask/jobs/map_download.h"
#include "trevask/jobs/map_listing.h"
#include "trevask/jobs/map_rebuild.h"
#include "trevask/jobs/map_uploader.h"
#include "trevask/jobs/port_access.h"
#include "trevask/link/usb_receiver_opener.h"
#include "trevask/trevask20/command_line.h"
#include "trevask/trevask20/receiver_report.h"

const char* const trevask20Banner = "trevask20 version 17 (Trevask's second uploader), trevask@example.org";

const char* const trevask20Usage[] = {
    "trevask20 [-tPORT] [options] map_file1 map_file2..",
    "",
    "-tPORT        the port: COM1..COM9, a device path, or USB (a Garmin USB",
    "              receiver); without -t USB receivers, then every serial port",
    "              are tried",
    "-sSPEED       link speed: 115200,57600,38400,19200,9600 (default: 115200",
    "              when the receiver offers it)",
    "-l            write GMAPSUPP.IMG in the current folder instead of sending",
    "-o PATH       with -l: write the image to PATH instead (its folder must",
    "              exist); an old file there is replaced only by a whole image",
    "-m NAME       map set name visible in the receiver (also -mNAME)",
    "-i            test the connection: describe the receiver and its memory",
    "-e            erase the receiver's map memory",
    "-d            list the maps in the receiver: ID, subfiles, bytes, name",
    "-g            download the receiver's maps and rebuild IMG files of them;",
    "              its other files (a TYP file) are kept as they were",
    "-o FOLDER     with -g: the folder the maps go to (default: the current one)",
    "-w            with -g: a rebuilt map replaces a file of its name; without",
    "              -w it goes beside it as 12345678-1.IMG",
    "-bSIZE        block size of the image, 512 to 65536 (default: automatic)",
    "-v            trace every packet",
    "-x            no product list",
    "",
    "Map files are IMG tiles; a .typ file gives the maps its custom styles.",
    "Exit codes are trevask's; 2 also means a command line it cannot read.",
    "-d prints a marker line, a header line, one row per map, a total line",
    "and, when the receiver holds any, a line of its TYP files:",
    "  Maps in the receiver:",
    "  Map ID    Subfiles  Bytes     Name",
    "  63240001  5         1234567   Alps North",
    "  Total: 1 map, 1234567 bytes of 24117248",
    "  TYP files: 0000ALPS.TYP 4321 bytes",
    nullptr,
};

namespace {

struct NoUsb final : UsbBus {
    bool available() const override { return false; }
    std::vector<UsbDeviceAddress> receivers() override { return {}; }
    std::unique_ptr<UsbDevice> open(const UsbDeviceAddress&, UsbStatus& status) override
    {
        status = UsbStatus::NotFound;
        return nullptr;
    }
};

UploaderSettings settingsFrom(const Trevask20CommandLine& cl)
{
    UploaderSettings settings = uploaderSettingsFrom(cl);
    settings.acceptTypFiles = true;
    if (cl.outputPath && cl.fileMode)
        settings.outputFileName = *cl.outputPath;
    return settings;
}

// What stands in the way of an image at `path` that the system would only
// report as a failed create, said before any map is read; "" when nothing.
std::string outputPathProblem(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(path, error))
        return "-o names a folder, not the image file: " + path;
    // A device or a pipe would be renamed over, not written to.
    if (fs::exists(path, error) && !fs::is_regular_file(path, error))
        return "-o names something that is not a file: " + path;
    const fs::path folder = fs::path(path).parent_path();
    if (folder.empty())
        return {};
    if (!fs::exists(folder, error))
        return "No such folder for the image: " + folder.string();
    if (!fs::is_directory(folder, error))
        return "Not a folder: " + folder.string();
    return {};
}

// What stands in the way of -g writing into `folder`, said before the port
// is touched; "" when nothing.
std::string mapFolderProblem(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::exists(folder, error))
        return "No such folder for the maps: " + folder;
    if (!fs::is_directory(folder, error))
        return "-o names a file, not the folder for the maps: " + folder;
    return {};
}

// -d: the product list and the directory, then the listing (map_listing.h).
// Nothing is written but a work folder in the system's temporary folder,
// removed when the job ends.
int listReceiverMaps(ReceiverLink& link, int32_t speed)
{
    Console& console = link.console();
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
        temporary = std::filesystem::current_path();
    const DownloadFolder work(temporary, console);
    MapDownload download(link, work.path());
    // A receiver without a map set refuses its product list and its
    // directory: it holds no maps, which is a listing, not a failure.
    if (!download.fetchProductList(speed, true))
        return exitCodeOf(DownloadOutcome::NoProductList);
    const bool noMapSet = download.productListRefused();
    const std::vector<ProductListMap> products = readProductList(download.productList());
    // The names come first: the directory, 512 bytes for each subfile,
    // takes far longer on the wire. Indented, so no row is taken for them.
    console.line("Product list: " + std::to_string(products.size()) + (products.size() == 1 ? " map" : " maps"));
    for (const ProductListMap& map : products)
        console.line("  " + mapIdText(map.mapId) + "  " + listedName(map.name));
    const DownloadOutcome outcome = download.fetchDirectory(speed, noMapSet);
    if (outcome != DownloadOutcome::Done)
        return exitCodeOf(outcome);
    std::vector<DirectoryFile> files;
    for (const std::string& name : download.directoryNames())
        files.push_back({name, download.directorySize(name)});
    const DeviceReport& report = link.report();
    const std::optional<uint32_t> memory =
        report.memoryRegion != DeviceReport::regionUnknown ? std::optional<uint32_t>(report.availableMemory) : std::nullopt;
    const std::vector<ListedMap> maps = listMaps(files, products);
    // Rows without names are never left unexplained.
    if (!maps.empty() && products.empty())
        console.line(noMapSet ? "The receiver refused its product list: its maps are listed without names"
                              : "The receiver's product list names none of its maps: they are listed without names");
    for (const std::string& line : listingLines(maps, memory, typFiles(files)))
        console.line(line);
    return exitOk;
}

// The Garmin USB receivers libusb finds, named when there are several; the
// first is the one taken.
std::vector<UsbDeviceAddress> usbReceivers(Trevask20Environment& env)
{
    if (env.usb == nullptr || !env.usb->available())
        return {};
    const std::vector<UsbDeviceAddress> found = env.usb->receivers();
    if (found.size() > 1) {
        std::string names;
        for (const UsbDeviceAddress& address : found)
            names += (names.empty() ? "" : ", ") + describeUsbReceiver(address);
        env.console.line("Garmin USB receivers: " + names + "; taking the first");
    }
    return found;
}

// The port to open, or "" after saying why there is none.
std::string choosePort(const Trevask20CommandLine& cl, Trevask20Environment& env)
{
    Console& console = env.console;
    if (cl.port && namesUsbPort(*cl.port)) {
        // libusb first; the kernel driver's tty only where libusb finds none.
        if (const std::vector<UsbDeviceAddress> found = usbReceivers(env); !found.empty())
            return usbPortName(found.front());
        const std::vector<std::string> usb = env.ports.garminUsbPorts();
        if (usb.empty()) {
            if (env.usb != nullptr && env.usb->available())
                console.line("No Garmin USB receiver found: is it connected and turned on?");
            else
                console.line("No Garmin USB receiver found: is the garmin_gps module loaded?");
            return {};
        }
        console.line("Garmin USB receiver on " + usb.front());
        return usb.front();
    }
    if (cl.port)
        return *cl.port;

    if (const std::vector<UsbDeviceAddress> found = usbReceivers(env); !found.empty())
        return usbPortName(found.front());

    const std::vector<std::string> candidates = env.ports.serialPorts();
    if (candidates.empty()) {
        console.line("No serial ports found on this machine");
        return {};
    }
    console.line("Looking for a receiver on " + std::to_string(candidates.size()) + " serial port" +
                 (candidates.size() == 1 ? "" : "s"));
    const std::string found = findAnsweringPort(candidates, env.opener, env.clock, env.probeSeconds,
                                                [&console](const std::string& port) { console.line("  " + port); });
    if (found.empty())
        console.line("No receiver answered on any serial port");
    else
        console.line("Receiver answered on " + found);
    return found;
}

// Why a USB receiver could not be opened, after "Could not open port USB".
void printUsbOpenHint(Console& console, const UsbOrSerialTransportOpener& opener, const std::string& port)
{
    const UsbStatus status = opener.lastStatus();
    std::string device = "the Garmin USB receiver";
    int bus = 0;
    int number = 0;
    if (std::sscanf(port.c_str(), "USB:%d:%d", &bus, &number) == 2) {
        char node[40];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, number);
        device = describeUsbReceiver({bus, number}) + " (" + node + ")";
    }
    if (status == UsbStatus::Access)
        console.line("No permission to open " + device +
                     ": install the udev rule for Garmin USB receivers (the Debian package does; see the "
                     "README, \"Garmin USB receivers\"), then plug the receiver in again");
    else if (status == UsbStatus::Busy)
        console.line(device + " is in use by another program");
    else if (status == UsbStatus::Timeout)
        console.line(device + " did not start a session");
}

// 115200 when the receiver offers it: the fastest speed every receiver of the
// family handles; otherwise the one it proposes.
int32_t defaultSpeed(const DeviceReport& report, int32_t proposed)
{
    const auto& offered = report.offeredSpeeds;
    if (std::find(offered.begin(), offered.end(), 115200u) != offered.end())
        return 115200;
    return proposed;
}

int runJob(const Trevask20CommandLine& cl, MapUploader& uploader, Trevask20Environment& env,
           UsbOrSerialTransportOpener& opener)
{
    Console& console = env.console;
    if (cl.fileMode) {
        if (cl.outputPath) {
            if (const std::string problem = outputPathProblem(*cl.outputPath); !problem.empty()) {
                console.line(problem);
                return exitJobFailed;
            }
        }
        return exitCodeOf(uploader.uploadMapSet(cl.mapSetName, 9600));
    }

    if (cl.download && cl.outputPath) {
        if (const std::string problem = mapFolderProblem(*cl.outputPath); !problem.empty()) {
            console.line(problem);
            return exitJobFailed;
        }
    }

    const std::string port = choosePort(cl, env);
    if (port.empty())
        return exitNoDevice;
    const bool usb = isUsbPortName(port);
    if (!uploader.openPort(port)) {
        console.line("Could not open port " + (usb ? std::string("USB") : port) +
                     " - check if GPS is connected and turned on");
        if (usb)
            printUsbOpenHint(console, opener, port);
        else
            printPortPermissionHint(console, uploader.lastOpenError(), env.opener, port);
        return exitNoDevice;
    }
    if (usb && !cl.port)
        console.line("Receiver answered on " + describeUsbReceiver(opener.openedAddress()));
    if (usb && cl.requestedSpeed != 0)
        console.line("Note: -s has no effect on USB, which has no line speed");
    if (cl.testConnection)
        return reportReceiver(uploader, usb ? std::string("USB") : port, console,
                              usb ? std::optional<uint32_t>(opener.unitId()) : std::nullopt)
                   ? exitOk
                   : exitNoDevice;
    if (cl.erase) {
        const EraseOutcome outcome = uploader.eraseReceiver();
        uploader.closePort();
        return exitCodeOf(outcome);
    }
    if (!uploader.identifyDevice()) {
        console.line("Failure to communicate with GPS");
        return exitNoDevice;
    }
    // USB has no line speed to negotiate.
    int32_t speed = 9600;
    if (!usb) {
        const int32_t proposed = uploader.queryLinkSpeed();
        speed = cl.requestedSpeed != 0 ? cl.requestedSpeed : defaultSpeed(uploader.deviceReport(), proposed);
    }
    int code = exitOk;
    if (cl.listMaps)
        code = listReceiverMaps(uploader.link(), speed);
    else if (cl.download)
        code = exitCodeOf(downloadAndRebuild(uploader.link(), speed, cl.outputPath.value_or(""), cl.replaceFiles));
    else
        code = exitCodeOf(uploader.uploadMapSet(cl.mapSetName, speed));
    uploader.closePort();
    return code;
}

}  // namespace

int runTrevask20(const std::vector<std::string>& args, Trevask20Environment& env)
{
    Console& console = env.console;
    console.line(trevask20Banner);
    const Trevask20CommandLine cl = parseTrevask20CommandLine(args);
    if (cl.noArguments || cl.help) {
        for (const char* const* line = trevask20Usage; *line != nullptr; ++line)
            console.line(*line);
        return exitOk;
    }
    if (cl.version) {
        console.line(std::string("trevask20 ") + TREVASK_VERSION);
        return exitOk;
    }
    if (!cl.error.empty()) {
        console.line(cl.error);
        console.line("trevask20 --help lists the options");
        return exitJobFailed;
    }

    // Without a USB bus (tests of the serial path, the Windows build) the
    // opener finds no USB receiver and hands every name to the serial ports.
    static NoUsb noUsb;
    SerialTransportOpener serialPorts(env.opener, console, env.clock);
    UsbOrSerialTransportOpener opener(env.usb != nullptr ? *env.usb : noUsb, serialPorts, console, env.clock);
    MapUploader uploader({console, env.clock, nullptr, &opener}, settingsFrom(cl));
    return runGuarded(uploader.link(), [&] { return runJob(cl, uploader, env, opener); });
}
