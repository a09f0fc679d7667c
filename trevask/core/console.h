#pragma once

#include <ostream>
#include <string_view>

// All console output of a run goes through here so the flush rules live in one
// place: a reader on a pipe sees each message line the moment it is printed.
class Console {
public:
    explicit Console(std::ostream& out) : out_(out) {}

    // One message: text, line end, flush.
    void line(std::string_view text);
    // A line that is written but not flushed at once (the link error lines).
    void lineUnflushed(std::string_view text);
    // A progress dot: no line end, flushed.
    void dot();
    // Text without line end, flushed (the upload percentage).
    void partial(std::string_view text);

private:
    std::ostream& out_;
};
