#include "kelvane/forms/receiver_actions.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "kelvane/forms/map_list_panel.h"
#include "kelvane/forms/map_view.h"

namespace {

const QString Kelvane = QStringLiteral("KELVANE");

}  // namespace

ReceiverActions::ReceiverActions(Dialogs& dialogs, QString programFolder, MapListPanel& list, MapView& view,
                                 QWidget* window)
    : QObject(window), dialogs_(dialogs), programFolder_(std::move(programFolder)), mapList_(list), view_(view),
      window_(window), keptRoot_(keptFoldersRoot())
{
    openFolder_ = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    layer_ = new ReceiverLayer(this);
    layer_->setFont(view_.font());
    view_.addLayer(layer_);
    connect(&view_.tileStore(), &TileStore::outlinesReady, this, &ReceiverActions::outlinesRead);
    // Rows loaded after the listing are marked as they come.
    QAbstractItemModel* model = mapList_.model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &ReceiverActions::markGrid);
    connect(model, &QAbstractItemModel::modelReset, this, &ReceiverActions::markGrid);
    connect(&mapList_, &MapListPanel::selectionChanged, this, &ReceiverActions::applyBusy);
}

ReceiverActions::~ReceiverActions() = default;

ReceiverDialog* ReceiverActions::openDialog()
{
    if (!dialog_) {
        dialog_ = new ReceiverDialog(window_);
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog_, &ReceiverDialog::cancelRequested, this, [this] {
            if (edit_)
                edit_->kill();
            else if (outlines_)
                outlines_->kill();
            else if (list_)
                list_->kill();
        });
        connect(dialog_, &ReceiverDialog::addRequested, this, &ReceiverActions::addTicked);
        connect(dialog_, &ReceiverDialog::removeRequested, this, &ReceiverActions::removeChecked);
        connect(dialog_, &ReceiverDialog::keptFoldersRequested, this, &ReceiverActions::openKeptFolders);
        // Outlines are for the window: closing it ends their download. A change of the set
        // goes on, and says how it ended.
        connect(dialog_, &QDialog::finished, this, [this] {
            if (outlines_)
                outlines_->kill();
        });
        connect(dialog_, &ReceiverDialog::refreshRequested, this, [this] {
            if (!busy())
                list(true);
        });
        if (listing_)
            dialog_->showListing(*listing_);
        dialog_->move(window_->x() + (window_->width() - dialog_->width()) / 2,
                      window_->y() + (window_->height() - dialog_->height()) / 2);
    }
    applyBusy();
    dialog_->show();
    dialog_->raise();
    return dialog_;
}

void ReceiverActions::applyBusy()
{
    if (!dialog_)
        return;
    dialog_->setBusy(busy());
    dialog_->setCanAdd(mapList_.grid().selectedCount() > 0);
    if (!busy())
        dialog_->hideProgress();
}

void ReceiverActions::showReceiver()
{
    openDialog();
    if (busy())
        return;  // the run under way goes on; its window is in front
    list(true);
}

void ReceiverActions::list(bool thenOutlines)
{
    list_ = std::make_unique<ReceiverListJob>(*runner_, receiverListCommand(programFolder_, choices_()));
    list_->setAutoDelete(false);
    connect(list_.get(), &Job::result, this,
            [this, thenOutlines] { listEnded(list_->outcome(), list_->errorText(), thenOutlines); });
    if (dialog_) {
        dialog_->setStatus(QStringLiteral("Asking the receiver for its maps . . . ."));
        dialog_->showProgress(QStringLiteral("Listing"), -1);
    }
    applyBusy();
    list_->start();
}

