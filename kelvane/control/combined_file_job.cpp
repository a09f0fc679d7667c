#include "kelvane/control/combined_file_job.h"

#include <QDir>

#include "kelvane/control/map_copy.h"

CombinedFileJob::CombinedFileJob(QObject* parent)
    : QObject(parent), folder_(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kelvane-XXXXXX")))
{
    if (!folder_->isValid())
        error_ = folder_->errorString();
}

CombinedFileJob::~CombinedFileJob() = default;

void CombinedFileJob::setExitCode(int code)
{
    exitCode_ = code;
    finishWhenBothKnown();
}

void CombinedFileJob::setTarget(const QString& folder)
{
    target_ = folder;
    finishWhenBothKnown();
}

void CombinedFileJob::finishWhenBothKnown()
{
    if (finished_ || !exitCode_ || !target_ || !isValid())
        return;
    finished_ = true;
    Outcome outcome = Outcome::Dropped;
    QString error;
    if (!target_->isEmpty() && *exitCode_ == 0)
        outcome = moveCombinedFile(folder_->path(), *target_, &error) ? Outcome::Moved : Outcome::MoveFailed;
    folder_.reset();  // a failed or unwanted image goes with the folder
    emit finished(outcome, *target_, error);
}
