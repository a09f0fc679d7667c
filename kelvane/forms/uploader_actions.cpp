#include "kelvane/forms/uploader_actions.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <QPushButton>

#include "kelvane/control/card_target.h"
#include "kelvane/control/map_copy.h"
#include "kelvane/forms/command_dialog.h"

namespace {

const QString Kelvane = QStringLiteral("KELVANE");

}  // namespace

UploaderActions::UploaderActions(Dialogs& dialogs, RegistryBackend& store, QString programFolder, QWidget* window)
    : QObject(window), dialogs_(dialogs), programFolder_(std::move(programFolder)), window_(window), memory_(store)
{}

UploaderActions::~UploaderActions()
{
    for (qsizetype i = 0; i < ejecting_.size(); ++i)
        QApplication::restoreOverrideCursor();
}

MapSetSize UploaderActions::setSize(const UploadChoices& c)
{
    const bool named = c.uploader == Uploader::Trevask20 && c.mapsetChecked;
    return estimator_.estimate(c.maps, named ? c.mapsetName : QString());
}

UploaderActions::Fit UploaderActions::fit(const UploadChoices& c)
{
    Fit f;
    f.memory = memory_.forPort(memoryPortKey(c));
    if (f.memory)
        f.setBytes = setSize(c).bytes;
    return f;
}

void UploaderActions::centre(QWidget* window)
{
    window->move(window_->x() + (window_->width() - window->width()) / 2,
                 window_->y() + (window_->height() - window->height()) / 2);
}

OutputWindow* UploaderActions::openOutputWindow(const QString& caption)
{
    if (output_) {
        // One run at a time: the window of the last one stays until the user closes it.
        output_->raise();
        output_->activateWindow();
        return nullptr;
    }
    output_ = new OutputWindow(dialogs_, caption, window_);
    centre(output_);
    return output_;
}

UploaderJob* UploaderActions::runInOutputWindow(const QString& caption, const Command& command)
{
    OutputWindow* window = openOutputWindow(caption);
    if (!window)
        return nullptr;
    auto* job = new UploaderJob(*runner_, command, QString(), this);
    window->follow(job);
    job->start();
    return job;
}

void UploaderActions::upload(const UploadChoices& c, bool debugMode)
{
    const Command command = uploadCommand(programFolder_, c);
    if (debugMode) {
        CommandDialog dialog(shellLine(command), window_);
        centre(&dialog);
        dialogs_.showModal(dialog);
        return;
    }
    if (c.uploader == Uploader::Trevask20 && c.createFile)
        return createFile(c);
    if (output_) {
        output_->raise();
        return;
    }
    if (const Fit f = fit(c); f.over()) {
        const QString text = QStringLiteral("The ticked maps take %1, more than the %2 the receiver on %3 holds: "
                                            "the uploader will refuse them.\n\nUpload them anyway?")
                                 .arg(memoryText(f.setBytes), memoryText(*f.memory), memoryPortKey(c));
        if (dialogs_.choose(MessageIcon::Exclamation, Kelvane, text,
                            {QStringLiteral("Cancel"), QStringLiteral("Upload Anyway")}) != 1)
            return;
    }
    runInOutputWindow(QStringLiteral("Uploading maps to GPS . . . ."), command);
}

void UploaderActions::erase(const UploadChoices& c)
{
    runInOutputWindow(QStringLiteral("Erasing all maps in GPS . . . ."), eraseCommand(programFolder_, c));
}

void UploaderActions::testConnection(const UploadChoices& c)
{
    OutputWindow* window = openOutputWindow(QStringLiteral("Testing Connection to GPS . . . ."));
    if (!window)
        return;
    const QString port = memoryPortKey(c);
    auto* job = new UploaderJob(*runner_, testCommand(programFolder_, c), QString(), this);
    window->follow(job);
    connect(job, &Job::result, this, [this, job, port] {
        if (const std::optional<qint64> bytes = availableMemoryIn(job->text()))
            if (memory_.set(port, *bytes))
                emit memoryChanged();
    });
    job->start();
}

void UploaderActions::enterMemory(const UploadChoices& c)
{
    const QString port = memoryPortKey(c);
    if (port.isEmpty()) {
        dialogs_.message(MessageIcon::Exclamation, Kelvane,
                         QStringLiteral("Choose the port the receiver is on first: Folder/Card has no receiver."));
        return;
    }
    const std::optional<qint64> known = memory_.forPort(port);
    const QString answer =
        dialogs_.text(QStringLiteral("Receiver Memory"),
                      QStringLiteral("Map memory of the receiver on %1, in MB (or in bytes, ending in \"bytes\"):")
                          .arg(port),
                      known ? memoryText(*known) : QString());
    if (answer.trimmed().isEmpty())
        return;
    const std::optional<qint64> bytes = typedMemory(answer);
    if (!bytes) {
        dialogs_.message(MessageIcon::Exclamation, Kelvane,
                         QStringLiteral("\"%1\" is not a size: give it in MB, as 24 or 24 MB.").arg(answer));
        return;
    }
    if (!memory_.set(port, *bytes)) {
        dialogs_.message(MessageIcon::Critical, Kelvane, QStringLiteral("The receiver's memory could not be kept."));
        return;
    }
    emit memoryChanged();
}

