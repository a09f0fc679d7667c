/*
 * Builds the main window by hand from twip positions and drives it. It has a grid of map files
 * that is filled from a folder, a list file or a GDB import, ticked by clicks, Select All/None or
 * a search, and cleared, with the uploader controls below it. Rows live in grid_, which model_
 * presents to the view MSFlexGrid1. Handlers change rows through model_ and read counts and label
 * text back from grid_. Each handler switches the list and action buttons on or off itself, so the
 * enabled state comes from these calls taken together. Form_Load runs after construction and fills
 * MapFamilies before any GDB file is read.
 */
#include "frm_main.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHeaderView>
#include <QMenuBar>
#include <QStyle>
#include <limits>

#include "folder_load.h"
#include "frm_search.h"
#include "gdb_import.h"
#include "registry_backend.h"
#include "tick_pictures.h"

namespace {

// Sets the object name and geometry and returns the same pointer with the type it was passed, so
// each control is created, named and placed in one expression.
template <typename W>
W* named(W* widget, const char* name, QRect geometry) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

// Layout positions are kept in twips, the unit the window was designed in.
QRect twips(int left, int top, int width, int height) {
  // Each of the four values goes through MapGridView::pixelsOf on its own, so width and height are
  // rounded separately from the edges.
  return QRect(MapGridView::pixelsOf(left), MapGridView::pixelsOf(top), MapGridView::pixelsOf(width),
               MapGridView::pixelsOf(height));
}

// Both text roles are set, so labels and buttons alike get red text. The rest of the palette is
// kept as the widget had it.
void paintRed(QWidget* w) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, Qt::red);
  p.setColor(QPalette::ButtonText, Qt::red);
  w->setPalette(p);
}

// Starts from the widget's current font, so family and size stay and only the weight changes.
void makeBold(QWidget* w) {
  QFont f = w->font();
  f.setBold(true);
  w->setFont(f);
}

}  // namespace

// The three builders set every control pointer that enableControls and mnuSearch use below, so
// they must run first.
frmMain::frmMain(Dialogs& dialogs, RegistryBackend& registry, WinePrefix prefix, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), registry_(registry), prefix_(std::move(prefix)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("KELVANE v2.81"));
  auto* central = new QWidget(this);
  // The controls area is fixed at the 10440 by 7080 twip design size.
  central->setFixedSize(MapGridView::pixelsOf(10440), MapGridView::pixelsOf(7080));
  setCentralWidget(central);
  buildMenus();
  buildGridArea(central);
  buildUploaderControls(central);

  // Start state: only the two load commands offer themselves.
  enableControls({cmdSelectAll, cmdSelectNone, cmdSaveList, cmdUpload, cmdCopyMaps, cmdCreateFile, cmdDebug, cmdClearGrid},
             false);
  // Search stays off until appendRows adds rows.
  mnuSearch->setEnabled(false);
}

frmMain::~frmMain() = default;

// Items are added in display order. The two separators are ordinary disabled actions whose text is
// a run of dashes, not real menu separators. Only Search and Exit are connected here.
void frmMain::buildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral(" &File "));
  file->setObjectName(QStringLiteral("mnuFile"));
  auto item = [this](QMenu* menu, const QString& text, const char* name) {
    // A null menu puts the action straight on the menu bar as a top-level command.
    QAction* a = menu ? menu->addAction(text) : menuBar()->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    return a;
  };
  const QString dashes(19, QChar(0x2014));
  mnuUseTrevask1 = item(file, QStringLiteral("Use Trevask.exe"), "mnuUseTrevask1");
  mnuUseTrevask1->setShortcut(Qt::Key_F1);
  mnuUseTrevask1->setCheckable(true);
  // The two uploader items start disabled, and nothing in this file enables them.
  mnuUseTrevask1->setEnabled(false);
  mnuUseTrevask2 = item(file, QStringLiteral("Use Trevask20.exe"), "mnuUseTrevask2");
  mnuUseTrevask2->setShortcut(Qt::Key_F2);
  mnuUseTrevask2->setCheckable(true);
  mnuUseTrevask2->setEnabled(false);
  mnuSeperator1 = item(file, dashes, "mnuSeperator1");
  mnuSeperator1->setEnabled(false);
  mnuDebug = item(file, QStringLiteral("&Debug Mode"), "mnuDebug");
  mnuDebug->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  mnuDebug->setCheckable(true);
  mnuSeperator2 = item(file, dashes, "mnuSeperator2");
  mnuSeperator2->setEnabled(false);
  mnuExit = item(file, QStringLiteral("E&xit"), "mnuExit");
  // Search, Test Connection and About sit on the bar itself, not in a menu.
  mnuSearch = item(nullptr, QStringLiteral(" &Search "), "mnuSearch");
  mnuTestConnection = item(nullptr, QStringLiteral(" &Test Connection "), "mnuTestConnection");
  mnuAbout = item(nullptr, QStringLiteral(" &About "), "mnuAbout");
  connect(mnuSearch, &QAction::triggered, this, &frmMain::mnuSearch_Click);
  connect(mnuExit, &QAction::triggered, this, &QWidget::close);
}

