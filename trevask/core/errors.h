#pragma once

#include <stdexcept>
#include <string>

// A link or file error that ends the job. The main flow turns it into exit
// code 2 and prints nothing for it: whatever had to be said was printed by the
// code that raised it.
class TrevaskError : public std::runtime_error {
public:
    explicit TrevaskError(const std::string& message) : std::runtime_error(message) {}
};

// A packet that the port did not take whole. Ends the run with exit code 8.
class ShortWriteError : public std::runtime_error {
public:
    ShortWriteError() : std::runtime_error("Wrong number of bytes written!") {}
};
