#include "kelvane/control/track_read_job.h"

TrackReadJob::TrackReadJob(QString path, GpsBabel babel, QObject* parent)
    : Job(parent), path_(std::move(path)), babel_(std::move(babel))
{}

TrackReadJob::~TrackReadJob()
{
    if (thread_) {
        stop_ = true;
        thread_->disconnect(this);
        thread_->wait();
    }
}

void TrackReadJob::doStart()
{
    // The thread writes read_ only; the job reads it after the thread has finished.
    thread_.reset(QThread::create([this] {
        read_ = readTrackFile(path_, babel_, [this](qint64 done, qint64 total) {
            if (total > 0) {
                const int percent = int(done * 100 / total);
                if (percent_.exchange(percent) != percent)
                    QMetaObject::invokeMethod(this, [this, percent] { setPercent(percent); }, Qt::QueuedConnection);
            }
            return !stop_;
        });
    }));
    thread_->setObjectName(QStringLiteral("Track file"));
    connect(thread_.get(), &QThread::finished, this, &TrackReadJob::readDone);
    thread_->start();
}

void TrackReadJob::doKill()
{
    stop_ = true;  // the result follows when the thread has stopped
}

void TrackReadJob::readDone()
{
    setErrorText(read_.error);
    emitResult();
}
