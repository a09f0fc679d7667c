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
#include "wine_prefix.h"

class RegistryBackend;
class frmSearch;

class frmMain : public QMainWindow {
  Q_OBJECT
 public:
  frmMain(Dialogs& dialogs, RegistryBackend& registry, WinePrefix prefix, QWidget* parent = nullptr);
  ~frmMain() override;

  // Start-up: reads the MapSource family list and loads the list or GDB file named on the
  // command line (surrounding double quotes removed), if any.
  void Form_Load(const QString& commandLine);

  const MapGrid& grid() const { return grid_; }
  const SearchSettings& searchSettings() const { return searchSettings_; }
  QStringList MapFamilies;
  QString ListFilePath;

  // Adds every IMG and TYP file of `folder` (ending in "/") to the grid.
  void loadFolder(const QString& folder);
  // Reads ListFilePath: a list file, or anything else through the GDB import.
  void readListFile();

 public slots:
  void cmdFileOpen_Click();
  void cmdLoadList_Click();
  void cmdSaveList_Click();
  void cmdSelectAll_Click();
  void cmdSelectNone_Click();
  void cmdClearGrid_Click();
  void mnuSearch_Click();
  // `row` 0 is the header row, 1 and up the map rows, -1 nothing.
  void MSFlexGrid1_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int row, int column);
  void MSFlexGrid1_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int row, int column);

 private:
  void buildMenus();
  void buildGridArea(QWidget* central);
  void buildUploaderControls(QWidget* central);
  void applyColumnWidths();
  void appendRows(QList<MapRow> rows);
  void updateLabels();
  bool portKindChosen() const;
  PortKind portKind() const;
  void applyListHeader(const ListHeader& header);
  void enableAfterSelection();
  void enableControls(std::initializer_list<QWidget*> widgets, bool on);

  Dialogs& dialogs_;
  RegistryBackend& registry_;
  WinePrefix prefix_;
  MapGrid grid_;
  MapGridModel* model_;
  SearchSettings searchSettings_;
  std::unique_ptr<frmSearch> search_;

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
