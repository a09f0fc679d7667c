#pragma once
// The runs that read and change the map set on a receiver, through trevask20:
//   ReceiverListJob      -d: the maps on it, their names and sizes, and its memory;
//   ReceiverDownloadJob  -g -o FOLDER: every map rebuilt into FOLDER, each one checked;
//   ReceiverEditJob      the receiver's maps kept in a folder of their own first, then the
//                        new set (kept maps less those taken off or replaced, plus the
//                        ticked tiles) sized, confirmed and sent.
// Each is a Job: `result` once, with outcome() and, when the user is to be told something,
// message(); destroyed before its result, it ends its run and emits nothing. Nothing waits
// on the GUI thread: every step follows the signal of the step before.

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>

#include "kelvane/control/job.h"
#include "kelvane/control/receiver_listing.h"
#include "kelvane/control/receiver_set_plan.h"
#include "kelvane/control/uploader_runner.h"

// trevask20 [-tPORT] [-sSPEED] -d
Command receiverListCommand(const QString& programFolder, UploadChoices choices);
// trevask20 [-tPORT] [-sSPEED] -g -o FOLDER
Command receiverDownloadCommand(const QString& programFolder, UploadChoices choices, const QString& folder);

// Where the receiver's maps are kept before a change: a folder of Kelvane's own under the
// user's data folder. Kept folders stay until the user removes them.
QString keptFoldersRoot();
// A new, empty folder under `root` for a download made at `when` from `product`; empty
// (with `error` set) when it cannot be made.
QString makeKeptFolder(const QString& root, const QDateTime& when, const QString& product, QString* error);

class ReceiverListJob : public Job {
    Q_OBJECT
public:
    enum class Outcome {
        Listed,     // listing() holds the maps
        Failed,     // the receiver did not answer or the run failed: errorText() is the uploader's line
        Cancelled,  // killed
    };
    ReceiverListJob(UploaderRunner& runner, Command command, QObject* parent = nullptr);
    ~ReceiverListJob() override;

    Outcome outcome() const { return outcome_; }
    const ReceiverListing& listing() const { return listing_; }
    UploaderRun* run() const { return run_.get(); }

signals:
    void runStarted(UploaderRun* run);

protected:
    void doStart() override;
    void doKill() override;

private:
    void ended(int exitCode);
    void finish(Outcome outcome, const QString& error = QString());

    UploaderRunner& runner_;
    Command command_;
    std::unique_ptr<UploaderRun> run_;
    ReceiverListing listing_;
    Outcome outcome_ = Outcome::Cancelled;
};

class ReceiverDownloadJob : public Job {
    Q_OBJECT
public:
    enum class Outcome {
        Complete,    // every listed map is rebuilt in the folder and reads back with its ID
        Incomplete,  // missing() names the maps that did not come whole
        Failed,      // nothing came: the receiver did not answer, or the run did not start
        Cancelled,
    };
    // Downloads into `folder` (which must exist) the maps of `expected` and the files of
    // `expectedFiles` (the receiver's TYP files). Its percent is the share of the subfiles
    // fetched, 0 to 99 until the rebuild is done.
    ReceiverDownloadJob(UploaderRunner& runner, Command command, QString folder, QList<ReceiverMap> expected,
                        QList<ReceiverFile> expectedFiles = {}, QObject* parent = nullptr);
    ~ReceiverDownloadJob() override;

    Outcome outcome() const { return outcome_; }
    // The uploader's last line when the download failed or was incomplete.
    const QString& message() const { return message_; }
    const QString& folder() const { return folder_; }
    // The rebuilt file of each map that came whole, by ID.
    const QHash<QString, QString>& images() const { return images_; }
    // The receiver's TYP files as kept in the folder, each whole.
    const QList<ReceiverTyp>& typs() const { return typs_; }
    // The IDs of the listed maps that did not come whole, in the receiver's order, then the
    // names of the listed files that did not (0000ALPS.TYP).
    const QStringList& missing() const { return missing_; }
    // The uploader's lines that say why a map was not rebuilt, or kept without its routing.
    const QStringList& reasons() const { return reasons_; }
    UploaderRun* run() const { return run_.get(); }

signals:
    void runStarted(UploaderRun* run);
    // A map's TRE has come (the path of the fetched subfile, which goes once the run ends).
    void treArrived(const QString& id, const QString& path);

protected:
    void doStart() override;
    void doKill() override;

private:
    void textChanged(const QString& text);
    void lookForTre();
    void ended(int exitCode);
    void finish(Outcome outcome, const QString& message);

