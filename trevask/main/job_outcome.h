#pragma once

#include <cstdint>
#include <functional>

class MapUploader;

// What the end of an upload means for the run: only a map set the receiver
// has stored (or an image file written whole) ends with 0.
int exitCodeOfUpload(int32_t result);

// Runs a job of `uploader` under the one error guard both uploaders share: a
// raised error becomes its exit code (whatever had to be said was printed by
// the code that raised it), and Ctrl-C or SIGTERM asks the receiver back to
// 9600 before the run ends with 128 + the signal.
int runGuarded(MapUploader& uploader, const std::function<int()>& job);