void frmMain::buildGridArea(QWidget* central) {
  // The hidden picture boxes the tick column draws from.
  picUnchecked = named(new QLabel(central), "picUnchecked", {0, 0, 15, 15});
  picChecked = named(new QLabel(central), "picChecked", {0, 0, 15, 15});
  picNoFileExist = named(new QLabel(central), "picNoFileExist", {0, 0, 15, 15});
  picUnchecked->setPixmap(tick_pictures::unchecked());
  picChecked->setPixmap(tick_pictures::checked());
  picNoFileExist->setPixmap(tick_pictures::noFile());
  for (QLabel* pic : {picUnchecked, picChecked, picNoFileExist}) pic->hide();

  MSFlexGrid1 = new MapGridView(central);
  MSFlexGrid1->setGeometry(twips(120, 120, 10200, 4560));
  model_ = new MapGridModel(grid_, this);
  MSFlexGrid1->setModel(model_);
  // Only the tick column draws through the delegate. The other columns use the view's default
  // drawing.
  MSFlexGrid1->setItemDelegateForColumn(MapGrid::TickColumn,
                                        new TickDelegate(picUnchecked, picChecked, picNoFileExist, MSFlexGrid1));
  // The model must be set before the widths are applied, because they are set per view column.
  applyColumnWidths();
  // The mouse signals report grid rows, where 0 is the header and map rows start at 1.
  connect(MSFlexGrid1, &MapGridView::mouseDown, this, &frmMain::MSFlexGrid1_MouseDown);
  connect(MSFlexGrid1, &MapGridView::mouseUp, this, &frmMain::MSFlexGrid1_MouseUp);

  const QFont verdana(QStringLiteral("Verdana"), 8);
  lblFilesSelected = named(new QLabel(central), "lblFilesSelected", twips(120, 4740, 2400, 255));
  lblTotalBytes = named(new QLabel(central), "lblTotalBytes", twips(2640, 4740, 4200, 255));
  lblFilesSelected->setFont(verdana);
  lblTotalBytes->setFont(verdana);

  // The load and selection buttons share one row at 5100 twips from the top.
  cmdFileOpen = named(new QPushButton(QStringLiteral("Load &Folder"), central), "cmdFileOpen", twips(120, 5100, 1455, 375));
  cmdLoadList = named(new QPushButton(QStringLiteral("&Load"), central), "cmdLoadList", twips(1635, 5100, 1095, 375));
  cmdSaveList = named(new QPushButton(QStringLiteral("Sa&ve"), central), "cmdSaveList", twips(2790, 5100, 1095, 375));
  cmdSelectAll = named(new QPushButton(QStringLiteral("Select &All"), central), "cmdSelectAll", twips(4320, 5100, 1335, 375));
  cmdSelectNone = named(new QPushButton(QStringLiteral("Select &None"), central), "cmdSelectNone", twips(5715, 5100, 1335, 375));
  cmdClearGrid = named(new QPushButton(QStringLiteral("&Clear"), central), "cmdClearGrid", twips(7110, 5100, 975, 375));
  cmdLoadList->setToolTip(QStringLiteral("Load a list of maps from a text file or Mapsource GDB file"));
  cmdSaveList->setToolTip(QStringLiteral("Save list of selected maps to a text file"));

  connect(cmdFileOpen, &QPushButton::clicked, this, &frmMain::cmdFileOpen_Click);
  connect(cmdLoadList, &QPushButton::clicked, this, &frmMain::cmdLoadList_Click);
  connect(cmdSaveList, &QPushButton::clicked, this, &frmMain::cmdSaveList_Click);
  connect(cmdSelectAll, &QPushButton::clicked, this, &frmMain::cmdSelectAll_Click);
  connect(cmdSelectNone, &QPushButton::clicked, this, &frmMain::cmdSelectNone_Click);
  connect(cmdClearGrid, &QPushButton::clicked, this, &frmMain::cmdClearGrid_Click);
}

