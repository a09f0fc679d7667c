#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A running gpsim: started with the given options, its port path read from
// the first line it prints; stopped when this goes.
class GpsimProcess {
public:
    explicit GpsimProcess(std::vector<std::string> options);
    ~GpsimProcess();
    GpsimProcess(const GpsimProcess&) = delete;
    GpsimProcess& operator=(const GpsimProcess&) = delete;

    const std::string& port() const { return port_; }
    // Asks gpsim to end as a terminal would (SIGTERM) and waits for it; gives
    // its exit code, or -1 when it did not exit normally.
    int stop();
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
std::string readText(const std::string& path);
// Occurrences of `needle` in `text`.
size_t countOf(const std::string& text, const std::string& needle);
