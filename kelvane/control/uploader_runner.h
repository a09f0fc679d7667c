#pragma once
// Where runs of an uploader come from. Jobs and windows ask this seam for a run instead of
// starting a program themselves, so a test can put a recorder in its place (RecordingRunner,
// testing/recording_runner.h) and see every command that would have been started, in order,
// with its working folder.

#include <memory>

#include "kelvane/control/uploader_run.h"

class UploaderRunner {
public:
    virtual ~UploaderRunner() = default;
    // A run not yet started: the caller connects to it, then starts it.
    virtual std::unique_ptr<UploaderRun> makeRun() = 0;
};

// The real thing: each run a child process.
class ProcessRunner : public UploaderRunner {
public:
    std::unique_ptr<UploaderRun> makeRun() override { return std::make_unique<ProcessRun>(); }
};
