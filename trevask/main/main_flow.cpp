#include "trevask/main/main_flow.h"

#include "trevask/core/errors.h"
#include "trevask/main/command_line.h"
#include "trevask/main/map_uploader.h"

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

namespace {

void printUsage(Console& console)
{
    for (const char* const* line = usageLines; *line != nullptr; ++line)
        console.line(*line);
}

// The job itself, run under the error guard: a raised error ends the run with
// exit code 2 and nothing more is printed for it.
int runJob(const CommandLine& cl, MapUploader& uploader, TrevaskEnvironment& env)
{
    Console& console = env.console;
    if (cl.erase) {
        console.line("Erasing map memory");
        if (uploader.eraseMapMemory() == 0)
            console.line("Map memory cleared.");
        // finishErase arrives with the erase job.
        return exitOk;
    }
    if (!uploader.identifyDevice()) {
        console.line("Failure to communicate with GPS");
        return exitNoDevice;
    }
    try {
        const int32_t speed = cl.requestedSpeed != 0 ? cl.requestedSpeed : uploader.queryLinkSpeed();
        if (cl.download) {
            console.line("Downloading maps from a receiver is not available in this version");
            return exitJobFailed;
        }
        uploader.uploadMapSet(cl.mapSetName, speed);
    } catch (const TrevaskError&) {
        return exitJobFailed;
    }
    return exitOk;
}

}  // namespace

int runTrevask(const std::vector<std::string>& args, TrevaskEnvironment& env)
{
    Console& console = env.console;
    console.line(bannerLine);

    const CommandLine cl = parseCommandLine(args);
    MapUploader uploader({console, env.clock, env.portOpener}, cl.fileMode ? OutputMode::File : OutputMode::Device);

    if (cl.noArguments || cl.help) {
        printUsage(console);
        return exitOk;
    }
    if (cl.version) {
        console.line("trevask 17");
        return exitOk;
    }

    uploader.verbose = cl.verbose;
    uploader.noProductList = cl.noProductList;
    uploader.requestedBlockSize = cl.requestedBlockSize;
    uploader.inputFiles = cl.inputFiles;

    try {
        if (!uploader.openPort(cl.portName)) {
            console.line("Could not open port - check if GPS is connected and turned on");
            return exitNoDevice;
        }
        const int code = runJob(cl, uploader, env);
        if (code != exitOk)
            return code;
    } catch (const ShortWriteError&) {
        // The link printed the message before it gave up.
        return exitShortWrite;
    } catch (const TrevaskError&) {
        return exitJobFailed;
    }

    uploader.closePort();
    if (cl.pause) {
        console.line("");
        console.line("press ENTER to finish");
        env.input.get();
    }
    return exitOk;
}
