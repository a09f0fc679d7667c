#include "kelvane/control/testing/recording_runner.h"

void RecordedRun::start(const Command& command, const QString& workingFolder)
{
    markRunning();
    runner_.started.append({command, workingFolder});
    runner_.runs.append(this);
    if (!runner_.printOnStart.isEmpty())
        print(runner_.printOnStart);
    if (runner_.exitAtOnce)
        exit(*runner_.exitAtOnce);
}

void RecordedRun::cancel()
{
    if (state() != State::Running)
        return;
    markCancelled();
    end(-1);
}

std::unique_ptr<UploaderRun> RecordingRunner::makeRun()
{
    return std::unique_ptr<UploaderRun>(new RecordedRun(*this));
}

QList<Command> RecordingRunner::commands() const
{
    QList<Command> list;
    for (const Started& s : started)
        list.append(s.command);
    return list;
}
