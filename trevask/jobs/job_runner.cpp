#include "trevask/jobs/job_runner.h"

#include "trevask/core/errors.h"
#include "trevask/core/exit_codes.h"
#include "trevask/core/interrupt.h"
#include "trevask/link/receiver_link.h"

int runGuarded(ReceiverLink& link, const std::function<int()>& job)
{
    try {
        return job();
    } catch (const ShortWriteError&) {
        return exitShortWrite;
    } catch (const TrevaskError&) {
        return exitJobFailed;
    } catch (const InterruptedError& interruption) {
        Console& console = link.console();
        console.line("");
        console.line("Interrupted");
        link.returnToStartSpeed();
        return exitInterruptedBase + interruption.signal();
    }
}
