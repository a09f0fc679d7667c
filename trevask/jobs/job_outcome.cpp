#include "trevask/jobs/job_outcome.h"

#include "trevask/core/exit_codes.h"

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
