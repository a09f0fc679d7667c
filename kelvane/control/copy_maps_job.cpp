#include "kelvane/control/copy_maps_job.h"

#include "kelvane/control/card_target.h"

CopyMapsJob::CopyMapsJob(QStringList paths, QString folder, QObject* parent)
    : QObject(parent), paths_(std::move(paths)), folder_(std::move(folder))
{}

CopyMapsJob::CopyMapsJob(QStringList paths, const RemovableVolume& card, QObject* parent)
    : QObject(parent), paths_(std::move(paths)), cardMountPoint_(card.mountPoint)
{}

void CopyMapsJob::start()
{
    if (finished_)
        return;
    finished_ = true;
    if (!cardMountPoint_.isEmpty()) {
        QString error;
        const QString folder = prepareMapFolder(cardMountPoint_, &error);
        if (folder.isEmpty()) {
            emit finished(Outcome::NoFolder, cardMountPoint_, error);
            return;
        }
        folder_ = withTrailingSlash(folder);
    }
    result_ = copyMaps(paths_, folder_);
    emit finished(result_.failed.isEmpty() ? Outcome::Copied : Outcome::SomeFailed, folder_, QString());
}
