#pragma once

// Runs a built program as a child process, the way a user or Kelvane would.

#include <chrono>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;   // -1 when the child did not exit normally
    std::string output;  // standard output and standard error, merged
    double seconds = 0;  // wall time from start to exit
    long maxRssKb = 0;   // the child's peak resident memory
};

// Runs argv[0] with the given arguments (never through a shell) in
// `workingDirectory`, feeding `input` to its standard input. A child still
// running after `timeout` is killed, and its exit code is then -1.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workingDirectory,
                         const std::string& input = "", std::chrono::seconds timeout = std::chrono::seconds(120));
