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
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "dialogs.h"
#include "list_file.h"
#include "map_grid.h"
#include "map_grid_model.h"
#include "map_grid_view.h"
#include "map_search.h"
#include "panel_rules.h"
#include "wine_prefix.h"

class RegistryBackend;
class SearchDialog;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `programFolder` is where the uploaders are looked for: Kelvane's own folder.
  MainWindow(Dialogs& dialogs, RegistryBackend& registry, WinePrefix prefix, QString programFolder,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // Start-up: reads the MapSource family list and loads the list or GDB file named on the
  // command line (surrounding double quotes removed), if any.
  void startUp(const QString& commandLine);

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
  void enableControls(std::initializer_list<QWidget*> widgets, bool on);

  Dialogs& dialogs_;
  QString programFolder_;
  Uploader uploader_ = Uploader::Trevask;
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
