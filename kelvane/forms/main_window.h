#pragma once
// Kelvane's main window: the map list above the uploader controls, the map view beside
// them (a splitter, so it can be made small), and the menus. It starts up, wires the panels
// to each other and to the runs (UploaderActions) and closes everything when it closes.

#include <QAction>
#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "kelvane/control/panel_rules.h"
#include "kelvane/control/uploader_command.h"
#include "kelvane/control/uploaders.h"
#include "kelvane/forms/about_dialog.h"
#include "kelvane/forms/dialogs.h"
#include "kelvane/forms/map_list_panel.h"
#include "kelvane/forms/map_view.h"
#include "kelvane/forms/output_window.h"
#include "kelvane/forms/uploader_actions.h"
#include "kelvane/forms/uploader_panel.h"
#include "kelvane/maplist/map_grid.h"
#include "kelvane/maplist/map_search.h"
#include "kelvane/platform/removable_volumes.h"
#include "kelvane/platform/serial_ports.h"
#include "kelvane/platform/wine_prefix.h"

class RegistryBackend;
class ReceiverActions;
class SearchDialog;
class MakeMapsDialog;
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
    void setRemovableVolumes(RemovableVolumes* volumes) { actions_->setRemovableVolumes(volumes); }
    // Where the runs come from; the machine's processes unless a test sets its own (not owned).
    void setUploaderRunner(UploaderRunner* runner);
    // The output window of the last run while it is open.
    OutputWindow* outputWindow() const { return actions_->outputWindow(); }
    UploaderActions* actions() const { return actions_; }
    ReceiverActions* receiver() const { return receiver_; }
    // File > Make Maps from OpenStreetMap's dialog, once opened.
    MakeMapsDialog* makeMapsDialog() const;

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
    void on_mnuMemory_triggered();
    void on_mnuReceiver_triggered();
    void on_mnuAddToReceiver_triggered();
    void on_mnuRemoveFromReceiver_triggered();
    void on_mnuKeptMaps_triggered();
    void on_mnuAbout_triggered();
    void on_mnuMakeMaps_triggered();

protected:
    // Closing the main window closes every other window of Kelvane and removes its working
    // folder, with any combined image left in it.
    void closeEvent(QCloseEvent* event) override;

private:
    // Every menu and its items; one place, so commands are added in one place.
    void buildMenus();
    void wirePanels();
    // Shows what the panel rules make of the current choices, and the ticked set against
    // the receiver's memory.
    void applyPanel();
    void showFit();
    void portChosen(PortKind kind);
    void switchUploader(Uploader uploader);
    UploadChoices choices() const;

    Dialogs& dialogs_;
    QString programFolder_;
    RegistryBackend& registry_;
    FoundUploaders found_;
    QPointer<AboutDialog> about_;
    QPointer<MakeMapsDialog> makeMaps_;
    SearchSettings searchSettings_;
    std::unique_ptr<SearchDialog> search_;
    MapListPanel* mapList_;
    UploaderPanel* uploaderPanel_;
    MapView* mapView_;
    UploaderActions* actions_;
    TripActions* trips_;
    ReceiverActions* receiver_;

    // Menus, named as the program names them.
    QAction *mnuUseTrevask1, *mnuUseTrevask2, *mnuSeperator1, *mnuDebug, *mnuSeperator2, *mnuExit;
    QAction *mnuMemory, *mnuSearch, *mnuTestConnection, *mnuAbout;
    QAction *mnuReceiver, *mnuAddToReceiver, *mnuRemoveFromReceiver, *mnuKeptMaps;
    QAction* mnuMakeMaps;
};
