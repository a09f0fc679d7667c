/*
 * Pins exitCodeOf for each job's outcomes: the upload outcomes go through a table checked in a
 * loop, while erase and download outcomes are checked one by one against the codes from
 * exit_codes.h.
 */
#include <gtest/gtest.h>

#include "trevask/core/exit_codes.h"
#include "trevask/jobs/job_outcome.h"

namespace {

// Every outcome of every job and the exit code it gives the run.
TEST(JobOutcome, EachOutcomeHasItsExitCode)
{
    const struct {
        UploadOutcome outcome;
        int code;
    } uploads[] = {
        {UploadOutcome::Done, exitOk},
        {UploadOutcome::NoInput, exitOk},
        {UploadOutcome::NoMapSupport, exitUploadRefused},
        {UploadOutcome::NotEnoughMemory, exitUploadRefused},
        {UploadOutcome::TooManyMaps, exitUploadRefused},
        {UploadOutcome::NoMemoryParameters, exitUploadRefused},
        {UploadOutcome::EraseFailed, exitUploadRefused},
        {UploadOutcome::NotStored, exitNotStored},
    };
    // The outcome's number rides on each failed check, so a failure names the entry that broke.
    for (const auto& u : uploads)
        EXPECT_EQ(exitCodeOf(u.outcome), u.code) << static_cast<int>(u.outcome);

    // Only a finished erase gives 0; both failures share exitEraseFailed.
    EXPECT_EQ(exitCodeOf(EraseOutcome::Done), exitOk);
    EXPECT_EQ(exitCodeOf(EraseOutcome::NoMemoryParameters), exitEraseFailed);
    EXPECT_EQ(exitCodeOf(EraseOutcome::NoResponse), exitEraseFailed);

    EXPECT_EQ(exitCodeOf(DownloadOutcome::Done), exitOk);
    EXPECT_EQ(exitCodeOf(DownloadOutcome::NoProductList), exitDownloadFailed);
}

}  // namespace