void frmMain::buildUploaderControls(QWidget* central) {
  Frame1 = named(new QGroupBox(QStringLiteral("    I/O Port    "), central), "Frame1", twips(120, 5580, 2280, 1380));
  optAuto = named(new QRadioButton(QStringLiteral("Auto"), Frame1), "optAuto", twips(120, 300, 1000, 255));
  // optCOM has no text of its own. The COM combo box placed to its right serves as its caption.
  optCOM = named(new QRadioButton(Frame1), "optCOM", twips(120, 600, 255, 255));
  cboCOM = named(new QComboBox(Frame1), "cboCOM", twips(420, 570, 1080, 315));
  // COM1 to COM9, so index 0 (which Form_Load selects) is COM1.
  for (int i = 1; i <= 9; ++i) cboCOM->addItem(QStringLiteral("COM%1").arg(i));
  optUSB = named(new QRadioButton(QStringLiteral("USB"), Frame1), "optUSB", twips(1200, 300, 900, 255));
  optMem = named(new QRadioButton(QStringLiteral("Folder/Card"), Frame1), "optMem", twips(120, 960, 1600, 255));
  // Of the four port options, only optCOM and optMem start enabled.
  optAuto->setEnabled(false);
  cboCOM->setEnabled(false);
  optUSB->setEnabled(false);

  fmeSpeed = named(new QGroupBox(QStringLiteral("Upload Speed"), central), "fmeSpeed", twips(2520, 5580, 2520, 1380));
  // The table holds the addresses of the member pointers, so the loop below can create each
  // control and store it into its field.
  struct Speed {
    QRadioButton** option;
    QLabel** label;
    const char* optionName;
    const char* labelName;
    const char* text;
  } speeds[] = {
      {&opt115200, &lbl115200, "opt115200", "lbl115200", "115200"},
      {&opt57600, &lbl57600, "opt57600", "lbl57600", "57600"},
      {&opt38400, &lbl38400, "opt38400", "lbl38400", "38400"},
      {&opt19200, &lbl19200, "opt19200", "lbl19200", "19200"},
      {&opt9600, &lbl9600, "opt9600", "lbl9600", "9600"},
  };
  for (int i = 0; i < 5; ++i) {
    // The first three speeds go in the left column and the last two in the right. i=0,1,2 give
    // tops of 300, 630 and 960; i=3,4 give 300 and 630 at left 1320. Each label sits 300 twips
    // right of its button.
    const int left = i < 3 ? 120 : 1320, top = 300 + (i % 3) * 330;
    *speeds[i].option = named(new QRadioButton(fmeSpeed), speeds[i].optionName, twips(left, top, 255, 255));
    *speeds[i].label = named(new QLabel(QString::fromLatin1(speeds[i].text), fmeSpeed), speeds[i].labelName,
                             twips(left + 300, top, 840, 255));
  }
  // 115200 is the speed checked by default.
  opt115200->setChecked(true);

  fmeMapset = named(new QGroupBox(QStringLiteral("Set Mapset Name"), central), "fmeMapset", twips(5160, 5580, 2880, 1020));
  chkMapset = named(new QCheckBox(fmeMapset), "chkMapset", twips(120, 300, 255, 255));
  lblEnterMapset = named(new QLabel(QStringLiteral("Enter Name:"), fmeMapset), "lblEnterMapset", twips(420, 300, 1200, 255));
  txtMapset = named(new QLineEdit(fmeMapset), "txtMapset", twips(120, 600, 2640, 315));
  txtMapset->setMaxLength(std::numeric_limits<int>::max());  // no limit on the name
  // The name entry starts disabled. Its base colour is then set to the palette's Midlight so the
  // box looks switched off.
  lblEnterMapset->setEnabled(false);
  txtMapset->setEnabled(false);
  QPalette p = txtMapset->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Midlight));  // the 3-D light colour of a switched-off box
  txtMapset->setPalette(p);

  chkCreateFile = named(new QCheckBox(QStringLiteral("Create File instead of Upload"), central), "chkCreateFile",
                        twips(5160, 6660, 2880, 255));

  // The four action buttons share one place; at most one is visible.
  const QRect action = twips(8160, 5820, 1815, 615);
  // All four take the same rectangle. Only cmdUpload is left visible, and the other three are
  // hidden below.
  cmdUpload = named(new QPushButton(central), "cmdUpload", action);
  cmdCreateFile = named(new QPushButton(central), "cmdCreateFile", action);
  cmdCopyMaps = named(new QPushButton(central), "cmdCopyMaps", action);
  cmdDebug = named(new QPushButton(QStringLiteral("Show Trevask Command String"), central), "cmdDebug", action);
  cmdDebug->setToolTip(QStringLiteral("Debug Mode is On"));
  cmdUpload->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  cmdCreateFile->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  cmdCopyMaps->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  for (QPushButton* b : {cmdUpload, cmdCreateFile, cmdCopyMaps}) b->setIconSize(QSize(32, 32));
  cmdCreateFile->hide();
  cmdCopyMaps->hide();
  cmdDebug->hide();

  cmdEraseGPS = named(new QPushButton(QStringLiteral("&Erase GPS"), central), "cmdEraseGPS", twips(8160, 5100, 1815, 375));
  makeBold(cmdEraseGPS);
  cmdEraseGPS->setToolTip(
      QStringLiteral("Use this if GPS is jammed.  Don't worry, it will NOT erase the GPS base map."));
  // Erase GPS is enabled only by enableAfterSelection, and only when something is ticked and a
  // port kind is chosen.
  cmdEraseGPS->setEnabled(false);
  lblAreYouSure = named(new QLabel(QStringLiteral("Are you Sure?"), central), "lblAreYouSure", twips(8160, 4740, 1095, 255));
  // Yes and No sit in a widget of their own so they do not share a group with the port options.
  auto* sure = new QWidget(central);
  sure->setGeometry(twips(9240, 4710, 1100, 300));
  optSureYes = named(new QRadioButton(QStringLiteral("&Yes"), sure), "optSureYes", twips(0, 30, 540, 255));
  optSureNo = named(new QRadioButton(QStringLiteral("&No"), sure), "optSureNo", twips(560, 30, 540, 255));
  // The confirmation label and its Yes/No options are painted red and start hidden. This file
  // never shows them.
  for (QWidget* w : std::initializer_list<QWidget*>{lblAreYouSure, optSureYes, optSureNo}) {
    paintRed(w);
    w->hide();
  }

  cmdExit = named(new QPushButton(QStringLiteral("E&xit"), central), "cmdExit", twips(8160, 6540, 1815, 375));
  makeBold(cmdExit);
  connect(cmdExit, &QPushButton::clicked, this, &QWidget::close);
}