CardDialog::Choice UploaderActions::chooseCard(const QString& title, RemovableVolume* card)
{
    if (!volumes_ || volumes_->volumes().isEmpty())
        return CardDialog::Choice::OtherFolder;
    CardDialog dialog(*volumes_, title, window_);
    centre(&dialog);
    dialogs_.showModal(dialog);
    *card = dialog.card();
    return dialog.choice();
}

void UploaderActions::createFile(UploadChoices c)
{
    if (output_) {
        output_->raise();  // one run at a time
        return;
    }
    const QString title = QStringLiteral("Choose folder to create GMAPSUPP.IMG into");
    RemovableVolume card;
    const CardDialog::Choice choice = chooseCard(title, &card);
    if (choice == CardDialog::Choice::Cancelled)
        return;
    if (choice == CardDialog::Choice::Card)
        return createFileOnCard(std::move(c), card);
    // A fresh working folder for each image; the job runs the uploader there.
    auto* job = new CombinedFileJob(*runner_, uploadCommand(programFolder_, c), this);
    connect(job, &Job::result, this, [this, job] { createFileFinished(job); });
    connect(job, &CombinedFileJob::uploaderStarted, this, [this](UploaderJob* uploader) {
        if (OutputWindow* window = openOutputWindow(QStringLiteral("Creating GMAPSUPP.IMG . . . .")))
            window->follow(uploader);
    });
    QPointer<CombinedFileJob> running = job;
    job->start();
    if (!running || running->outcome() == CombinedFileJob::Outcome::NoFolder)
        return;  // said so in its result
    // The uploader works on while the user picks the folder.
    const QString target = dialogs_.folder(title);
    window_->raise();
    if (running)
        running->setTarget(target);
}

void UploaderActions::createFileFinished(CombinedFileJob* job)
{
    using enum CombinedFileJob::Outcome;
    if (job->outcome() == Moved)
        dialogs_.message(MessageIcon::Information, QStringLiteral("Success"), createdText(job->target()));
    else if (job->outcome() == MoveFailed)
        dialogs_.message(MessageIcon::Critical, Kelvane,
                         QStringLiteral("GMAPSUPP.IMG could not be moved to ") + job->target() + QStringLiteral(": ") +
                             job->errorText());
    else if (job->outcome() == NoFolder)
        dialogs_.message(MessageIcon::Critical, Kelvane,
                         QStringLiteral("No working folder for GMAPSUPP.IMG: ") + job->errorText());
}

void UploaderActions::createFileOnCard(UploadChoices c, const RemovableVolume& card)
{
    auto refuse = [this](const QString& why) { dialogs_.message(MessageIcon::Critical, Kelvane, why); };
    const MapSetSize size = setSize(c);
    if (const QString why = cardRefusal(card, size.bytes); !why.isEmpty())
        return refuse(why);
    if (!size.problem.isEmpty())
        return refuse(QStringLiteral("GMAPSUPP.IMG cannot be made of these maps: ") + size.problem);
    QString error;
    const QString folder = prepareMapFolder(card.mountPoint, &error);
    if (folder.isEmpty())
        return refuse(QStringLiteral("GMAPSUPP.IMG cannot be written to %1: %2").arg(volumeName(card), error));
    CardImageRequest request;
    request.card = card;
    request.image = QDir(folder).filePath(imageName(QDir(folder).entryList(QDir::Files | QDir::Hidden)));
    if (const QFileInfo old(request.image); old.exists()) {
        const QString keep = QStringLiteral("Keep as %1%2").arg(old.fileName(), BackupSuffix);
        const int answer = dialogs_.choose(MessageIcon::Exclamation, Kelvane,
                                           existingImageText(request.image, old.lastModified(), old.size()),
                                           {keep, QStringLiteral("Replace"), QStringLiteral("Cancel")});
        if (answer != 0 && answer != 1)
            return;
        request.keepBackup = answer == 0;
    }
    c.imagePath = request.image;
    // trevask20 writes beside the image and renames it over the old one only once it is
    // flushed: nothing to move afterwards, and no working folder to clean.
    request.command = uploadCommand(programFolder_, c);
    request.workingFolder = QDir::tempPath();
    auto* job = new CardImageJob(*runner_, volumes_, request, this);
    connect(job, &CardImageJob::uploaderStarted, this, [this](UploaderJob* uploader) {
        if (OutputWindow* window = openOutputWindow(QStringLiteral("Creating GMAPSUPP.IMG . . . .")))
            window->follow(uploader);
    });
    job->setEjectQuestion([this, job] {
        const RemovableVolume& card = job->request().card;
        const int answer =
            dialogs_.choose(MessageIcon::Information, QStringLiteral("Success"), cardImageText(job->request().image, card),
                            {QStringLiteral("Eject"), QStringLiteral("Close")});
        // One eject of a card at a time: the one running says how it went.
        return answer == 0 && volumes_ && !ejecting_.contains(card.id);
    });
    connect(job, &CardImageJob::ejectStarted, this, [this, job] {
        // The unmount writes what is cached and may take many seconds; the window goes on
        // answering meanwhile, with the busy cursor.
        ejecting_.insert(job->request().card.id, job->request().card);
        QApplication::setOverrideCursor(Qt::BusyCursor);
    });
    connect(job, &Job::result, this, [this, job] { cardImageFinished(job); });
    job->start();
}

