#pragma once

// The download's steps that the download fuzz targets drive, whatever
// carries the receiver's bytes (a serial line or USB).

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "trevask/jobs/map_download.h"

// A scratch folder of this process for the downloads to write into, made
// once: "/tmp/<prefix>_XXXXXX".
inline const std::filesystem::path& downloadScratchFolder(const char* prefix)
{
    static const std::filesystem::path folder = [prefix] {
        std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Reads the directory, checks that no name it gives can leave the work
// folder, and fetches one file. A raised link error is a clean end.
inline void runDownloadSteps(MapDownload& download, const std::filesystem::path& folder)
{
    try {
        download.readDirectory(9600);
        for (const std::string& name : download.directoryNames()) {
            if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
                std::abort();
        }
        download.downloadFile("FUZZ0001.TRE", 9600);
        std::filesystem::remove(folder / "FUZZ0001.TRE");
    } catch (const std::exception&) {
    }
}
