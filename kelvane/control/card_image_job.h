#pragma once
// Create File onto a memory card: keeps the image already there as a backup when asked,
// runs the uploader that writes the new image straight into the card's map folder, puts the
// backup back when the run fails (or never ended), and after a good run ejects the card when
// the user wants it. Its result says how it went, once (outcome(), and errorText() why).

#include <QPointer>
#include <functional>
#include <memory>

#include "kelvane/control/eject_job.h"
#include "kelvane/control/job.h"
#include "kelvane/control/uploader_job.h"
#include "kelvane/platform/removable_volumes.h"

struct CardImageRequest {
    RemovableVolume card;
    QString image;            // the image's path on the card
    bool keepBackup = false;  // keep the image there as image + ".bak" before the run
    Command command;          // the uploader run that writes `image`
    QString workingFolder;    // where it runs
};

class CardImageJob : public Job {
    Q_OBJECT
public:
    enum class Outcome {
        Written,        // the image is on the card; no eject was asked for
        Ejected,        // the image is on the card and the card is ejected
        EjectFailed,    // the image is on the card, the card still mounted: errorText() says why
        RunFailed,      // the uploader failed, was stopped or did not start: the old image is back
        RestoreFailed,  // the uploader failed and the old image could not be put back: errorText()
                        // says why; it is kept as image + ".bak"
        BackupFailed,   // the old image could not be kept: errorText() says why, nothing ran
    };

    // `volumes` ejects the card; without it there is no eject.
    CardImageJob(UploaderRunner& runner, RemovableVolumes* volumes, CardImageRequest request,
                 QObject* parent = nullptr);
    // A job destroyed before it finished ends its run and puts the backup back.
    ~CardImageJob() override;

    // Asked once after a good run: true to eject the card now. Without a question, no eject.
    void setEjectQuestion(std::function<bool()> ask) { askEject_ = std::move(ask); }

    const CardImageRequest& request() const { return request_; }
    // The uploader's run once started (owned by this job).
    UploaderJob* uploader() const { return uploader_.get(); }
    Outcome outcome() const { return outcome_; }

signals:
    // The uploader is about to start: the place to follow it.
    void uploaderStarted(UploaderJob* uploader);
    // The eject has begun; it may take many seconds.
    void ejectStarted();

protected:
    void doStart() override;
    void doKill() override;

private:
    void uploaderEnded();
    void finish(Outcome outcome, const QString& error = QString());

    UploaderRunner& runner_;
    QPointer<RemovableVolumes> volumes_;
    CardImageRequest request_;
    std::function<bool()> askEject_;
    std::unique_ptr<UploaderJob> uploader_;
    std::unique_ptr<EjectJob> eject_;
    Outcome outcome_ = Outcome::RunFailed;
    bool backedUp_ = false;
};
