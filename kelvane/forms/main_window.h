#pragma once
// Kelvane's main window: the map list above the uploader controls, the map view beside
// them (a splitter, so it can be made small), and the menus. It starts up, wires the two panels together, runs what the
// uploader panel asks for in the output window and closes everything when it closes.

#include <QAction>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "kelvane/control/combined_file_job.h"
#include "kelvane/control/panel_rules.h"
#include "kelvane/control/uploader_command.h"
#include "kelvane/control/uploaders.h"
#include "kelvane/forms/about_dialog.h"
#include "kelvane/forms/card_dialog.h"
#include "kelvane/forms/dialogs.h"
#include "kelvane/forms/map_list_panel.h"
#include "kelvane/forms/map_view.h"
#include "kelvane/forms/output_window.h"
#include "kelvane/forms/uploader_panel.h"
#include "kelvane/maplist/map_grid.h"
#include "kelvane/maplist/map_search.h"
#include "kelvane/platform/removable_volumes.h"
#include "kelvane/platform/serial_ports.h"
#include "kelvane/platform/wine_prefix.h"

class RegistryBackend;
class SearchDialog;
class TripActions;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `programFolder` is where the uploaders are looked for: Kelvane's own folder.
    MainWindow(Dialogs& dialogs, RegistryBackend& registry, WinePrefix prefix, QString programFolder,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up: finds the uploaders (false, after saying so, when neither is there), reads
    // the MapSource family list and loads the list or GDB file named on the command line
    // (surrounding double quotes removed), if any.
    bool startUp(const QString& commandLine);
    // Adds the serial ports this machine has to the port list, after COM1 to COM9.
    void addPorts(const QList<SerialPortEntry>& ports);
    // The memory cards Create File and Copy Maps offer (not owned); without them, or while
    // none is mounted, both ask for a folder.
    void setRemovableVolumes(RemovableVolumes* volumes);
    // The output window of the last run while it is open.
    OutputWindow* outputWindow() const { return output_; }

    MapListPanel* mapList() const { return mapList_; }
    UploaderPanel* uploaderPanel() const { return uploaderPanel_; }
    MapView* mapView() const { return mapView_; }
    TripActions* tripActions() const { return trips_; }
    const MapGrid& grid() const { return mapList_->grid(); }
    const SearchSettings& searchSettings() const { return searchSettings_; }
    // The MapSource families read at start-up.
    const QStringList& mapFamilies() const { return mapList_->mapFamilies(); }

    // Adds every IMG and TYP file of `folder` (ending in "/") to the grid.
    void loadFolder(const QString& folder) { mapList_->loadFolder(folder); }
    // Reads `path`: a list file, or anything else through the GDB import.
    void readListFile(const QString& path) { mapList_->readListFile(path); }

public slots:
    // Connected by name, as uic would: on_<control>_<signal>.
    void on_mnuSearch_triggered();
    void on_mnuDebug_triggered();
    void on_mnuUseTrevask1_triggered();
    void on_mnuUseTrevask2_triggered();
    void on_mnuTestConnection_triggered();
    void on_mnuAbout_triggered();

protected:
    // Closing the main window closes every other window of Kelvane and removes its working
    // folder, with any combined image left in it.
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void wirePanels();
    // Shows what the panel rules make of the current choices.
    void applyPanel();
    void portChosen(PortKind kind);
    void switchUploader(Uploader uploader);
    UploadChoices choices() const;
    void upload();
    void createFile(UploadChoices choices);
    // trevask20 writes the image straight into the card's map folder (-o), after the checks
    // that need no uploader: the set's size against the card, an image already there.
    void createFileOnCard(UploadChoices choices, const RemovableVolume& card);
    void cardImageEnded(const RemovableVolume& card, const QString& image, bool backedUp, int exitCode);
    // Says how the eject started in cardImageEnded went.
    void ejectFinished(const QString& id, bool ok, const QString& error);
    // The card list when cards are mounted; OtherFolder when there are none to offer.
    CardDialog::Choice chooseCard(const QString& title, RemovableVolume* card);
    void createFileFinished(CombinedFileJob::Outcome outcome, const QString& target, const QString& error);
    void copyMaps();
    void erase();
    // Opens the output window on `command`; nothing runs while one is still open.
    OutputWindow* runInOutputWindow(const QString& caption, const Command& command, const QString& workingFolder = {});
    void centreOverThis(QWidget* window);

    Dialogs& dialogs_;
    QString programFolder_;
    RegistryBackend& registry_;
    Uploader uploader_ = Uploader::Trevask;
    FoundUploaders found_;
    QPointer<OutputWindow> output_;
    QPointer<AboutDialog> about_;
    QPointer<RemovableVolumes> volumes_;
    // The cards being ejected, by id; the busy cursor is shown once for each.
    QHash<QString, RemovableVolume> ejecting_;
    std::unique_ptr<CombinedFileJob> createJob_;
    SearchSettings searchSettings_;
    std::unique_ptr<SearchDialog> search_;
    MapListPanel* mapList_;
    UploaderPanel* uploaderPanel_;
    MapView* mapView_;
    TripActions* trips_;

    // Menus, named as the program names them.
    QAction *mnuUseTrevask1, *mnuUseTrevask2, *mnuSeperator1, *mnuDebug, *mnuSeperator2, *mnuExit;
    QAction *mnuSearch, *mnuTestConnection, *mnuAbout;
};
