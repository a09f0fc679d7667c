#pragma once
// Kelvane's main window: the map grid with its list commands, and the uploader controls
// (port kind, speed, map-set name, action buttons, erase confirmation, menus).

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "kelvane/control/panel_rules.h"
#include "kelvane/control/uploader_command.h"
#include "kelvane/control/uploaders.h"
#include "kelvane/forms/about_dialog.h"
#include "kelvane/forms/dialogs.h"
#include "kelvane/forms/map_grid_model.h"
#include "kelvane/forms/map_grid_view.h"
#include "kelvane/forms/output_window.h"
#include "kelvane/maplist/list_file.h"
#include "kelvane/maplist/map_grid.h"
#include "kelvane/maplist/map_search.h"
#include "kelvane/platform/serial_ports.h"
#include "kelvane/platform/wine_prefix.h"

class RegistryBackend;
class SearchDialog;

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
    // The output window of the last run while it is open.
    OutputWindow* outputWindow() const { return output_; }

    const MapGrid& grid() const { return grid_; }
    const SearchSettings& searchSettings() const { return searchSettings_; }
    QStringList mapFamilies;
    QString listFilePath;

    // Adds every IMG and TYP file of `folder` (ending in "/") to the grid.
    void loadFolder(const QString& folder);
    // Reads ListFilePath: a list file, or anything else through the GDB import.
    void readListFile();

public slots:
    // Connected by name, as uic would: on_<control>_<signal>.
    void on_cmdFileOpen_clicked();
    void on_cmdLoadList_clicked();
    void on_cmdSaveList_clicked();
    void on_cmdSelectAll_clicked();
    void on_cmdSelectNone_clicked();
    void on_cmdClearGrid_clicked();
    void on_mnuSearch_triggered();
    // `row` 0 is the header row, 1 and up the map rows, -1 nothing.
    void on_MSFlexGrid1_mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int row, int column);
    void on_MSFlexGrid1_mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int row, int column);
    // Space on the grid, or an assistive tool's "Toggle": as a plain click on the row's box.
    void on_MSFlexGrid1_tickRequested(int row);
    // A port kind chosen, by the user or from code (a list file's header).
    void on_optAuto_toggled(bool on);
    void on_optCOM_toggled(bool on);
    void on_optUSB_toggled(bool on);
    void on_optMem_toggled(bool on);
    void on_chkCreateFile_toggled(bool on);
    void on_chkMapset_toggled(bool on);
    void on_mnuDebug_triggered();
    void on_mnuUseTrevask1_triggered();
    void on_mnuUseTrevask2_triggered();
    void on_cmdUpload_clicked();
    void on_cmdCreateFile_clicked();
    void on_cmdDebug_clicked();
    void on_cmdCopyMaps_clicked();
    void on_cmdEraseGPS_clicked();
    void on_optSureYes_clicked();
    void on_optSureNo_clicked();
    void on_mnuTestConnection_triggered();
    void on_mnuAbout_triggered();

protected:
    // Closing the main window closes every other window of Kelvane and removes its working
    // folder, with any combined image left in it.
    void closeEvent(QCloseEvent* event) override;

private:
    PanelState panelState() const;
    // Shows what the panel rules make of the current choices.
    void applyPanel();
    void portChosen(PortKind kind);
    void switchUploader(Uploader uploader);
    void buildMenus();
    void buildGridArea(QWidget* central);
    void buildUploaderControls(QWidget* central);
    void applyColumnWidths();
    void appendRows(QList<MapRow> rows);
    void updateLabels();
    PortKind portKind() const;
    void applyListHeader(const ListHeader& header);
    void enableAfterSelection();
    QString portName() const;
    int speed() const;
    UploadChoices choices() const;
    // Opens the output window on `command`; nothing runs while one is still open.
    OutputWindow* runInOutputWindow(const QString& caption, const Command& command, const QString& workingFolder = {});
    void hideEraseConfirmation();
    void finishCreateFile();
    void centreOverThis(QWidget* window);
    void enableControls(std::initializer_list<QWidget*> widgets, bool on);

    Dialogs& dialogs_;
    QString programFolder_;
    Uploader uploader_ = Uploader::Trevask;
    FoundUploaders found_;
    QPointer<OutputWindow> output_;
    QPointer<AboutDialog> about_;
    // Create-file mode: the uploader writes the combined image in a folder of Kelvane's own;
    // it moves to the folder the user picks once the uploader has ended well.
    std::unique_ptr<QTemporaryDir> workFolder_;
    std::optional<QString> createTarget_;  // empty: the user cancelled
    std::optional<int> createExit_;
    RegistryBackend& registry_;
    WinePrefix prefix_;
    MapGrid grid_;
    MapGridModel* model_;
    SearchSettings searchSettings_;
    std::unique_ptr<SearchDialog> search_;

    // Controls, named as the program names them.
    MapGridView* MSFlexGrid1;
    QLabel *lblFilesSelected, *lblTotalBytes;
    QLabel *picChecked, *picUnchecked, *picNoFileExist;
    QPushButton *cmdSelectAll, *cmdSelectNone, *cmdClearGrid, *cmdSaveList, *cmdLoadList, *cmdFileOpen;
    QGroupBox* Frame1;
    QRadioButton *optAuto, *optCOM, *optUSB, *optMem;
    QComboBox* cboCOM;
    QGroupBox* fmeSpeed;
    QRadioButton *opt115200, *opt57600, *opt38400, *opt19200, *opt9600;
    QLabel *lbl115200, *lbl57600, *lbl38400, *lbl19200, *lbl9600;
    QCheckBox* chkCreateFile;
    QGroupBox* fmeMapset;
    QCheckBox* chkMapset;
    QLabel* lblEnterMapset;
    QLineEdit* txtMapset;
    QPushButton *cmdUpload, *cmdCreateFile, *cmdCopyMaps, *cmdDebug;
    QPushButton* cmdEraseGPS;
    QLabel* lblAreYouSure;
    QRadioButton *optSureYes, *optSureNo;
    QPushButton* cmdExit;
    QAction *mnuUseTrevask1, *mnuUseTrevask2, *mnuSeperator1, *mnuDebug, *mnuSeperator2, *mnuExit;
    QAction *mnuSearch, *mnuTestConnection, *mnuAbout;
};
