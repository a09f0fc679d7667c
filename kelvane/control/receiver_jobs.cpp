/*
 * Builds the trevask20 commands that list and download a receiver's maps, makes the folder the
 * maps are kept in, and runs three jobs over them. ReceiverEditJob chains the other two: it owns a
 * listing job, then, when maps were listed, makes a kept folder and a download job into it, then
 * plans the new set, sizes it, asks the user and starts the upload or erase run itself. Each step
 * starts from the result signal of the one before. In every job, finish ignores a second call, so
 * the result is emitted at most once whether it comes from the run's end, a failed start or a
 * kill. The download job judges each map by the files found in its folder, not by the exit code
 * alone.
 */
#include "kelvane/control/receiver_jobs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "kelvane/control/map_set_size.h"

namespace {

// The run's output after this marker gets one dot per file asked for; textChanged counts those
// dots for the percent.
const QString DownloadMarker = QStringLiteral("please be patient...");

// Forces trevask20 and drops the maps, the image path, create-file and map-set settings, so
// uploadCommand yields just the program with port and speed; the list and download commands then
// append their own switches.
UploadChoices forTrevask20(UploadChoices c)
{
    c.uploader = Uploader::Trevask20;
    c.createFile = false;
    c.imagePath.clear();
    c.maps.clear();
    c.mapsetChecked = false;
    return c;
}

// The command's port and speed, without its maps.
Command portCommand(const QString& programFolder, const UploadChoices& c)
{
    return uploadCommand(programFolder, forTrevask20(c));
}

}  // namespace

// The maps in choices are dropped whatever they hold; -d comes after the port and speed arguments.
Command receiverListCommand(const QString& programFolder, UploadChoices choices)
{
    Command cmd = portCommand(programFolder, choices);
    cmd.arguments << QStringLiteral("-d");
    return cmd;
}

Command receiverDownloadCommand(const QString& programFolder, UploadChoices choices, const QString& folder)
{
    Command cmd = portCommand(programFolder, choices);
    // The folder is passed to the uploader with -o; the download job also starts the run in that
    // same folder.
    cmd.arguments << QStringLiteral("-g") << QStringLiteral("-o") << folder;
    return cmd;
}

QString keptFoldersRoot()
{
    // AppDataLocation is Qt's per-application writable data folder; nothing is created here,
    // makeKeptFolder's mkpath does that.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("Receiver maps"));
}

QString makeKeptFolder(const QString& root, const QDateTime& when, const QString& product, QString* error)
{
    const QString base = keptFolderName(when, product);
    QDir dir(root);
    // mkpath(".") makes root and any missing parents, and succeeds when they already exist.
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("%1 cannot be made").arg(root);
        return QString();
    }
    // A folder of the same minute is never reused: each download gets an empty one.
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
        if (dir.exists(name))
            continue;
        // A mkdir that fails on a free name is reported at once rather than trying the next
        // number.
        if (dir.mkdir(name))
            return dir.filePath(name);
        *error = QStringLiteral("%1 cannot be made").arg(dir.filePath(name));
        return QString();
    }
    *error = QStringLiteral("no free name for a folder in %1").arg(root);
    return QString();
}

// ---- listing ----

ReceiverListJob::ReceiverListJob(UploaderRunner& runner, Command command, QObject* parent)
    : Job(parent), runner_(runner), command_(std::move(command))
{}

ReceiverListJob::~ReceiverListJob()
{
    // run_ is destroyed only after this body; disconnecting first stops a signal emitted during
    // its teardown from calling back into this job, so no result is emitted.
    if (run_)
        run_->disconnect(this);
}

void ReceiverListJob::doStart()
{
    run_ = runner_.makeRun();
    // runStarted comes before the connections and the start, so a listener can hook onto the run's
    // output before any of it arrives.
    emit runStarted(run_.get());
    connect(run_.get(), &UploaderRun::finished, this, &ReceiverListJob::ended);
    connect(run_.get(), &UploaderRun::failedToStart, this,
            [this] { finish(Outcome::Failed, QStringLiteral("%1 could not be started").arg(command_.program)); });
    run_->start(command_);
}

