#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <vector>

// For a fault loop: while it lives, every entry of the file-call table is
// counted, and call number `failAt` (from 1; 0 fails none) fails with
// `error` as the system would: a failing write or copy still moves the first
// half of its bytes, as a disk that fills up does, and a failing close still
// closes. The entries in use before go on serving every other call.
class FileFaults {
public:
    FileFaults(int failAt, std::errc error);
    ~FileFaults();
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    // The calls made so far, by entry name, in order.
    const std::vector<std::string>& calls() const { return calls_; }
    // The entry that failed, or empty when the run made fewer calls.
    std::string failedCall() const;

    // Counts one call of `name`; true when it is the one to fail.
    bool failsNow(const char* name);
    std::error_code error() const { return std::make_error_code(error_); }

private:
    struct Guards;
    int failAt_;
    std::errc error_;
    std::vector<std::string> calls_;
    std::unique_ptr<Guards> guards_;
};
