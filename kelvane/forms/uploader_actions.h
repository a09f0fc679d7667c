#pragma once
// What the uploader panel and the menus start: upload, erase, Test Connection, Create File
// (into a folder, or onto a memory card) and Copy Maps. The wiring only: each run is a job of
// control/ that owns its work; this asks the user what the jobs need (through Dialogs), has
// the output window or the copy's progress dialog follow them, and says how they ended. It
// also knows the ticked set's size against the receiver's memory.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include "kelvane/control/card_image_job.h"
#include "kelvane/control/combined_file_job.h"
#include "kelvane/control/copy_maps_job.h"
#include "kelvane/control/map_set_size.h"
#include "kelvane/control/receiver_memory.h"
#include "kelvane/control/uploader_job.h"
#include "kelvane/control/uploader_runner.h"
#include "kelvane/forms/card_dialog.h"
#include "kelvane/forms/dialogs.h"
#include "kelvane/forms/output_window.h"

class UploaderActions : public QObject {
    Q_OBJECT
public:
    // `window` owns the dialogs and windows shown; `store` keeps each port's receiver memory.
    UploaderActions(Dialogs& dialogs, RegistryBackend& store, QString programFolder, QWidget* window);
    ~UploaderActions() override;

    // Where runs come from; the machine's processes unless a test sets its own (not owned).
    void setRunner(UploaderRunner* runner) { runner_ = runner ? runner : &processes_; }
    // The memory cards Create File and Copy Maps offer (not owned); without them, or while
    // none is mounted, both ask for a folder.
    void setRemovableVolumes(RemovableVolumes* volumes) { volumes_ = volumes; }
    // The output window of the last run while it is open.
    OutputWindow* outputWindow() const { return output_; }
    // The progress of Copy Maps while it copies.
    QProgressDialog* copyProgress() const { return copyProgress_; }

    // The ticked set (choices.maps) against the memory known for the chosen port.
    struct Fit {
        qint64 setBytes = 0;
        std::optional<qint64> memory;
        bool over() const { return memory && setBytes > *memory; }
    };
    Fit fit(const UploadChoices& choices);
    // The size of the set as the uploader will write it.
    MapSetSize setSize(const UploadChoices& choices);
    ReceiverMemory& receiverMemory() { return memory_; }

    // The upload (or, with trevask20 and create-file, Create File); in debug mode the command
    // is shown instead. An upload that does not fit the receiver's memory asks first.
    void upload(const UploadChoices& choices, bool debugMode);
    void erase(const UploadChoices& choices);
    // Runs the receiver test; the memory it reports is kept for the port.
    void testConnection(const UploadChoices& choices);
    // Copies on a thread of its own, with a progress dialog and Cancel.
    void copyMaps(const QStringList& paths);
    // Asks for the receiver's memory on the chosen port and keeps it.
    void enterMemory(const UploadChoices& choices);
    // The output window closed and every job stopped, as the main window closes.
    void closeAll();

signals:
    // The memory known for a port changed.
    void memoryChanged();

private:
    // Runs `command` as a job the output window follows; nothing runs while one is still open.
    UploaderJob* runInOutputWindow(const QString& caption, const Command& command);
    OutputWindow* openOutputWindow(const QString& caption);
    void centre(QWidget* window);
    // The card list when cards are mounted; OtherFolder when there are none to offer.
    CardDialog::Choice chooseCard(const QString& title, RemovableVolume* card);
    void createFile(UploadChoices choices);
    void createFileFinished(CombinedFileJob* job);
    // trevask20 writes the image straight into the card's map folder (-o), after the checks
    // that need no uploader: the set's size against the card, an image already there.
    void createFileOnCard(UploadChoices choices, const RemovableVolume& card);
    void cardImageFinished(CardImageJob* job);
    void copyFinished(CopyMapsJob* job, const RemovableVolume& card);

    Dialogs& dialogs_;
    QString programFolder_;
    QWidget* window_;
    ProcessRunner processes_;
    UploaderRunner* runner_ = &processes_;
    QPointer<RemovableVolumes> volumes_;
    QPointer<OutputWindow> output_;
    QPointer<QProgressDialog> copyProgress_;
    // The cards being ejected, by id; the busy cursor is shown once for each.
    QHash<QString, RemovableVolume> ejecting_;
    MapSetEstimator estimator_;
    ReceiverMemory memory_;
};