// Applies the same enabled flag to each widget in the list.
void frmMain::enableControls(std::initializer_list<QWidget*> widgets, bool on) {
  for (QWidget* w : widgets) w->setEnabled(on);
}

void frmMain::applyColumnWidths() {
  // Each column width is read from grid_ in twips. The function runs after every append and clear,
  // so the view follows grid_'s current widths.
  for (int c = 0; c < MapGrid::ColumnCount; ++c) MSFlexGrid1->setColumnWidthTwips(c, grid_.columnWidthTwips(c));
}

bool frmMain::portKindChosen() const {
  // No port option is checked at start, so the action buttons stay off until the user picks one or
  // a list header sets one.
  return optAuto->isChecked() || optCOM->isChecked() || optUSB->isChecked() || optMem->isChecked();
}

PortKind frmMain::portKind() const {
  // Checks run in a fixed order and return None when no option is checked. The options share
  // Frame1 and are auto-exclusive, so at most one is checked.
  if (optAuto->isChecked()) return PortKind::Auto;
  if (optCOM->isChecked()) return PortKind::Com;
  if (optUSB->isChecked()) return PortKind::Usb;
  if (optMem->isChecked()) return PortKind::Mem;
  return PortKind::None;
}

void frmMain::updateLabels() {
  lblFilesSelected->setText(grid_.countLabelText());
  lblTotalBytes->setText(grid_.sizeLabelText());
}

