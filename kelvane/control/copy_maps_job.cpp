#include "kelvane/control/copy_maps_job.h"

#include "kelvane/control/card_target.h"

CopyMapsJob::CopyMapsJob(QStringList paths, QString folder, QObject* parent)
    : Job(parent), paths_(std::move(paths)), folder_(std::move(folder))
{}

CopyMapsJob::CopyMapsJob(QStringList paths, const RemovableVolume& card, QObject* parent)
    : Job(parent), paths_(std::move(paths)), cardMountPoint_(card.mountPoint)
{}

CopyMapsJob::~CopyMapsJob()
{
    if (thread_) {
        stop_ = true;
        thread_->disconnect(this);
        thread_->wait();
    }
}

void CopyMapsJob::doStart()
{
    // Everything that touches the card, the map folder's making too, runs on the thread: the
    // thread writes only the job's own fields below, and the window reads them after `finished`.
    thread_.reset(QThread::create([this] {
        if (!cardMountPoint_.isEmpty()) {
            const QString folder = prepareMapFolder(cardMountPoint_, &folderError_);
            if (folder.isEmpty())
                return;
            folder_ = withTrailingSlash(folder);
        }
        result_ = copyMaps(paths_, folder_, [this](qint64 done, qint64 total) {
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            if (percent_.exchange(percent) != percent)
                QMetaObject::invokeMethod(this, [this, percent] { setPercent(percent); }, Qt::QueuedConnection);
            return !stop_;
        });
    }));
    thread_->setObjectName(QStringLiteral("Copy Maps"));
    connect(thread_.get(), &QThread::finished, this, &CopyMapsJob::copied);
    thread_->start();
}

void CopyMapsJob::doKill()
{
    stop_ = true;  // the result follows when the thread has stopped
}

void CopyMapsJob::copied()
{
    if (!cardMountPoint_.isEmpty() && folder_.isEmpty()) {
        outcome_ = Outcome::NoFolder;
        folder_ = cardMountPoint_;
        setErrorText(folderError_);
    } else if (result_.cancelled) {
        outcome_ = Outcome::Cancelled;
    } else {
        outcome_ = result_.failed.isEmpty() ? Outcome::Copied : Outcome::SomeFailed;
        if (!result_.failed.isEmpty())
            setErrorText(copyFailedText(result_.failed, result_.reasons));
    }
    emitResult();
}