void ReceiverActions::listEnded(ReceiverListJob::Outcome outcome, const QString& message, bool thenOutlines)
{
    // The job is let go after its signal has returned.
    ReceiverListJob* job = list_.release();
    job->deleteLater();
    if (outcome == ReceiverListJob::Outcome::Listed) {
        listing_ = job->listing();
        // Outlines of maps no longer there go; those still there stay until read again.
        QSet<QString> ids;
        for (const ReceiverMap& m : listing_->maps)
            ids.insert(m.id);
        const QList<ReceiverLayer::Outline> shown = layer_->outlines();
        layer_->clear();
        for (const ReceiverLayer::Outline& o : shown)
            if (ids.contains(o.id))
                layer_->setOutline(o.id, nameOf(o.id), o.world);
        if (dialog_)
            dialog_->showListing(*listing_);
        markGrid();
        emit listed();
        if (thenOutlines && !listing_->maps.isEmpty()) {
            applyBusy();
            fetchOutlines();
            return;
        }
    } else if (outcome == ReceiverListJob::Outcome::Failed) {
        if (dialog_)
            dialog_->setStatus(message);
        dialogs_.message(MessageIcon::Critical, Kelvane, message);
    } else if (dialog_) {
        dialog_->setStatus(QStringLiteral("Cancelled."));
    }
    applyBusy();
}

void ReceiverActions::fetchOutlines()
{
    outlineFolder_ = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("kelvane-receiver-XXXXXX")));
    if (!outlineFolder_->isValid())
        return;
    outlines_ = std::make_unique<ReceiverDownloadJob>(
        *runner_, receiverDownloadCommand(programFolder_, choices_(), outlineFolder_->path()), outlineFolder_->path(),
        listing_->maps);
    outlines_->setAutoDelete(false);
    connect(outlines_.get(), &ReceiverDownloadJob::treArrived, this, &ReceiverActions::readOutline);
    connect(outlines_.get(), &Job::percentChanged, this, [this](int percent) {
        if (dialog_)
            dialog_->showProgress(QStringLiteral("Reading the maps' outlines"), percent);
    });
    connect(outlines_.get(), &Job::result, this, [this] { outlinesEnded(outlines_->outcome(), outlines_->message()); });
    if (dialog_)
        dialog_->showProgress(QStringLiteral("Reading the maps' outlines"), 0);
    applyBusy();
    outlines_->start();
}

void ReceiverActions::outlinesEnded(ReceiverDownloadJob::Outcome outcome, const QString& message)
{
    ReceiverDownloadJob* job = outlines_.release();
    job->deleteLater();
    // The rebuilt maps stay in the temporary folder until the next listing: the outlines of
    // those whose TRE went by unseen are read from them.
    for (auto it = job->images().cbegin(); it != job->images().cend(); ++it)
        readOutline(it.key(), it.value());
    if (dialog_ && outcome == ReceiverDownloadJob::Outcome::Failed)
        dialog_->setStatus(dialog_->status() + QStringLiteral("\nThe outlines did not come: ") + message);
    applyBusy();
    emit outlinesFinished();
}

void ReceiverActions::readOutline(const QString& id, const QString& path)
{
    outlineSource_.insert(path, id);
    view_.tileStore().requestOutlines({path});
}

void ReceiverActions::outlinesRead(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QString id = outlineSource_.value(path);
        if (id.isEmpty())
            continue;
        const TileStore::Entry* entry = view_.tileStore().entry(path);
        if (!entry || entry->outlines.empty())
            continue;
        outlineSource_.remove(path);
        layer_->setOutline(id, nameOf(id), entry->outlines);
        if (const std::optional<QRectF> all = layer_->bounds())
            view_.fitIfEmpty(*all);
    }
}

QString ReceiverActions::nameOf(const QString& id) const
{
    if (listing_)
        for (const ReceiverMap& m : listing_->maps)
            if (m.id == id)
                return m.name;
    return QString();
}

void ReceiverActions::markGrid()
{
    QSet<QString> marked;
    if (listing_) {
        QSet<QString> ids;
        for (const ReceiverMap& m : listing_->maps)
            ids.insert(m.id);
        const MapGrid& grid = mapList_.grid();
        for (int r = 0; r < grid.rowCount(); ++r) {
            const MapRow& row = grid.row(r);
            if (row.tick == TickState::Missing)
                continue;
            const QString path = row.fullPath();
            auto known = tileIds_.find(path);
            if (known == tileIds_.end())
                known = tileIds_.insert(path, mapIdsOfTile(path));
            for (const QString& id : *known)
                if (ids.contains(id))
                    marked.insert(path);
        }
    }
    mapList_.model()->setOnReceiver(marked);
}

