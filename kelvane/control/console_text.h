#pragma once
// What a terminal would show of an uploader's output: a carriage return takes the line
// back to its start, so the percentage line rewrites itself instead of piling up. Also
// reads the latest percentage from that line ("\r 42%", "\r100% - Done."). Every other
// control character (an escape sequence, a bell, a C1 control) is shown as '?' by the one
// function that shows outside text (trevask/core/shown_text.h): neither the output window
// nor a parser of the text ever meets one.

#include <QString>
#include <optional>

class ConsoleText {
public:
    // Adds a piece of output; pieces may split a line, a "\r\n" pair or a number anywhere.
    void append(const QString& piece);
    // The text as a terminal shows it, with "\n" line ends.
    const QString& text() const { return text_; }
    // The last percentage seen, if any.
    std::optional<int> percent() const { return percent_; }

private:
    QString text_;
    bool pendingReturn_ = false;  // a "\r" whose meaning depends on what follows
    QString sinceReturn_;         // the text after the last "\r", for the percentage
    std::optional<int> percent_;
};
