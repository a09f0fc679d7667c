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
    out_ << '.';
}

void Console::partial(std::string_view text)
{
    out_ << text;
    out_.flush();
}
