#pragma once

#include "trevask/core/console.h"
#include "trevask/jobs/job_outcome.h"
#include "trevask/link/receiver_link.h"

// Erasing the receiver's map memory: the request for its memory region, then
// up to a minute of waiting for it to report the erase done. -e runs it at
// 9600 as a job of its own (run); an upload runs it at its transfer speed
// before the first record (eraseBeforeUpload).
class EraseJob {
public:
    // The console is the link's.
    explicit EraseJob(ReceiverLink& link) : link_(link), console_(link.console()) {}

    // The -e step of both uploaders: "Erasing map memory", the erase,
    // "Map memory cleared." when it is done, and the closing command whatever
    // its outcome.
    EraseOutcome run();

    // -e's erase: the memory parameters when the region is not known yet
    // (without them it says so and erases nothing), the fallback region 10
    // for a receiver that reports 0, dots from the second
    // wait on, and a line end after a silent minute. In file mode there is no
    // port: the first request is a short write that ends the run.
    EraseOutcome eraseMapMemory();
    // The erase before an upload, at the speed the transfer will run at:
    // dots from the first wait on, no line end after a silent minute.
    EraseOutcome eraseBeforeUpload();
    // The closing command after -e's erase.
    void finishErase();

private:
    // Sends the erase request for the memory region and waits up to a minute
    // for the receiver to finish, a dot on every second wait from
    // `firstDottedWait` on. Done when done or silent.
    EraseOutcome eraseAndWait(int firstDottedWait, bool lineEndAfterSilence);

    ReceiverLink& link_;
    Console& console_;
};
