#include "trevask/core/console.h"

void Console::line(std::string_view text)
{
    out_ << text << '\n';
    out_.flush();
}

void Console::lineUnflushed(std::string_view text)
{
    out_ << text << '\n';
}

void Console::dot()
{
    // A reader on a pipe (Kelvane) sees each dot as it comes, not the whole
    // row when the job ends.
    out_ << '.';
    out_.flush();
}

void Console::partial(std::string_view text)
{
    out_ << text;
    out_.flush();
}
