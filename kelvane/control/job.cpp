#include "kelvane/control/job.h"

Job::Job(QObject* parent) : QObject(parent) {}

Job::~Job() = default;

void Job::start()
{
    if (started_ || finished_)
        return;
    started_ = true;
    doStart();
}

void Job::kill()
{
    if (finished_ || killed_)
        return;
    killed_ = true;
    if (!started_)
        return emitResult();  // nothing began, so nothing to stop
    doKill();
}

void Job::doKill()
{
    emitResult();
}

void Job::setErrorText(const QString& text)
{
    if (!finished_)
        errorText_ = text;
}

void Job::setPercent(int percent)
{
    if (finished_ || percent == percent_)
        return;
    percent_ = percent;
    emit percentChanged(percent);
}

void Job::emitResult()
{
    if (finished_)
        return;
    finished_ = true;
    emit result(this);
    if (autoDelete_)
        deleteLater();
}
