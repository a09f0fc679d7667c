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
    } catch (const TrevaskError& error) {
        if (!error.shown()) {
            // After a percentage or dots the message needs a line of its own.
            Console& console = link.console();
            console.line("");
            console.line(error.what());
        }
        // A step that failed part way may leave a receiver at a faster speed.
        link.returnToStartSpeed();
        return exitJobFailed;
    } catch (const InterruptedError& interruption) {
        Console& console = link.console();
        console.line("");
        console.line("Interrupted");
        // Kelvane kills a run that has not ended 5 s after its SIGTERM.
        link.returnToStartSpeedBriefly();
        return exitInterruptedBase + interruption.signal();
    }
}