void frmMain::enableAfterSelection() {
  // Does nothing when nothing is ticked, because disabling is left to the callers. This is the
  // only place that enables cmdEraseGPS.
  if (grid_.SelectedCount() <= 0) return;
  enableControls({cmdSelectAll, cmdSelectNone, cmdSaveList}, true);
  if (portKindChosen()) enableControls({cmdUpload, cmdCreateFile, cmdCopyMaps, cmdDebug, cmdEraseGPS}, true);
}

void frmMain::appendRows(QList<MapRow> rows) {
  // The emptiness check runs before rows is moved from. Clear and Search are enabled even for an
  // empty batch, but Select All only when rows were added.
  const bool any = !rows.isEmpty();
  model_->appendRows(std::move(rows));
  applyColumnWidths();
  cmdClearGrid->setEnabled(true);
  mnuSearch->setEnabled(true);
  if (any) cmdSelectAll->setEnabled(true);
}

void frmMain::Form_Load(const QString& commandLine) {
  // Selects COM1 as the default port name.
  cboCOM->setCurrentIndex(0);
  // The family list first: a GDB file named on the command line needs it to
  // find tiles whose folder is known only under a family's ID.
  MapFamilies = readMapFamilies(registry_);
  if (!commandLine.isEmpty()) {
    // A leading quote drops the first and last characters. For example, a 12-character quoted path
    // keeps characters 1 through 10.
    ListFilePath = commandLine.startsWith(u'"') ? commandLine.mid(1, commandLine.size() - 2) : commandLine;
    readListFile();
  }
}

void frmMain::cmdFileOpen_Click() {
  FileDialogRequest request;
  request.title = QStringLiteral("Select Folder Containing Garmin Map Files");
  request.initialName = QStringLiteral("*.img; *.typ");
  request.filters = {{QStringLiteral("Garmin IMG Files (*.img)"), {QStringLiteral("*.img")}},
                     {QStringLiteral("Garmin TYP Files (*.typ)"), {QStringLiteral("*.typ")}}};
  const QString picked = dialogs_.fileName(request);
  // The file dialog serves as a folder picker. isCancelledFolderPick decides whether the pick
  // counts as a cancel, and folderOfPick takes the folder from the chosen name.
  if (isCancelledFolderPick(picked)) return;
  loadFolder(folderOfPick(picked));
}

void frmMain::loadFolder(const QString& folder) {
  const QStringList names = listMapFiles(folder);
  // The grid stays hidden while it fills, so it repaints once.
  MSFlexGrid1->setVisible(false);
  // Forces an immediate paint with the grid hidden before the possibly long fill.
  repaint();
  appendRows(rowsForFolder(folder, names));
  MSFlexGrid1->setVisible(true);
}

void frmMain::cmdLoadList_Click() {
  FileDialogRequest request;
  request.title = QStringLiteral("Select a File containing a list of Maps");
  request.initialName = QStringLiteral("*.kvl; *.gdb");
  // The first filter also accepts .txt files, although its text names only two types.
  request.filters = {
      {QStringLiteral("Supported File Types (*.kvl *.gdb)"), {"*.kvl", "*.gdb", "*.txt"}},
      {QStringLiteral("Kelvane Text File (*.kvl)"), {"*.kvl"}},
      {QStringLiteral("Garmin Mapsource (*.gdb)"), {"*.gdb"}},
      {QStringLiteral("Text File (*.txt)"), {"*.txt"}},
  };
  const QString picked = dialogs_.fileName(request);
  if (isCancelledListPick(picked)) return;
  // readListFile reads its path from ListFilePath, so the pick must be stored first.
  ListFilePath = picked;
  readListFile();
}

