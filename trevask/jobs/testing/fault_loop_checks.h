#pragma once

// What the fault loops (every frame of the serial line, every USB transfer,
// failed in turn) accept of a run that did not end 0, of the flash and of a
// map it left, and the clock they run on: shared so both loops hold every
// job to the same rule.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tools/gpsim/flash_memory.h"
#include "trevask/core/exit_codes.h"
#include "trevask/core/testing/virtual_clock.h"
#include "trevask/image/testing/image_test_util.h"

// The clock of every run of a loop: the image carries the date, the same
// for -l and for every upload.
inline VirtualClock datedClock()
{
    VirtualClock clock;
    clock.local.tm_year = 126;
    clock.local.tm_mday = 16;
    return clock;
}

// The flash holds the image: each byte as -l wrote it, but for the zeros
// between subfiles that are never sent and read as erased.
inline bool flashHoldsImage(const FlashMemory& flash, const Bytes& image)
{
    if (flash.writtenEnd() > image.size())
        return false;
    const Bytes stored = flash.read(0, image.size());
    for (size_t i = 0; i < image.size(); ++i)
        if (stored[i] != image[i] && !(image[i] == 0 && stored[i] == 0xFF))
            return false;
    return true;
}

// The output's lines, "\r" ending a line as "\n" does.
inline std::vector<std::string> outputLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

// Dots and percentages tell how far a job got, not why it stopped.
inline bool isProgressLine(const std::string& line)
{
    return line.find_first_not_of(". 0123456789%") == std::string::npos || line.find("% - Done.") != std::string::npos;
}

// A failed run ends with an exit code from the README's table and prints a
// line the clean run does not, progress aside: what it found wrong.
inline std::vector<std::string> failureProblems(int code, const std::string& output, const std::string& cleanOutput)
{
    std::vector<std::string> problems;
    static const std::set<int> documented{exitNoDevice,    exitJobFailed, exitDownloadFailed,     exitUploadRefused,
                                          exitEraseFailed, exitNotStored, exitDownloadIncomplete, exitShortWrite};
    if (documented.count(code) == 0)
        problems.push_back("exit code " + std::to_string(code) + " is not in the README's table");
    const std::vector<std::string> clean = outputLines(cleanOutput);
    bool says = false;
    for (const std::string& l : outputLines(output))
        says = says || (!isProgressLine(l) && std::find(clean.begin(), clean.end(), l) == clean.end());
    if (!says)
        problems.push_back("exit " + std::to_string(code) + " without a line that says why");
    return problems;
}

// What keeps a downloaded file from being one of `tiles`, whole: "" when
// nothing does; "NAME.IMG lacks TYP", "NAME.IMG differs in TYP", or "left
// behind: NAME" for a file that is none of them.
inline std::string mapFileFault(const std::filesystem::path& file, const std::vector<FixtureContainer>& tiles)
{
    for (const FixtureContainer& t : tiles) {
        if (file.filename() != t.mapName + ".IMG")
            continue;
        const auto entries = readImageDirectory(readFile(file));
        std::string fault;
        for (const FixtureSubfile& sub : t.subfiles) {
            const auto found =
                std::find_if(entries.begin(), entries.end(), [&](const ImageEntry& e) { return e.type == sub.type; });
            if (found == entries.end())
                fault += " lacks " + sub.type;
            else if (found->data != sub.data)
                fault += " differs in " + sub.type;
        }
        return fault.empty() ? "" : file.filename().string() + fault;
    }
    return "left behind: " + file.filename().string();
}
