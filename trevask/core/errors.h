#pragma once

#include <stdexcept>
#include <string>

// Marks a TrevaskError whose reason the raising code has printed already.
struct AlreadyShown {};
inline constexpr AlreadyShown alreadyShown{};

// A link or file error that ends the job; the main flow turns it into exit
// code 2. Code that prints the reason itself before raising says so
// (alreadyShown); for any other the job runner prints the message, so no
// failure ends without a line that says why.
class TrevaskError : public std::runtime_error {
public:
    explicit TrevaskError(const std::string& message) : std::runtime_error(message) {}
    TrevaskError(const std::string& message, AlreadyShown) : std::runtime_error(message), shown_(true) {}

    bool shown() const { return shown_; }

private:
    bool shown_ = false;
};

// The receiver went away during the job (a USB receiver unplugged). Nothing
// more can be asked of it; the job runner prints the message.
class ReceiverDisconnectedError : public TrevaskError {
public:
    ReceiverDisconnectedError() : TrevaskError("The receiver was disconnected") {}
};

// A packet that the port did not take whole. Ends the run with exit code 8;
// the link prints "Wrong number of bytes written!" before raising it.
class ShortWriteError : public std::runtime_error {
public:
    ShortWriteError() : std::runtime_error("Wrong number of bytes written!") {}
};
