#pragma once

// How an upload ends (MapUploader::uploadMapSet, ReceiverUpload).
enum class UploadOutcome {
    Done,
    // No map files were given: nothing to do.
    NoInput,
    // The receiver takes no maps.
    NoMapSupport,
    NotEnoughMemory,
    TooManyMaps,
    // Everything was sent, but the receiver did not confirm storing it.
    NotStored,
    NoMemoryParameters,
    EraseFailed,
};

// How an erase ends (EraseJob).
enum class EraseOutcome {
    Done,
    NoMemoryParameters,
    // The receiver answered the erase with another packet.
    NoResponse,
};

// How a download ends (MapDownload).
enum class DownloadOutcome {
    Done,
    // The receiver's product list could not be fetched.
    NoProductList,
};

// What the end of a job means for the run: the exit code. Only a map set the
// receiver has stored (or an image file written whole), a finished erase and
// a finished download end with 0.
int exitCodeOf(UploadOutcome outcome);
int exitCodeOf(EraseOutcome outcome);
int exitCodeOf(DownloadOutcome outcome);