void ReceiverListJob::doKill()
{
    // A running run is cancelled and the result comes later through ended, which sees cancelled();
    // otherwise (never started, or over) it finishes at once, a no-op if a result was already
    // emitted.
    if (run_ && run_->state() == UploaderRun::State::Running)
        run_->cancel();  // the result follows the run's end
    else
        finish(Outcome::Cancelled);
}

void ReceiverListJob::ended(int exitCode)
{
    if (run_->cancelled())
        return finish(Outcome::Cancelled);
    // The output is parsed even on a nonzero exit; a nonzero exit or a missing listing both give
    // Failed.
    const std::optional<ReceiverListing> listing = parseReceiverListing(run_->text());
    if (exitCode != 0 || !listing) {
        // The message: an empty last line gives the exit-code text; exit 0 with a line but no
        // listing prefixes that line; a nonzero exit with a line keeps the line as it is.
        QString line = lastLineOf(run_->text());
        if (line.isEmpty())
            line = QStringLiteral("trevask20 ended with exit code %1 and no listing").arg(exitCode);
        else if (exitCode == 0)
            line = QStringLiteral("trevask20 printed no listing of the receiver's maps: ") + line;
        return finish(Outcome::Failed, line);
    }
    listing_ = *listing;
    finish(Outcome::Listed);
}

// ended, the failedToStart handler and doKill may all get here; only the first call sets the
// outcome and emits the result.
void ReceiverListJob::finish(Outcome outcome, const QString& error)
{
    if (isFinished())
        return;
    outcome_ = outcome;
    setErrorText(error);
    emitResult();
}

// ---- download ----

ReceiverDownloadJob::ReceiverDownloadJob(UploaderRunner& runner, Command command, QString folder,
                                         QList<ReceiverMap> expected, QList<ReceiverFile> expectedFiles,
                                         QObject* parent)
    : Job(parent), runner_(runner), command_(std::move(command)), folder_(std::move(folder)),
      expected_(std::move(expected)), expectedFiles_(std::move(expectedFiles))
{
    // subfiles_ is the denominator of the percent: two maps of 5 and 7 subfiles plus one TYP file
    // give 13.
    for (const ReceiverMap& m : expected_)
        subfiles_ += m.subfiles;
    subfiles_ += int(expectedFiles_.size());
}

ReceiverDownloadJob::~ReceiverDownloadJob()
{
    if (run_)
        run_->disconnect(this);
}

void ReceiverDownloadJob::doStart()
{
    run_ = runner_.makeRun();
    emit runStarted(run_.get());
    connect(run_.get(), &UploaderRun::textChanged, this, &ReceiverDownloadJob::textChanged);
    connect(run_.get(), &UploaderRun::finished, this, &ReceiverDownloadJob::ended);
    connect(run_.get(), &UploaderRun::failedToStart, this,
            [this] { finish(Outcome::Failed, QStringLiteral("%1 could not be started").arg(command_.program)); });
    // The work folder of the download lies in the folder it runs in: there the TRE files
    // can be seen as they come.
    run_->start(command_, folder_);
}

void ReceiverDownloadJob::doKill()
{
    if (run_ && run_->state() == UploaderRun::State::Running)
        run_->cancel();  // the result follows the run's end
    else
        finish(Outcome::Cancelled, QString());
}