void frmMain::applyListHeader(const ListHeader& header) {
  // A header without a port kind leaves the current port options as they are.
  switch (header.portKind) {
    case PortKind::Auto: optAuto->setChecked(true); break;
    case PortKind::Com: {
      optCOM->setChecked(true);
      const int index = cboCOM->findText(header.comPort);
      if (index >= 0) cboCOM->setCurrentIndex(index);  // a name the list does not hold is passed over
      break;
    }
    case PortKind::Usb: optUSB->setChecked(true); break;
    case PortKind::Mem: optMem->setChecked(true); break;
    case PortKind::None: break;
  }
  // The check value is applied only when present and at most 1: 1 ticks the box and 0 clears it.
  // The name is set whether or not the box is ticked.
  if (header.mapsetCheck && *header.mapsetCheck <= 1) chkMapset->setChecked(*header.mapsetCheck == 1);
  if (header.mapsetName) txtMapset->setText(*header.mapsetName);
}

void frmMain::readListFile() {
  QList<MapRow> rows;
  // isListFileName decides the route. Anything that is not a list file goes to the GDB import.
  if (isListFileName(ListFilePath)) {
    const ListFileContents contents = ::readListFile(ListFilePath);
    // On a bad file the message depends on the status. The function returns before the header is
    // applied or any row is read.
    if (contents.status != ListFileContents::Ok) {
      dialogs_.message(MessageIcon::Exclamation, QStringLiteral("KELVANE"),
                       contents.status == ListFileContents::FilenameInvalid ? FilenameInvalidText : InvalidFileText);
      return;
    }
    applyListHeader(contents.header);
    // Each listed path becomes a row through rowForListedPath, with the prefix used to resolve it.
    for (const QString& line : contents.mapLines) rows.append(rowForListedPath(line, prefix_));
  } else {
    GdbImport imported = importGdb(openableName(ListFilePath), registry_, MapFamilies, prefix_);
    // An empty GDB shows a message titled with the application name and adds nothing.
    if (imported.emptyFile) {
      dialogs_.message(MessageIcon::None, QCoreApplication::applicationName(), EmptyFileText);
      return;
    }
    // A location message is shown but does not stop the import; the imported rows are still added.
    if (imported.locationMessage)
      dialogs_.message(MessageIcon::Exclamation, QStringLiteral("KELVANE"), *imported.locationMessage);
    rows = std::move(imported.rows);
  }
  // Appends only when there are rows, so an empty list does not enable Clear or Search.
  if (!rows.isEmpty()) appendRows(std::move(rows));
}

void frmMain::cmdSaveList_Click() {
  FileDialogRequest request;
  request.title = QStringLiteral("Save list of selected maps to a text file");
  request.filters = {{QStringLiteral("Kelvane Text File (*.kvl)"), {"*.kvl"}}};
  request.save = true;
  request.confirmOverwrite = true;
  const QString path = dialogs_.fileName(request);
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  QStringList paths;
  for (int i = 0; i < grid_.rowCount(); ++i)
    if (grid_.row(i).tick == TickState::Ticked) paths.append(grid_.row(i).fullPath());
  // The header records the current port kind, COM name, and map-set tick and name, which
  // applyListHeader restores when the file is loaded again.
  const QString header = listHeaderLine(portKind(), cboCOM->currentText(), chkMapset->isChecked(), txtMapset->text());
  if (!writeListFile(path, header, paths))
    dialogs_.message(MessageIcon::Exclamation, QStringLiteral("KELVANE"),
                     QStringLiteral("The list could not be written to ") + path);
}

void frmMain::cmdSelectAll_Click() {
  model_->selectAll();
  // Shows the labels, which Clear hides. Unlike enableAfterSelection, this handler does not enable
  // cmdEraseGPS.
  lblFilesSelected->show();
  lblTotalBytes->show();
  updateLabels();
  cmdSelectAll->setEnabled(false);
  enableControls({cmdSelectNone, cmdSaveList}, true);
  if (portKindChosen()) enableControls({cmdUpload, cmdCreateFile, cmdCopyMaps, cmdDebug}, true);
}

