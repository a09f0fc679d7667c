#pragma once

// Every way a run of the uploader can end, in one place: the README's table
// and callers such as Kelvane rely on these numbers.
enum ExitCode : int {
    exitOk = 0,
    // The port could not be opened, or the receiver did not answer.
    exitNoDevice = 1,
    // A link or file error ended the job.
    exitJobFailed = 2,
    // Download: the receiver's product list or its directory could not be
    // fetched; nothing was downloaded.
    exitDownloadFailed = 3,
    // The receiver turned the map set down before a byte of it was sent: it
    // takes no maps, gave no memory figures, has too little memory or room for
    // too few maps, or its erase failed.
    exitUploadRefused = 4,
    // -e: the receiver gave no memory figures or did not confirm the erase.
    exitEraseFailed = 5,
    // The whole map set was sent, but the receiver did not confirm storing it.
    exitNotStored = 6,
    // Download: every map that came whole was rebuilt, but at least one was
    // not (a subfile refused or broken off) or lost its routing.
    exitDownloadIncomplete = 7,
    // A packet could not be written to the port completely.
    exitShortWrite = 8,
    // Ended by Ctrl-C, SIGTERM, SIGHUP or SIGPIPE: 128 plus the signal number,
    // as shells report it.
    exitInterruptedBase = 128,
};