void UploaderActions::cardImageFinished(CardImageJob* job)
{
    const RemovableVolume card = job->request().card;
    const QString error = job->errorText();
    using enum CardImageJob::Outcome;
    switch (job->outcome()) {
    case BackupFailed:
        dialogs_.message(MessageIcon::Critical, Kelvane,
                         QStringLiteral("%1 cannot be kept as %1%2: %3").arg(job->request().image, BackupSuffix, error));
        return;
    case RestoreFailed:
        dialogs_.message(MessageIcon::Critical, Kelvane, restoreFailedText(job->request().image, error));
        return;
    case Written:
    case RunFailed:
        return;  // the output window says how the run went
    case Ejected:
    case EjectFailed:
        break;
    }
    if (ejecting_.remove(card.id) > 0)
        QApplication::restoreOverrideCursor();
    if (job->outcome() == Ejected)
        dialogs_.message(MessageIcon::Information, Kelvane, ejectedText(card));
    else
        dialogs_.message(MessageIcon::Critical, Kelvane,
                         QStringLiteral("%1 could not be ejected: %2").arg(volumeName(card), error));
}

void UploaderActions::copyMaps(const QStringList& paths)
{
    if (copyProgress_) {
        copyProgress_->raise();  // one copy at a time
        return;
    }
    const QString title = QStringLiteral("Choose folder to copy map(s) to");
    RemovableVolume card;
    CopyMapsJob* job = nullptr;
    switch (chooseCard(title, &card)) {
    case CardDialog::Choice::Cancelled:
        return;
    case CardDialog::Choice::Card:
        // The maps go where the receiver looks for them: the card's map folder.
        job = new CopyMapsJob(paths, card, this);
        break;
    case CardDialog::Choice::OtherFolder: {
        const QString folder = dialogs_.folder(title);
        if (folder.isEmpty())
            return;
        job = new CopyMapsJob(paths, folder, this);
        break;
    }
    }
    auto* progress = new QProgressDialog(QStringLiteral("Copying maps . . . ."), QStringLiteral("Cancel"), 0, 100, window_);
    progress->setObjectName(QStringLiteral("dlgCopyProgress"));
    progress->setAccessibleName(QStringLiteral("Copy progress"));
    progress->setWindowTitle(Kelvane);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    if (auto* cancel = progress->findChild<QPushButton*>()) {
        cancel->setObjectName(QStringLiteral("cmdCancelCopy"));
        cancel->setAccessibleName(QStringLiteral("Cancel"));
    }
    copyProgress_ = progress;
    connect(progress, &QProgressDialog::canceled, job, &Job::kill);
    connect(job, &Job::percentChanged, progress, &QProgressDialog::setValue);
    connect(job, &Job::result, this, [this, job, card] { copyFinished(job, card); });
    progress->show();
    job->start();
}

void UploaderActions::copyFinished(CopyMapsJob* job, const RemovableVolume& card)
{
    if (copyProgress_)
        copyProgress_->close();
    using enum CopyMapsJob::Outcome;
    if (job->outcome() == NoFolder) {
        dialogs_.message(MessageIcon::Critical, Kelvane,
                         QStringLiteral("The maps cannot be copied to %1: %2").arg(volumeName(card), job->errorText()));
        return;
    }
    const CopyResult& result = job->result();
    if (job->outcome() == Cancelled) {
        dialogs_.message(MessageIcon::Information, Kelvane, copyCancelledText(result.copied, job->mapCount(), job->folder()));
        return;
    }
    if (result.copied > 0 || result.failed.isEmpty())
        dialogs_.message(MessageIcon::Information, QStringLiteral("Success"), copiedText(result.copied, job->folder()));
    if (!result.failed.isEmpty())
        dialogs_.message(MessageIcon::Critical, Kelvane, copyFailedText(result.failed, result.reasons));
}

void UploaderActions::closeAll()
{
    if (output_)
        output_->close();
    if (copyProgress_)
        copyProgress_->close();
    // Every job still going stops: an uploader is asked to end, a card image's backup takes
    // its name again, a copy leaves the file it was at as it was.
    // Nothing is said about them any more: the window is going.
    for (Job* job : findChildren<Job*>(Qt::FindDirectChildrenOnly)) {
        job->disconnect(this);
        job->kill();
    }
    qDeleteAll(findChildren<CardImageJob*>(Qt::FindDirectChildrenOnly));
}
