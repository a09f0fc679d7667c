#include "trevask/main/main_flow.h"

#include "trevask/jobs/job_outcome.h"
#include "trevask/jobs/job_runner.h"
#include "trevask/jobs/map_download.h"
#include "trevask/jobs/map_rebuild.h"
#include "trevask/jobs/map_uploader.h"
#include "trevask/jobs/port_access.h"
#include "trevask/main/command_line.h"

const char* const bannerLine = "GPS Trevask & Keldrin version 17, trevask@example.org";

const char* const usageLines[] = {
    "trevasks [COMport] [options] map_file1 map_file2..",
    "",
    "Commands & Options:",
    "-e            erase maps from GPS - useful in case of jammed GPS",
    "              switch GPS to testmode if it refuse to work and use this command",
    "-g            download maps from GPS",
    "-l            prepare IMG file for iQue (no COMport option!)",
    "-mMAPSETNAME  map set name visible in GPS",
    "-sSPEED       upload speed: 115200,57600,38400,19200,9600",
    "",
    "Preparing IMG file for iQue (ready to copy to the SD/MM card) : ",
    "  trevask -l 01000034.IMG 01000035.IMG ",
    "",
    "Downloading maps from GPS ",
    "  trevask COM1 -g",
    nullptr,
};

const char* const helpLines[] = {
    "",
    "Options the lines above leave out:",
    "-bSIZE        block size of the image: 512, 1024 or 2048 (default: automatic)",
    "-p            wait for the Enter key at the end of a run that succeeded",
    "-v            trace every packet sent and every acknowledgement received",
    "-w            -g: a rebuilt map replaces a file of its name in the folder",
    "              (without -w it goes beside it as 12345678-1.IMG)",
    "-x            leave the product list out of the map set",
    "--help        this text",
    "--version     the program's version",
    "",
    "COMport: COM1 is /dev/ttyS0, COM2 is /dev/ttyS1 and so on; any other name is",
    "the path of the device: /dev/ttyUSB0, /dev/ttyACM0, a pseudo-terminal.",
    "",
    "Exit codes: 0 done; 1 no port or no answer; 2 link or file error; 3 no",
    "product list or directory to download; 4 the receiver refused the map set;",
    "5 the erase failed; 6 the receiver did not store the map set; 7 a download",
    "left maps out or without routing; 8 a packet could not be written whole;",
    "128+N ended by signal N. More in man trevask.",
    nullptr,
};

namespace {

void printLines(Console& console, const char* const* lines)
{
    for (const char* const* line = lines; *line != nullptr; ++line)
        console.line(*line);
}

int runJob(const CommandLine& cl, MapUploader& uploader, SerialDeviceOpener& opener)
{
    Console& console = uploader.console();
    if (!uploader.openPort(cl.portName)) {
        console.line("Could not open port - check if GPS is connected and turned on");
        printPortPermissionHint(console, uploader.lastOpenError(), opener, cl.portName);
        return exitNoDevice;
    }
    if (cl.erase)
        return exitCodeOf(uploader.eraseReceiver());
    if (!uploader.identifyDevice()) {
        console.line("Failure to communicate with GPS");
        return exitNoDevice;
    }
    const int32_t speed = cl.requestedSpeed != 0 ? cl.requestedSpeed : uploader.queryLinkSpeed();
    if (cl.download)
        return exitCodeOf(downloadAndRebuild(uploader.link(), speed, "", cl.replaceFiles));
    return exitCodeOf(uploader.uploadMapSet(cl.mapSetName, speed));
}

}  // namespace

int runTrevask(const std::vector<std::string>& args, TrevaskEnvironment& env)
{
    Console& console = env.console;
    console.line(bannerLine);

    const CommandLine cl = parseCommandLine(args);
    MapUploader uploader({console, env.clock, env.portOpener}, uploaderSettingsFrom(cl));

    if (cl.noArguments || cl.help) {
        printLines(console, usageLines);
        if (cl.help)
            printLines(console, helpLines);
        return exitOk;
    }
    if (cl.version) {
        console.line(std::string("trevask ") + TREVASK_VERSION);
        return exitOk;
    }

    SerialDeviceOpener& opener = env.portOpener ? *env.portOpener : systemSerialDevices();
    const int code = runGuarded(uploader.link(), [&] { return runJob(cl, uploader, opener); });
    if (code != exitOk)
        return code;
    uploader.closePort();
    if (cl.pause) {
        console.line("");
        console.line("press ENTER to finish");
        env.input.get();
    }
    return exitOk;
}
