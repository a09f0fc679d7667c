#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Runs a program with an argument vector (never a shell), stdin from
// /dev/null, stdout and stderr into a file; kills it when it overruns.
struct ProgramResult {
    int exitCode = -1;  // -1: killed or did not exit normally
    std::string output;
    std::chrono::milliseconds elapsed{0};
};
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                         const std::string& workDir = "");

// A running gpsim: started with the given options, its port path read from
// the first line it prints; stopped when this goes.
class GpsimProcess {
public:
    explicit GpsimProcess(std::vector<std::string> options);
    ~GpsimProcess();
    GpsimProcess(const GpsimProcess&) = delete;
    GpsimProcess& operator=(const GpsimProcess&) = delete;

    const std::string& port() const { return port_; }
    // The packet log written so far.
    std::string log() const;
    std::string logPath() const { return logPath_; }

private:
    pid_t pid_ = -1;
    int stdoutPipe_ = -1;
    std::string port_;
    std::string logPath_;
};

// A fresh empty directory under the test's temporary directory.
std::string makeTempDir();
std::string readFile(const std::string& path);
// Occurrences of `needle` in `text`.
size_t countOf(const std::string& text, const std::string& needle);
