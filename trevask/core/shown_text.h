#pragma once

#include <string>
#include <string_view>

// Text from outside the program (what a receiver says of itself, its map and
// file names, the text it sends during a job, another program's output) made
// safe to show: it is never obeyed by the terminal, the window or the parser
// that reads it. Every control character becomes '?': C0 (line breaks, BEL,
// ESC and so every escape sequence), DEL and C1 (0x80 to 0x9F, the 8-bit
// controls that some terminals obey). Unicode's own line and paragraph
// separators count as line breaks. The rest is written as UTF-8.
//
// Everything of the kind goes through this one function before it is shown.

// How the outside bytes are to be read.
enum class TextBytes {
    // One character a byte, as receivers store their texts (0xE9 is 'é').
    Latin1,
    // UTF-8 (a program's output as Kelvane decodes it): a byte that is no part
    // of a whole, shortest UTF-8 sequence is shown as '?'.
    Utf8,
};

enum class LineBreaks {
    Replaced,  // "\r" and "\n" become '?' too: the text stays on its one line
    Kept,      // "\r" and "\n" pass: a program's output, line by line
};

std::string shownText(std::string_view text, TextBytes bytes = TextBytes::Latin1,
                      LineBreaks breaks = LineBreaks::Replaced);
