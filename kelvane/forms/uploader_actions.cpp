#include "kelvane/forms/uploader_actions.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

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

OutputWindow* UploaderActions::runInOutputWindow(const QString& caption, const Command& command,
                                                 const QString& workingFolder)
{
    OutputWindow* window = openOutputWindow(caption);
    if (window)
        window->start(*runner_, command, workingFolder);
    return window;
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
    connect(window, &OutputWindow::ended, this, [this, window, port] {
        if (!window->run())
            return;
        if (const std::optional<qint64> bytes = availableMemoryIn(window->run()->text()))
            if (memory_.set(port, *bytes))
                emit memoryChanged();
    });
    window->start(*runner_, testCommand(programFolder_, c));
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
    const Command command = uploadCommand(programFolder_, c);
    // A fresh working folder for each image.
    createJob_ = std::make_unique<CombinedFileJob>();
    if (!createJob_->isValid()) {
        dialogs_.message(MessageIcon::Critical, Kelvane,
                         QStringLiteral("No working folder for GMAPSUPP.IMG: ") + createJob_->errorString());
        createJob_.reset();
        return;
    }
    CombinedFileJob* job = createJob_.get();
    connect(job, &CombinedFileJob::finished, this, &UploaderActions::createFileFinished);
    OutputWindow* window =
        runInOutputWindow(QStringLiteral("Creating GMAPSUPP.IMG . . . ."), command, job->workingFolder());
    connect(window, &OutputWindow::ended, job, &CombinedFileJob::setExitCode);
    // The uploader works on while the user picks the folder.
    const QString target = dialogs_.folder(title);
    window_->raise();
    if (createJob_.get() == job)
        job->setTarget(target);
}

void UploaderActions::createFileFinished(CombinedFileJob::Outcome outcome, const QString& target,
                                         const QString& error)
{
    if (outcome == CombinedFileJob::Outcome::Moved)
        dialogs_.message(MessageIcon::Information, QStringLiteral("Success"), createdText(target));
    else if (outcome == CombinedFileJob::Outcome::MoveFailed)
        dialogs_.message(MessageIcon::Critical, Kelvane,
                         QStringLiteral("GMAPSUPP.IMG could not be moved to ") + target + QStringLiteral(": ") + error);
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
    connect(job, &CardImageJob::runStarted, this, [this](UploaderRun* run) {
        if (OutputWindow* window = openOutputWindow(QStringLiteral("Creating GMAPSUPP.IMG . . . .")))
            window->follow(run);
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
    connect(job, &CardImageJob::finished, this,
            [this, job](CardImageJob::Outcome outcome, const QString& error) { cardImageFinished(job, outcome, error); });
    job->start();
}

void UploaderActions::cardImageFinished(CardImageJob* job, CardImageJob::Outcome outcome, const QString& error)
{
    job->deleteLater();
    const RemovableVolume card = job->request().card;
    using enum CardImageJob::Outcome;
    if (outcome == BackupFailed) {
        dialogs_.message(MessageIcon::Critical, Kelvane,
                         QStringLiteral("%1 cannot be kept as %1%2: %3").arg(job->request().image, BackupSuffix, error));
        return;
    }
    if (outcome != Ejected && outcome != EjectFailed)
        return;  // the output window says how the run went
    if (ejecting_.remove(card.id) > 0)
        QApplication::restoreOverrideCursor();
    if (outcome == Ejected)
        dialogs_.message(MessageIcon::Information, Kelvane, ejectedText(card));
    else
        dialogs_.message(MessageIcon::Critical, Kelvane,
                         QStringLiteral("%1 could not be ejected: %2").arg(volumeName(card), error));
}

void UploaderActions::copyMaps(const QStringList& paths)
{
    const QString title = QStringLiteral("Choose folder to copy map(s) to");
    RemovableVolume card;
    std::unique_ptr<CopyMapsJob> job;
    switch (chooseCard(title, &card)) {
    case CardDialog::Choice::Cancelled:
        return;
    case CardDialog::Choice::Card:
        // The maps go where the receiver looks for them: the card's map folder.
        job = std::make_unique<CopyMapsJob>(paths, card);
        break;
    case CardDialog::Choice::OtherFolder: {
        const QString folder = dialogs_.folder(title);
        if (folder.isEmpty())
            return;
        job = std::make_unique<CopyMapsJob>(paths, folder);
        break;
    }
    }
    CopyMapsJob* j = job.get();
    connect(j, &CopyMapsJob::finished, this,
            [this, j, card](CopyMapsJob::Outcome outcome, const QString& folder, const QString& error) {
                if (outcome == CopyMapsJob::Outcome::NoFolder) {
                    dialogs_.message(MessageIcon::Critical, Kelvane,
                                     QStringLiteral("The maps cannot be copied to %1: %2").arg(volumeName(card), error));
                    return;
                }
                const CopyResult& result = j->result();
                if (result.copied > 0 || result.failed.isEmpty())
                    dialogs_.message(MessageIcon::Information, QStringLiteral("Success"),
                                     copiedText(result.copied, folder));
                if (!result.failed.isEmpty())
                    dialogs_.message(MessageIcon::Critical, Kelvane, copyFailedText(result.failed));
            });
    j->start();
}

void UploaderActions::closeAll()
{
    if (output_)
        output_->close();
    createJob_.reset();
    // A card image still being written: its run ends and the backup takes its name again.
    qDeleteAll(findChildren<CardImageJob*>(Qt::FindDirectChildrenOnly));
}