void frmMain::cmdSelectNone_Click() {
  model_->selectNone();
  lblFilesSelected->setText(grid_.countLabelText());
  // The size label takes the fixed cleared text rather than being computed from grid_. cmdEraseGPS
  // is left as it was.
  lblTotalBytes->setText(MapGrid::clearedSizeLabelText());
  enableControls({cmdSelectNone, cmdSaveList}, false);
  cmdSelectAll->setEnabled(true);
  enableControls({cmdUpload, cmdCopyMaps, cmdCreateFile, cmdDebug}, false);
}

void frmMain::cmdClearGrid_Click() {
  model_->clear();
  applyColumnWidths();
  enableControls({cmdSelectAll, cmdSelectNone, cmdSaveList, cmdClearGrid, cmdUpload, cmdCopyMaps, cmdCreateFile, cmdDebug},
             false);
  mnuSearch->setEnabled(false);
  lblFilesSelected->hide();
  lblTotalBytes->hide();
  // Focus returns to Load Folder, the first step after an empty grid.
  cmdFileOpen->setFocus();
}

void frmMain::MSFlexGrid1_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int row, int column) {
  // Grid row r is map row r-1. The row >= 1 guard keeps the header (0) and "nothing" (-1) from
  // being looked up.
  const bool onMissing = row >= 1 && grid_.row(row - 1).tick == TickState::Missing;
  // Any Shift, Control or Alt held makes the click count as not plain.
  const bool plainLeft =
      button == Qt::LeftButton && !(shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
  if (plainLeft && !onMissing) {
    // A header click only moves the current cell to the first cell and returns before
    // enableAfterSelection.
    if (row == 0) {
      MSFlexGrid1->setCurrentIndex(model_->index(0, 0));
      return;
    }
    lblFilesSelected->show();
    lblTotalBytes->show();
    // Only the tick and file columns toggle. For example, a click on grid row 3 in the tick column
    // toggles map row 2. Clicks on other columns or on row -1 only show the labels.
    if (row >= 1 && (column == MapGrid::TickColumn || column == MapGrid::FileColumn)) {
      model_->toggleRow(row - 1);
      lblFilesSelected->setText(grid_.countLabelText());
      // Removing the last tick switches off every control that needs a selection.
      if (grid_.SelectedCount() == 0)
        enableControls({cmdSelectNone, cmdSaveList, cmdUpload, cmdCreateFile, cmdCopyMaps, cmdDebug}, false);
      lblTotalBytes->setText(grid_.sizeLabelText());
      MSFlexGrid1->setCurrentIndex(model_->index(row - 1, MapGrid::TickColumn));
    }
  }
  // Runs after any click, including right clicks, modified clicks and rows whose file is missing.
  // Each of these can re-enable the controls while ticks remain.
  enableAfterSelection();
}

void frmMain::MSFlexGrid1_MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int row, int column) {
  // Only a header click on a real column sorts. The grid is hidden while sorting so it repaints
  // once.
  if (row != 0 || column < 0) return;
  MSFlexGrid1->setVisible(false);
  model_->sortByColumn(column);
  MSFlexGrid1->setVisible(true);
}

void frmMain::mnuSearch_Click() {
  // The dialog is created on first use and reused. It reads and writes searchSettings_, which
  // outlives it.
  if (!search_) search_ = std::make_unique<frmSearch>(searchSettings_, this);
  dialogs_.showModal(*search_);
  // An empty search text skips the search.
  if (!searchSettings_.text.isEmpty()) {
    // The count before the search tells whether the search ticked anything.
    const int ticked = grid_.SelectedCount();
    const bool found = model_->search(searchSettings_);
    // Only ticking a row rewrites the labels; a search that ticks nothing leaves them as
    // they were (after Select None the size label keeps its "0 (0MB)").
    if (grid_.SelectedCount() != ticked) updateLabels();
    if (!found) dialogs_.message(MessageIcon::Information, QStringLiteral("Search Result"), NothingFoundText);
  }
  // Runs even when the search was skipped or found nothing, so the enabled state follows the
  // current ticks.
  enableAfterSelection();
}