    UploaderRunner& runner_;
    Command command_;
    QString folder_;
    QList<ReceiverMap> expected_;
    QList<ReceiverFile> expectedFiles_;
    std::unique_ptr<UploaderRun> run_;
    int subfiles_ = 0;
    QList<ReceiverTyp> typs_;
    QSet<QString> treSeen_;
    QHash<QString, QString> images_;
    QStringList missing_;
    QStringList reasons_;
    Outcome outcome_ = Outcome::Cancelled;
    QString message_;
};

struct ReceiverEditRequest {
    QString programFolder;
    UploadChoices choices;         // port, speed, map-set name; maps are not read
    QList<TickedTile> ticked;      // the tiles to add
    QSet<QString> remove;          // the IDs to take off
    QString keptRoot;              // where the kept folder is made
    std::optional<qint64> memory;  // the receiver's memory when it reports none
};

class ReceiverEditJob : public Job {
    Q_OBJECT
public:
    enum class Outcome {
        Sent,          // the new set is on the receiver; the old one stays in the kept folder
        NotAnswered,   // the listing failed: the receiver is untouched
        Incomplete,    // a map did not come whole: nothing was sent
        Refused,       // the set cannot be sent (too large, two maps of one ID): nothing was sent
        Declined,      // the user said no: nothing was sent
        UploadFailed,  // the upload failed: the old set is whole in the kept folder
        Cancelled,     // killed before the upload began: nothing was sent
        NoFolder,      // the kept folder could not be made: nothing was done
    };
    enum class Phase { Listing, Downloading, Uploading };

    ReceiverEditJob(UploaderRunner& runner, ReceiverEditRequest request, QObject* parent = nullptr);
    ~ReceiverEditJob() override;

    // Asked once the new set is planned and fits: true to send it. Without one, nothing is sent.
    void setQuestion(std::function<bool(const QString& text)> ask) { ask_ = std::move(ask); }
    // Sizes a set as the uploader will (the bytes to count against the memory) and says why
    // it cannot be made, if so.
    void setSizer(std::function<qint64(const QStringList& paths, QString* problem)> size) { size_ = std::move(size); }

    Outcome outcome() const { return outcome_; }
    // What the user is told of how it ended; errorText() holds it too when nothing, or not
    // all, was sent.
    const QString& message() const { return message_; }
    const QString& keptFolder() const { return kept_; }
    const ReceiverSetPlan& plan() const { return plan_; }
    const ReceiverListing& listing() const { return listing_; }
    Phase phase() const { return phase_; }

signals:
    // A phase began; the percent (the download's, then the upload's) starts again from 0.
    void phaseStarted(ReceiverEditJob::Phase phase, UploaderRun* run);

protected:
    void doStart() override;
    // Ends the run under way. A download or listing killed sends nothing; an upload killed
    // leaves the old set whole in the kept folder.
    void doKill() override;

private:
    void listed();
    void downloaded();
    // Plans the new set from the receiver's maps kept in `kept` and its TYP files, sizes it,
    // asks and sends it.
    void plan(const QHash<QString, QString>& kept, const QList<ReceiverTyp>& typs = {});
    void uploadEnded(int exitCode);
    // Where the receiver's maps are kept, as a sentence for the messages; empty when it held none.
    QString keptNote() const;
    void finish(Outcome outcome, const QString& message);

    UploaderRunner& runner_;
    ReceiverEditRequest request_;
    std::function<bool(const QString&)> ask_;
    std::function<qint64(const QStringList&, QString*)> size_;
    std::unique_ptr<ReceiverListJob> list_;
    std::unique_ptr<ReceiverDownloadJob> download_;
    std::unique_ptr<UploaderRun> upload_;
    ReceiverListing listing_;
    ReceiverSetPlan plan_;
    QString kept_;
    Phase phase_ = Phase::Listing;
    Outcome outcome_ = Outcome::Cancelled;
    QString message_;
};
