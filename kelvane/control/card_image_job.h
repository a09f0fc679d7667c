#pragma once
// Create File onto a memory card: keeps the image already there as a backup when asked,
// runs the uploader that writes the new image straight into the card's map folder, puts the
// backup back when the run fails (or never ended), and after a good run ejects the card when
// the user wants it. `finished` says how it went, once.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "kelvane/control/eject_job.h"
#include "kelvane/control/uploader_runner.h"
#include "kelvane/platform/removable_volumes.h"

struct CardImageRequest {
    RemovableVolume card;
    QString image;            // the image's path on the card
    bool keepBackup = false;  // keep the image there as image + ".bak" before the run
    Command command;          // the uploader run that writes `image`
    QString workingFolder;    // where it runs
};

class CardImageJob : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Written,       // the image is on the card; no eject was asked for
        Ejected,       // the image is on the card and the card is ejected
        EjectFailed,   // the image is on the card, the card still mounted: `error` says why
        RunFailed,     // the uploader failed, was cancelled or did not start: the old image is back
        BackupFailed,  // the old image could not be kept: `error` says why, nothing ran
    };

    // `volumes` ejects the card; without it there is no eject.
    CardImageJob(UploaderRunner& runner, RemovableVolumes* volumes, CardImageRequest request,
                 QObject* parent = nullptr);
    // A job destroyed before it finished ends its run and puts the backup back.
    ~CardImageJob() override;

    // Asked once after a good run: true to eject the card now. Without a question, no eject.
    void setEjectQuestion(std::function<bool()> ask) { askEject_ = std::move(ask); }
    void start();

    const CardImageRequest& request() const { return request_; }
    // The uploader's run once started (owned by the job).
    UploaderRun* run() const { return run_.get(); }
    bool isFinished() const { return finished_; }

signals:
    // The uploader is about to start: the place to follow its output.
    void runStarted(UploaderRun* run);
    // The eject has begun; it may take many seconds.
    void ejectStarted();
    void finished(CardImageJob::Outcome outcome, const QString& error);

private:
    void runEnded(int exitCode);
    void finish(Outcome outcome, const QString& error = QString());

    UploaderRunner& runner_;
    QPointer<RemovableVolumes> volumes_;
    CardImageRequest request_;
    std::function<bool()> askEject_;
    std::unique_ptr<UploaderRun> run_;
    std::unique_ptr<EjectJob> eject_;
    bool started_ = false;
    bool backedUp_ = false;
    bool finished_ = false;
};