void ReceiverActions::addTicked()
{
    QList<TickedTile> ticked;
    for (const QString& path : mapList_.grid().selectedFullPaths())
        ticked.append({path, mapIdsOfTile(path)});
    if (ticked.isEmpty()) {
        dialogs_.message(MessageIcon::Exclamation, Kelvane, QStringLiteral("Tick the maps to add first."));
        return;
    }
    edit(std::move(ticked), {});
}

void ReceiverActions::removeChecked()
{
    const QSet<QString> remove = dialog_ ? dialog_->checkedIds() : QSet<QString>();
    if (remove.isEmpty()) {
        // The maps to take off are chosen in the Receiver window's list.
        showReceiver();
        return;
    }
    edit({}, remove);
}

void ReceiverActions::edit(QList<TickedTile> ticked, QSet<QString> remove)
{
    openDialog();
    if (busy())
        return;
    ReceiverEditRequest request;
    request.programFolder = programFolder_;
    request.choices = choices_();
    request.ticked = std::move(ticked);
    request.remove = std::move(remove);
    request.keptRoot = keptRoot_;
    if (memory_)
        request.memory = memory_(request.choices);
    edit_ = std::make_unique<ReceiverEditJob>(*runner_, request);
    edit_->setAutoDelete(false);
    edit_->setQuestion([this](const QString& text) {
        return dialogs_.choose(MessageIcon::Exclamation, Kelvane, text,
                               {QStringLiteral("Send"), QStringLiteral("Cancel")}) == 0;
    });
    connect(edit_.get(), &ReceiverEditJob::phaseStarted, this, [this](ReceiverEditJob::Phase phase, UploaderRun*) {
        if (!dialog_)
            return;
        switch (phase) {
        case ReceiverEditJob::Phase::Listing:
            dialog_->showProgress(QStringLiteral("Listing the receiver's maps"), -1);
            break;
        case ReceiverEditJob::Phase::Downloading:
            dialog_->showProgress(QStringLiteral("Keeping the receiver's maps"), 0);
            break;
        case ReceiverEditJob::Phase::Uploading:
            dialog_->showProgress(QStringLiteral("Sending the new set"), 0);
            break;
        }
    });
    connect(edit_.get(), &Job::percentChanged, this, [this](int percent) {
        if (dialog_ && edit_)
            dialog_->showProgress(edit_->phase() == ReceiverEditJob::Phase::Uploading
                                      ? QStringLiteral("Sending the new set")
                                      : QStringLiteral("Keeping the receiver's maps"),
                                  percent);
    });
    connect(edit_.get(), &Job::result, this, [this] { editEnded(edit_->outcome(), edit_->message()); });
    applyBusy();
    edit_->start();
}

void ReceiverActions::editEnded(ReceiverEditJob::Outcome outcome, const QString& message)
{
    ReceiverEditJob* job = edit_.release();
    job->deleteLater();
    using enum ReceiverEditJob::Outcome;
    // What was sent is known here already: its outlines come from the files themselves.
    if (outcome == Sent)
        for (const QString& path : job->plan().paths)
            for (const QString& id : mapIdsOfTile(path))
                readOutline(id, path);
    applyBusy();
    if (dialog_)
        dialog_->setStatus(message);
    switch (outcome) {
    case Sent:
        dialogs_.message(MessageIcon::Information, QStringLiteral("Success"), message);
        break;
    case Declined:
    case Cancelled:
        break;
    case NotAnswered:
    case Incomplete:
    case Refused:
    case UploadFailed:
    case NoFolder:
        dialogs_.message(MessageIcon::Critical, Kelvane, message);
        break;
    }
    emit editFinished(outcome);
    if (outcome == Sent || outcome == UploadFailed)
        list(false);  // what the receiver holds now
}

void ReceiverActions::openKeptFolders()
{
    QDir().mkpath(keptRoot_);
    openFolder_(keptRoot_);
}

void ReceiverActions::closeAll()
{
    if (dialog_)
        dialog_->close();
    edit_.reset();
    outlines_.reset();
    list_.reset();
}
