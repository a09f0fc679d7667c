#pragma once
// Create-file mode: the uploader writes the combined image into a working folder of
// Kelvane's own (the program folder may be read-only, and a half-written image must never
// be taken for a finished one). The job runs the uploader there itself; the image moves to
// the folder the user picks only once both are known, in either order: the uploader's exit
// code and the user's folder (or the cancel). Then the working folder goes, with anything
// left in it, and the result says what became of the image. Destroying the job ends the
// uploader and removes the folder too.

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "kelvane/control/job.h"
#include "kelvane/control/uploader_job.h"

class CombinedFileJob : public Job {
    Q_OBJECT
public:
    enum class Outcome {
        Moved,       // the image is in the chosen folder
        MoveFailed,  // it could not be moved there: errorText() says why
        Dropped,     // the uploader failed or was stopped, or the user cancelled: nothing moved
        NoFolder,    // no working folder could be made: errorText() says why, nothing ran
    };

    // Makes a fresh working folder under the system's temporary folder; `command` runs there.
    CombinedFileJob(UploaderRunner& runner, Command command, QObject* parent = nullptr);
    ~CombinedFileJob() override;

    // Where the uploader runs; empty once the job has finished.
    QString workingFolder() const { return folder_ ? folder_->path() : QString(); }
    // The uploader's run once started (owned by this job), for a window to follow.
    UploaderJob* uploader() const { return uploader_.get(); }
    Outcome outcome() const { return outcome_; }
    // The folder the user picked; empty when cancelled or not yet known.
    QString target() const { return target_.value_or(QString()); }

    // The folder the user picked; empty when the dialog was cancelled.
    void setTarget(const QString& folder);

signals:
    // The uploader is about to start: the place to follow it.
    void uploaderStarted(UploaderJob* uploader);

protected:
    void doStart() override;
    void doKill() override;

private:
    void finishWhenBothKnown();
    void finish(Outcome outcome, const QString& error = QString());

    UploaderRunner& runner_;
    Command command_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<UploaderJob> uploader_;
    std::optional<QString> target_;
    Outcome outcome_ = Outcome::Dropped;
};
