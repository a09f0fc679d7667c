#pragma once
// What the Receiver menu items and window start: the receiver's maps listed (names at once),
// their outlines drawn on the map as their TRE files come, the grid's tiles that are already
// on the receiver marked, and the changes to its set (add the ticked maps, take maps off)
// through ReceiverEditJob, which keeps the receiver's maps in a folder of their own first.
// One run at a time; the window answers throughout.

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "kelvane/control/receiver_jobs.h"
#include "kelvane/forms/dialogs.h"
#include "kelvane/forms/receiver_dialog.h"
#include "kelvane/mapview/receiver_layer.h"

class MapListPanel;
class MapView;

class ReceiverActions : public QObject {
    Q_OBJECT
public:
    ReceiverActions(Dialogs& dialogs, QString programFolder, MapListPanel& list, MapView& view, QWidget* window);
    ~ReceiverActions() override;

    // Where runs come from; the machine's processes unless a test sets its own (not owned).
    void setRunner(UploaderRunner* runner) { runner_ = runner ? runner : &processes_; }
    // The port, speed and map-set name the main window's controls say.
    void setChoices(std::function<UploadChoices()> choices) { choices_ = std::move(choices); }
    // The memory known for the port, for a receiver whose listing gives none.
    void setKnownMemory(std::function<std::optional<qint64>(const UploadChoices&)> memory)
    {
        memory_ = std::move(memory);
    }
    // Where kept folders are made (keptFoldersRoot() unless a test sets its own).
    void setKeptRoot(const QString& root) { keptRoot_ = root; }
    const QString& keptRoot() const { return keptRoot_; }
    // How a folder is shown to the user (the desktop's file manager unless a test sets its own).
    void setFolderOpener(std::function<void(const QString&)> open) { openFolder_ = std::move(open); }

    // Opens the Receiver window and lists the receiver's maps; then fetches their outlines.
    void showReceiver();
    // Adds the ticked maps to the receiver's set.
    void addTicked();
    // Takes the maps checked in the Receiver window off the receiver.
    void removeChecked();
    void openKeptFolders();
    // Ends every run, as the main window closes.
    void closeAll();

    ReceiverDialog* dialog() const { return dialog_; }
    ReceiverLayer& layer() { return *layer_; }
    const std::optional<ReceiverListing>& listing() const { return listing_; }
    bool busy() const { return list_ || outlines_ || edit_; }

signals:
    // The receiver's maps were listed (or listed again after a change).
    void listed();
    // A change of the set ended; the message was shown.
    void editFinished(ReceiverEditJob::Outcome outcome);
    // The outline download ended (completed, failed or cancelled).
    void outlinesFinished();

private:
    ReceiverDialog* openDialog();
    void list(bool thenOutlines);
    void listEnded(ReceiverListJob::Outcome outcome, const QString& message, bool thenOutlines);
    void fetchOutlines();
    void outlinesEnded(ReceiverDownloadJob::Outcome outcome, const QString& message);
    void readOutline(const QString& id, const QString& path);
    void outlinesRead(const QStringList& paths);
    void markGrid();
    void edit(QList<TickedTile> ticked, QSet<QString> remove);
    void editEnded(ReceiverEditJob::Outcome outcome, const QString& message);
    void applyBusy();
    QString nameOf(const QString& id) const;

    Dialogs& dialogs_;
    QString programFolder_;
    MapListPanel& mapList_;
    MapView& view_;
    QWidget* window_;
    ProcessRunner processes_;
    UploaderRunner* runner_ = &processes_;
    std::function<UploadChoices()> choices_ = [] { return UploadChoices(); };
    std::function<std::optional<qint64>(const UploadChoices&)> memory_;
    std::function<void(const QString&)> openFolder_;
    QString keptRoot_;
    QPointer<ReceiverDialog> dialog_;
    ReceiverLayer* layer_;
    std::optional<ReceiverListing> listing_;
    std::unique_ptr<ReceiverListJob> list_;
    std::unique_ptr<ReceiverDownloadJob> outlines_;
    std::unique_ptr<QTemporaryDir> outlineFolder_;
    std::unique_ptr<ReceiverEditJob> edit_;
    QHash<QString, QString> outlineSource_;  // read path -> map ID
    QHash<QString, QStringList> tileIds_;    // grid file -> its map IDs
};
