#include "trevask/core/shown_text.h"

namespace {

constexpr char replacement = '?';

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point of the UTF-8 sequence at `at`, and its length in `length`;
// nothing (length 1) when the bytes there are no whole, shortest sequence of
// a Unicode scalar value.
bool decodeUtf8(std::string_view text, size_t at, char32_t& c, size_t& length)
{
    length = 1;
    const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
    const char32_t first = byte(at);
    if (first < 0x80) {
        c = first;
        return true;
    }
    size_t more = 0;
    char32_t least = 0;
    if ((first & 0xE0u) == 0xC0u) {
        more = 1;
        c = first & 0x1Fu;
        least = 0x80;
    } else if ((first & 0xF0u) == 0xE0u) {
        more = 2;
        c = first & 0x0Fu;
        least = 0x800;
    } else if ((first & 0xF8u) == 0xF0u) {
        more = 3;
        c = first & 0x07u;
        least = 0x10000;
    } else {
        return false;
    }
    if (text.size() - at <= more)
        return false;
    for (size_t i = 1; i <= more; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return false;
        c = (c << 6) | (byte(at + i) & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    length = more + 1;
    return true;
}

}  // namespace

std::string shownText(std::string_view text, TextBytes bytes, LineBreaks breaks)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        size_t length = 1;
        bool whole = true;
        if (bytes == TextBytes::Latin1)
            c = static_cast<unsigned char>(text[at]);
        else
            whole = decodeUtf8(text, at, c, length);
        at += length;
        if (breaks == LineBreaks::Kept && (c == '\r' || c == '\n'))
            shown += static_cast<char>(c);
        else if (!whole || isControl(c))
            shown += replacement;
        else
            appendUtf8(shown, c);
    }
    return shown;
}
