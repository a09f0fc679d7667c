#include "trevask/jobs/job_outcome.h"

#include "trevask/core/errors.h"
#include "trevask/core/exit_codes.h"
#include "trevask/core/interrupt.h"
#include "trevask/link/receiver_link.h"

int exitCodeOf(UploadOutcome outcome)
{
    switch (outcome) {
    case UploadOutcome::Done:
    case UploadOutcome::NoInput:
        return exitOk;
    case UploadOutcome::NotStored:
        return exitNotStored;
    case UploadOutcome::NoMapSupport:
    case UploadOutcome::NotEnoughMemory:
    case UploadOutcome::TooManyMaps:
    case UploadOutcome::NoMemoryParameters:
    case UploadOutcome::EraseFailed:
        return exitUploadRefused;
    }
    return exitUploadRefused;
}

int exitCodeOf(EraseOutcome outcome)
{
    return outcome == EraseOutcome::Done ? exitOk : exitEraseFailed;
}

int exitCodeOf(DownloadOutcome outcome)
{
    return outcome == DownloadOutcome::Done ? exitOk : exitDownloadFailed;
}

int runGuarded(ReceiverLink& link, const std::function<int()>& job)
{
    try {
        return job();
    } catch (const ShortWriteError&) {
        return exitShortWrite;
    } catch (const TrevaskError&) {
        // A step that failed part way may leave a receiver at a faster speed.
        link.returnToStartSpeed();
        return exitJobFailed;
    } catch (const InterruptedError& interruption) {
        Console& console = link.console();
        console.line("");
        console.line("Interrupted");
        link.returnToStartSpeed();
        return exitInterruptedBase + interruption.signal();
    }
}
