// Outside text as it is shown: nothing in it can move the cursor, clear the
// screen, ring the bell, start a line or reach a terminal as an 8-bit
// control.
#include <gtest/gtest.h>

#include "trevask/core/shown_text.h"

namespace {

struct Case {
    const char* what;
    std::string in;
    TextBytes bytes;
    LineBreaks breaks;
    std::string shown;
};

TEST(ShownText, ReplacesEveryControlAndKeepsTheRest)
{
    const TextBytes latin1 = TextBytes::Latin1;
    const TextBytes utf8 = TextBytes::Utf8;
    const LineBreaks one = LineBreaks::Replaced;
    const LineBreaks kept = LineBreaks::Kept;
    const Case cases[] = {
        {"plain text", "eTrex Legend Software Version 3.60", latin1, one, "eTrex Legend Software Version 3.60"},
        {"window title", "\x1b]0;owned\x07GPS", latin1, one, "?]0;owned?GPS"},
        {"clear screen and colour", "\x1b[2J\x1b[31mred", latin1, one, "?[2J?[31mred"},
        {"bell", "ding\x07", latin1, one, "ding?"},
        {"line breaks", "a\r\nb\nc\rd", latin1, one, "a??b?c?d"},
        {"forged listing", "x\nMaps in the receiver:\nMap ID    Subfiles  Bytes     Name\nTotal: 0 maps, 0 bytes",
         latin1, one, "x?Maps in the receiver:?Map ID    Subfiles  Bytes     Name?Total: 0 maps, 0 bytes"},
        {"NUL, TAB, DEL", std::string("a\0b\tc\x7f", 6), latin1, one, "a?b?c?"},
        {"C1 controls as bytes (CSI, NEL, OSC)",
         "\x9b"
         "2J\x85\x9d",
         latin1, one, "?2J??"},
        {"every C1 byte", std::string("\x80\x8f\x90\x9f"), latin1, one, "????"},
        {"Latin-1 letters become UTF-8", "Caf\xe9 \xa0\xff", latin1, one, "Caf\xc3\xa9 \xc2\xa0\xc3\xbf"},
        {"UTF-8 letters pass", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x97\xba", utf8, one,
         "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x97\xba"},
        {"C1 controls in UTF-8",
         "\xc2\x9b"
         "2J\xc2\x85",
         utf8, one, "?2J?"},
        {"Unicode line separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         utf8, one, "a?b?"},
        {"broken UTF-8", "\xc3(\xe2\x82\xff\xc0\xaf\xed\xa0\x80", utf8, one, "?(????????"},
        {"UTF-8 cut at the end", "ok\xe2\x82", utf8, one, "ok??"},
        {"a program's lines kept", "line 1\r\n\r 42%\x1b[K\n", utf8, kept, "line 1\r\n\r 42%?[K\n"},
        {"Latin-1 lines kept", "a\nb\x07", latin1, kept, "a\nb?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownText(c.in, c.bytes, c.breaks), c.shown) << c.what;
}

// Whatever the bytes, nothing shown is a control: each of the 256 bytes alone
// and after each lead byte of UTF-8.
TEST(ShownText, NoByteComesOutAsAControl)
{
    // Valid UTF-8 throughout, and not one code point a control.
    const auto controlFree = [](const std::string& s) {
        for (size_t i = 0; i < s.size();) {
            const auto b = static_cast<unsigned char>(s[i]);
            const size_t length = b < 0x80             ? 1
                                  : (b & 0xE0) == 0xC0 ? 2
                                  : (b & 0xF0) == 0xE0 ? 3
                                  : (b & 0xF8) == 0xF0 ? 4
                                                       : 0;
            if (length == 0 || i + length > s.size())
                return false;
            char32_t c = static_cast<char32_t>(length == 1 ? b : b & (0x7F >> length));
            for (size_t k = 1; k < length; ++k) {
                const auto more = static_cast<unsigned char>(s[i + k]);
                if ((more & 0xC0) != 0x80)
                    return false;
                c = (c << 6) | static_cast<char32_t>(more & 0x3F);
            }
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                return false;
            i += length;
        }
        return true;
    };
    for (int lead = 0; lead < 256; ++lead)
        for (int next = 0; next < 256; ++next) {
            const std::string two{static_cast<char>(lead), static_cast<char>(next)};
            EXPECT_TRUE(controlFree(shownText(two))) << lead << " " << next;
            EXPECT_TRUE(controlFree(shownText(two, TextBytes::Utf8))) << lead << " " << next;
        }
}

}  // namespace