void ReceiverDownloadJob::textChanged(const QString& text)
{
    // TRE files are looked for only when the output changes, not on a timer.
    lookForTre();
    // One dot for each file of the directory as it is asked for.
    int percent = 0;
    // With subfiles_ at 13 and 7 dots after the marker, 7 * 100 / 13 gives 53. Without the marker
    // the share of expected maps whose TRE was seen counts instead: 1 of 4 gives 25. Both are
    // capped at 99, so 100 comes only from finish.
    if (const qsizetype at = text.indexOf(DownloadMarker); at >= 0 && subfiles_ > 0) {
        const qsizetype dots = text.mid(at + DownloadMarker.size()).count(u'.');
        percent = int(qMin<qint64>(99, dots * 100 / subfiles_));
    } else if (!expected_.isEmpty()) {
        percent = int(qMin<qint64>(99, treSeen_.size() * 100 / expected_.size()));
    }
    // The percent never goes down, so moving from one measure to the other cannot lower it.
    if (percent > this->percent())
        setPercent(percent);
}

void ReceiverDownloadJob::lookForTre()
{
    const QDir folder(folder_);
    // Only one level is read: the files inside each hidden work folder matching the pattern
    // directly in the download folder.
    for (const QFileInfo& work : folder.entryInfoList({QStringLiteral(".trevask-download-*")},
                                                      QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        for (const QFileInfo& f : QDir(work.filePath()).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (f.suffix().compare(QStringLiteral("TRE"), Qt::CaseInsensitive) != 0)
                continue;
            const QString id = f.completeBaseName();
            // The header holds the bounds: a TRE is read once that much of it is there.
            if (treSeen_.contains(id) || f.size() < 0x100)
                continue;
            treSeen_.insert(id);
            emit treArrived(id, f.filePath());
        }
    }
}

void ReceiverDownloadJob::ended(int exitCode)
{
    if (run_->cancelled())
        return finish(Outcome::Cancelled, QString());
    const QString text = run_->text();
    // Splitting on either CR or LF, with empty parts skipped, takes CRLF lines and CR-only
    // progress lines alike.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts))
        if (line.contains(QStringLiteral(" not rebuilt: ")) || line.contains(QStringLiteral(" has no routing")))
            reasons_.append(line.trimmed());
    // Every map is looked at in the folder itself: a map counts only when its file is there
    // and reads back as the map it should be, whatever the run said.
    // A rebuilt map is named after its subfiles, which may differ from the ID it is listed
    // under: every rebuilt file is read for the IDs it holds.
    const QDir folder(folder_);
    QHash<QString, QString> fileOf;  // ID -> rebuilt file
    // Only .IMG files (any case) directly in the folder are read; the hidden work folders are not
    // entered.
    for (const QFileInfo& f : folder.entryInfoList(QDir::Files)) {
        if (f.suffix().compare(QStringLiteral("IMG"), Qt::CaseInsensitive) != 0)
            continue;
        // An image the uploader said has no routing is left out, so its IDs stay missing unless
        // another file holds them.
        if (!reasons_.filter(f.completeBaseName() + QStringLiteral(".IMG has no routing")).isEmpty())
            continue;
        // The first file found for an ID wins; later files holding the same ID are passed over.
        for (const QString& id : mapIdsOfTile(f.filePath()))
            if (!fileOf.contains(id))
                fileOf.insert(id, f.filePath());
    }
    // missing_ takes the maps in the order of expected_, ahead of any TYP names.
    for (const ReceiverMap& m : expected_) {
        if (fileOf.contains(m.id))
            images_.insert(m.id, fileOf.value(m.id));
        else
            missing_.append(m.id);
    }
    // Each TYP file the listing named is kept under its own name, whole, as a TYP file the
    // uploader reads: the folder is new, so no file of that name was there before.
    for (const ReceiverFile& f : expectedFiles_) {
        const QFileInfo kept(folder.filePath(f.name));
        // A TYP counts only when it is a file, has exactly the listed byte count and typFamilyOf
        // reads a family from it; a file that is there but fails adds a reason, one that is absent
        // only a missing name.
        const std::optional<int> family = kept.isFile() ? typFamilyOf(kept.filePath()) : std::nullopt;
        if (kept.isFile() && kept.size() == f.bytes && family) {
            typs_.append({f.name, kept.filePath(), family});
        } else {
            missing_.append(f.name);
            if (kept.isFile())
                reasons_.append(
                    QStringLiteral("%1 was kept, but it is not the TYP file the receiver listed").arg(f.name));
        }
    }
    // And each one is read as the uploader will read it when it is sent again.
    if (!images_.isEmpty()) {
        // Each kept image is also read by MapSetEstimator; any path it reports unreadable moves
        // from images_ to missing_ with a reason.
        MapSetEstimator reader;
        const QStringList refused = reader.estimate(images_.values()).unreadable;
        for (const ReceiverMap& m : expected_)
            if (refused.contains(images_.value(m.id))) {
                images_.remove(m.id);
                missing_.append(m.id);
                reasons_.append(QStringLiteral("%1.IMG was rebuilt, but the uploader cannot read it").arg(m.id));
            }
    }
    // Exit 0 with nothing missing is Complete; no image and an exit other than 0 or 7 is Failed;
    // everything else is Incomplete, so exit 0 with no map rebuilt is Incomplete too.
    if (exitCode == 0 && missing_.isEmpty())
        return finish(Outcome::Complete, QString());
    if (images_.isEmpty() && exitCode != 0 && exitCode != 7) {
        QString line = lastLineOf(text);
        if (line.isEmpty())
            line = QStringLiteral("trevask20 ended with exit code %1").arg(exitCode);
        return finish(Outcome::Failed, line);
    }
    // Nothing missing here means the exit was nonzero: everything is marked missing and the kept
    // results dropped, so the edit job sends nothing.
    if (missing_.isEmpty()) {
        // Every map is there, but the run did not end well: say so, send nothing.
        reasons_.append(lastLineOf(text));
        for (const ReceiverMap& m : expected_)
            missing_.append(m.id);
        for (const ReceiverFile& f : expectedFiles_)
            missing_.append(f.name);
        images_.clear();
        typs_.clear();
    }
    finish(Outcome::Incomplete, lastLineOf(text));
}

void ReceiverDownloadJob::finish(Outcome outcome, const QString& message)
{
    if (isFinished())
        return;
    outcome_ = outcome;
    message_ = message;
    // errorText is set only for Incomplete and Failed; a cancel leaves the percent where it was,
    // any other outcome sets it to 100.
    if (outcome != Outcome::Complete && outcome != Outcome::Cancelled)
        setErrorText(message);
    if (outcome != Outcome::Cancelled)
        setPercent(100);
    emitResult();
}

// ---- edit ----

ReceiverEditJob::ReceiverEditJob(UploaderRunner& runner, ReceiverEditRequest request, QObject* parent)
    : Job(parent), runner_(runner), request_(std::move(request))
{}

ReceiverEditJob::~ReceiverEditJob()
{
    // Only upload_ is disconnected here; list_ and download_ go with this job and disconnect from
    // it in their own destructors.
    if (upload_)
        upload_->disconnect(this);
    // The sub-jobs end their runs as they go.
}

void ReceiverEditJob::doStart()
{
    phase_ = Phase::Listing;
    list_ = std::make_unique<ReceiverListJob>(runner_, receiverListCommand(request_.programFolder, request_.choices));
    // The sub-job is owned by list_ and read after its result in listed, so it is not to delete
    // itself.
    list_->setAutoDelete(false);
    connect(list_.get(), &ReceiverListJob::runStarted, this,
            [this](UploaderRun* run) { emit phaseStarted(Phase::Listing, run); });
    connect(list_.get(), &Job::result, this, &ReceiverEditJob::listed);
    list_->start();
}

void ReceiverEditJob::doKill()
{
    // The kill goes to the step under way, latest first, and its end then comes through listed,
    // downloaded or uploadEnded; a cancelled upload ends as UploadFailed, not Cancelled.
    if (upload_ && upload_->state() == UploaderRun::State::Running)
        upload_->cancel();
    else if (download_ && !download_->isFinished())
        download_->kill();
    else if (list_ && !list_->isFinished())
        list_->kill();
    else
        finish(Outcome::Cancelled, QStringLiteral("Cancelled: nothing was sent."));
}

void ReceiverEditJob::listed()
{
    const ReceiverListJob::Outcome outcome = list_->outcome();
    if (outcome == ReceiverListJob::Outcome::Cancelled)
        return finish(Outcome::Cancelled, QStringLiteral("Cancelled: nothing was sent."));
    if (outcome == ReceiverListJob::Outcome::Failed)
        return finish(Outcome::NotAnswered, list_->errorText());
    listing_ = list_->listing();
    // An empty receiver gets no kept folder: kept_ stays empty, keptNote says nothing, and
    // planning has no kept maps.
    if (listing_.maps.isEmpty()) {
        // An empty receiver has nothing to keep, and nothing a download could bring.
        plan(QHash<QString, QString>());
        return;
    }
    QString error;
    // The folder is named from the current time and the product the listing reported.
    kept_ = makeKeptFolder(request_.keptRoot, QDateTime::currentDateTime(), listing_.product, &error);
    if (kept_.isEmpty())
        return finish(Outcome::NoFolder,
                      QStringLiteral("The receiver's maps cannot be kept, so nothing was sent: ") + error);
    phase_ = Phase::Downloading;
    download_ = std::make_unique<ReceiverDownloadJob>(
        runner_, receiverDownloadCommand(request_.programFolder, request_.choices, kept_), kept_, listing_.maps,
        listing_.typFiles);
    download_->setAutoDelete(false);
    // The job's percent restarts at 0 for the download and then follows the download's.
    connect(download_.get(), &ReceiverDownloadJob::runStarted, this, [this](UploaderRun* run) {
        setPercent(0);
        emit phaseStarted(Phase::Downloading, run);
    });
    connect(download_.get(), &Job::percentChanged, this, [this](int percent) { setPercent(percent); });
    connect(download_.get(), &Job::result, this, &ReceiverEditJob::downloaded);
    download_->start();
}

void ReceiverEditJob::downloaded()
{
    using D = ReceiverDownloadJob::Outcome;
    const D outcome = download_->outcome();
    const QString message = download_->message();
    // A failed download is NotAnswered; an incomplete one is explained from its missing names,
    // reasons and the kept folder; only Complete goes on to planning.
    if (outcome == D::Cancelled)
        return finish(Outcome::Cancelled,
                      QStringLiteral("Cancelled: nothing was sent; the receiver still holds its maps as they were."));
    if (outcome == D::Failed)
        return finish(Outcome::NotAnswered, message);
    if (outcome == D::Incomplete)
        return finish(Outcome::Incomplete,
                      downloadIncompleteText(download_->missing(), listing_.maps, download_->reasons(), kept_));
    plan(download_->images(), download_->typs());
}

void ReceiverEditJob::plan(const QHash<QString, QString>& kept, const QList<ReceiverTyp>& typs)
{
    // A ticked TYP file takes the place of the receiver's of its family.
    QList<TickedTile> ticked = request_.ticked;
    // A ticked .typ file (any case) without a family gets one read from the file, so the planner
    // can put it in place of the receiver's TYP of that family; if none can be read it stays
    // without.
    for (TickedTile& t : ticked)
        if (!t.typFamily && QFileInfo(t.path).suffix().compare(QStringLiteral("typ"), Qt::CaseInsensitive) == 0)
            t.typFamily = typFamilyOf(t.path);
    plan_ = planReceiverSet(listing_.maps, kept, ticked, request_.remove, typs);
    // A plan missing maps stops here as Incomplete, with no uploader reasons.
    if (!plan_.missing.isEmpty())
        return finish(Outcome::Incomplete, downloadIncompleteText(plan_.missing, listing_.maps, {}, kept_));
    // The memory the receiver reported takes precedence over the one in the request.
    const std::optional<qint64> memory = listing_.memory ? listing_.memory : request_.memory;
    if (!plan_.paths.isEmpty()) {
        QString problem;
        qint64 bytes = 0;
        // A sizer set by setSizer replaces MapSetEstimator; the estimator gets the map-set name
        // only when the map-set box is checked.
        if (size_) {
            bytes = size_(plan_.paths, &problem);
        } else {
            MapSetEstimator estimator;
            const MapSetSize size = estimator.estimate(
                plan_.paths, request_.choices.mapsetChecked ? request_.choices.mapsetName : QString());
            bytes = size.bytes;
            problem = size.problem;
        }
        if (!problem.isEmpty())
            return finish(Outcome::Refused, QStringLiteral("The new map set cannot be made, so nothing was sent: ") +
                                                problem + keptNote());
        // A set of 5,000,000 bytes against 4,000,000 of memory is Refused; with no memory known,
        // the size is not checked.
        if (memory && bytes > *memory)
            return finish(Outcome::Refused,
                          QStringLiteral("The new map set takes %1, more than the %2 the receiver holds, so nothing "
                                         "was sent.")
                                  .arg(memoryText(bytes), memoryText(*memory)) +
                              keptNote());
    }
    // Without a question set, the answer counts as no and the result is Declined.
    if (!ask_ || !ask_(receiverSetQuestion(plan_, int(listing_.maps.size()), kept_)))
        return finish(Outcome::Declined, QStringLiteral("Nothing was sent.") + keptNote());
    phase_ = Phase::Uploading;
    // Starts from the port-and-speed-only choices, then puts back the map-set settings and the
    // planned paths.
    UploadChoices c = forTrevask20(request_.choices);
    c.mapsetChecked = request_.choices.mapsetChecked;
    c.mapsetName = request_.choices.mapsetName;
    c.maps = plan_.paths;
    // Taking every map off leaves nothing to send: the map memory is erased instead.
    const Command command =
        plan_.paths.isEmpty() ? eraseCommand(request_.programFolder, c) : uploadCommand(request_.programFolder, c);
    upload_ = runner_.makeRun();
    setPercent(0);
    emit phaseStarted(Phase::Uploading, upload_.get());
    connect(upload_.get(), &UploaderRun::progressChanged, this, [this](int percent) { setPercent(percent); });
    connect(upload_.get(), &UploaderRun::finished, this, &ReceiverEditJob::uploadEnded);
    // A run that fails to start is treated as exit code -1, giving UploadFailed.
    connect(upload_.get(), &UploaderRun::failedToStart, this, [this] { uploadEnded(-1); });
    upload_->start(command, kept_);
}

void ReceiverEditJob::uploadEnded(int exitCode)
{
    // Any nonzero exit is UploadFailed, a cancel included, whose line then reads "cancelled".
    if (exitCode == 0)
        return finish(Outcome::Sent, QStringLiteral("The new map set is on the receiver.") + keptNote());
    QString line = lastLineOf(upload_->text());
    if (upload_->cancelled())
        line = QStringLiteral("cancelled");
    finish(Outcome::UploadFailed, uploadFailedText(line, kept_));
}

QString ReceiverEditJob::keptNote() const
{
    // The note starts with a blank line, so it can be appended to any message.
    return kept_.isEmpty() ? QString()
                           : QStringLiteral("\n\nThe receiver's maps as they were are kept in %1.").arg(kept_);
}

void ReceiverEditJob::finish(Outcome outcome, const QString& message)
{
    if (isFinished())
        return;
    outcome_ = outcome;
    message_ = message;
    // errorText is set for every outcome but Sent, Declined and Cancelled.
    if (outcome != Outcome::Sent && outcome != Outcome::Declined && outcome != Outcome::Cancelled)
        setErrorText(message);
    emitResult();
}
