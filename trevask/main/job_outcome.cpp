#include "trevask/main/job_outcome.h"

#include "trevask/core/errors.h"
#include "trevask/core/exit_codes.h"
#include "trevask/core/interrupt.h"
#include "trevask/main/map_uploader.h"

int exitCodeOfUpload(int32_t result)
{
    switch (result) {
    case uploadDone:
    case uploadNoInput:
        return exitOk;
    case uploadNotStored:
        return exitNotStored;
    default:
        return exitUploadRefused;
    }
}

int runGuarded(MapUploader& uploader, const std::function<int()>& job)
{
    try {
        return job();
    } catch (const ShortWriteError&) {
        return exitShortWrite;
    } catch (const TrevaskError&) {
        return exitJobFailed;
    } catch (const InterruptedError& interruption) {
        Console& console = uploader.context().console;
        console.line("");
        console.line("Interrupted");
        uploader.returnToStartSpeed();
        return exitInterruptedBase + interruption.signal();
    }
}
