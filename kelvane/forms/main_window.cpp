#include "kelvane/forms/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QStyle>
#include <limits>

#include "kelvane/control/map_copy.h"
#include "kelvane/forms/command_dialog.h"
#include "kelvane/forms/search_dialog.h"
#include "kelvane/forms/tick_pictures.h"
#include "kelvane/maplist/folder_load.h"
#include "kelvane/maplist/gdb_import.h"
#include "kelvane/platform/registry_backend.h"

namespace {

template <typename W>
W* named(W* widget, const char* name, QRect geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

// Layout positions are kept in twips, the unit the window was designed in.
QRect twips(int left, int top, int width, int height)
{
    return QRect(MapGridView::pixelsOf(left), MapGridView::pixelsOf(top), MapGridView::pixelsOf(width),
                 MapGridView::pixelsOf(height));
}

void paintRed(QWidget* w)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    p.setColor(QPalette::ButtonText, Qt::red);
    w->setPalette(p);
}

void makeBold(QWidget* w)
{
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
}

}  // namespace

MainWindow::MainWindow(Dialogs& dialogs, RegistryBackend& registry, WinePrefix prefix, QString programFolder,
                       QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), programFolder_(std::move(programFolder)), registry_(registry),
      prefix_(std::move(prefix))
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("KELVANE v2.81"));
    auto* central = new QWidget(this);
    central->setFixedSize(MapGridView::pixelsOf(10440), MapGridView::pixelsOf(7080));
    setCentralWidget(central);
    buildMenus();
    buildGridArea(central);
    buildUploaderControls(central);

    // Start state: only the two load commands offer themselves.
    enableControls({cmdSelectAll, cmdSelectNone, cmdSaveList, cmdClearGrid}, false);
    mnuSearch->setEnabled(false);
    QMetaObject::connectSlotsByName(this);
    applyPanel();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral(" &File "));
    file->setObjectName(QStringLiteral("mnuFile"));
    auto item = [this](QMenu* menu, const QString& text, const char* name) {
        QAction* a = menu ? menu->addAction(text) : menuBar()->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    const QString dashes(19, QChar(0x2014));
    mnuUseTrevask1 = item(file, QStringLiteral("Use trevask"), "mnuUseTrevask1");
    mnuUseTrevask1->setShortcut(Qt::Key_F1);
    mnuUseTrevask1->setCheckable(true);
    mnuUseTrevask1->setEnabled(false);
    mnuUseTrevask2 = item(file, QStringLiteral("Use trevask20"), "mnuUseTrevask2");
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
    mnuSearch = item(nullptr, QStringLiteral(" &Search "), "mnuSearch");
    mnuTestConnection = item(nullptr, QStringLiteral(" &Test Connection "), "mnuTestConnection");
    mnuAbout = item(nullptr, QStringLiteral(" &About "), "mnuAbout");
    // Exit closes the main window, which closes the rest.
    connect(mnuExit, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::buildGridArea(QWidget* central)
{
    // The hidden picture boxes the tick column draws from.
    picUnchecked = named(new QLabel(central), "picUnchecked", {0, 0, 15, 15});
    picChecked = named(new QLabel(central), "picChecked", {0, 0, 15, 15});
    picNoFileExist = named(new QLabel(central), "picNoFileExist", {0, 0, 15, 15});
    picUnchecked->setPixmap(tick_pictures::unchecked());
    picChecked->setPixmap(tick_pictures::checked());
    picNoFileExist->setPixmap(tick_pictures::noFile());
    for (QLabel* pic : {picUnchecked, picChecked, picNoFileExist})
        pic->hide();

    MSFlexGrid1 = new MapGridView(central);
    MSFlexGrid1->setObjectName(QStringLiteral("MSFlexGrid1"));
    MSFlexGrid1->setGeometry(twips(120, 120, 10200, 4560));
    model_ = new MapGridModel(grid_, this);
    MSFlexGrid1->setModel(model_);
    MSFlexGrid1->setItemDelegateForColumn(MapGrid::TickColumn,
                                          new TickDelegate(picUnchecked, picChecked, picNoFileExist, MSFlexGrid1));
    applyColumnWidths();

    const QFont verdana(QStringLiteral("Verdana"), 8);
    lblFilesSelected = named(new QLabel(central), "lblFilesSelected", twips(120, 4740, 2400, 255));
    lblTotalBytes = named(new QLabel(central), "lblTotalBytes", twips(2640, 4740, 4200, 255));
    lblFilesSelected->setFont(verdana);
    lblTotalBytes->setFont(verdana);

    cmdFileOpen =
        named(new QPushButton(QStringLiteral("Load &Folder"), central), "cmdFileOpen", twips(120, 5100, 1455, 375));
    cmdLoadList = named(new QPushButton(QStringLiteral("&Load"), central), "cmdLoadList", twips(1635, 5100, 1095, 375));
    cmdSaveList = named(new QPushButton(QStringLiteral("Sa&ve"), central), "cmdSaveList", twips(2790, 5100, 1095, 375));
    cmdSelectAll =
        named(new QPushButton(QStringLiteral("Select &All"), central), "cmdSelectAll", twips(4320, 5100, 1335, 375));
    cmdSelectNone =
        named(new QPushButton(QStringLiteral("Select &None"), central), "cmdSelectNone", twips(5715, 5100, 1335, 375));
    cmdClearGrid =
        named(new QPushButton(QStringLiteral("&Clear"), central), "cmdClearGrid", twips(7110, 5100, 975, 375));
    cmdLoadList->setToolTip(QStringLiteral("Load a list of maps from a text file or Mapsource GDB file"));
    cmdSaveList->setToolTip(QStringLiteral("Save list of selected maps to a text file"));
}

void MainWindow::buildUploaderControls(QWidget* central)
{
    Frame1 = named(new QGroupBox(QStringLiteral("    I/O Port    "), central), "Frame1", twips(120, 5580, 2280, 1380));
    optAuto = named(new QRadioButton(QStringLiteral("Auto"), Frame1), "optAuto", twips(120, 300, 1000, 255));
    optCOM = named(new QRadioButton(Frame1), "optCOM", twips(120, 600, 255, 255));
    cboCOM = named(new QComboBox(Frame1), "cboCOM", twips(420, 570, 1080, 315));
    for (int i = 1; i <= 9; ++i)
        cboCOM->addItem(QStringLiteral("COM%1").arg(i), QStringLiteral("COM%1").arg(i));
    // Editable, so a port no list knows (a pseudo-terminal, a Bluetooth link) can be typed in.
    cboCOM->setEditable(true);
    cboCOM->setInsertPolicy(QComboBox::NoInsert);
    cboCOM->setAccessibleName(QStringLiteral("Serial port"));
    optCOM->setAccessibleName(QStringLiteral("COM port"));
    Frame1->setAccessibleName(Frame1->title().trimmed());  // the spaces only centre the caption
    optUSB = named(new QRadioButton(QStringLiteral("USB"), Frame1), "optUSB", twips(1200, 300, 900, 255));
    optMem = named(new QRadioButton(QStringLiteral("Folder/Card"), Frame1), "optMem", twips(120, 960, 1600, 255));

    fmeSpeed = named(new QGroupBox(QStringLiteral("Upload Speed"), central), "fmeSpeed", twips(2520, 5580, 2520, 1380));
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
        const int left = i < 3 ? 120 : 1320, top = 300 + (i % 3) * 330;
        *speeds[i].option = named(new QRadioButton(fmeSpeed), speeds[i].optionName, twips(left, top, 255, 255));
        *speeds[i].label = named(new QLabel(QString::fromLatin1(speeds[i].text), fmeSpeed), speeds[i].labelName,
                                 twips(left + 300, top, 840, 255));
    }
    // Each label names its option, as a caption would.
    for (const Speed& s : speeds)
        (*s.label)->setBuddy(*s.option);
    opt115200->setChecked(true);

    fmeMapset =
        named(new QGroupBox(QStringLiteral("Set Mapset Name"), central), "fmeMapset", twips(5160, 5580, 2880, 1020));
    chkMapset = named(new QCheckBox(fmeMapset), "chkMapset", twips(120, 300, 255, 255));
    lblEnterMapset =
        named(new QLabel(QStringLiteral("Enter Name:"), fmeMapset), "lblEnterMapset", twips(420, 300, 1200, 255));
    txtMapset = named(new QLineEdit(fmeMapset), "txtMapset", twips(120, 600, 2640, 315));
    txtMapset->setMaxLength(std::numeric_limits<int>::max());  // no limit on the name
    chkMapset->setAccessibleName(QStringLiteral("Set Mapset Name"));
    txtMapset->setAccessibleName(QStringLiteral("Mapset Name"));

    chkCreateFile = named(new QCheckBox(QStringLiteral("Create File instead of Upload"), central), "chkCreateFile",
                          twips(5160, 6660, 2880, 255));

    // The four action buttons share one place; at most one is visible.
    const QRect action = twips(8160, 5820, 1815, 615);
    cmdUpload = named(new QPushButton(central), "cmdUpload", action);
    cmdCreateFile = named(new QPushButton(central), "cmdCreateFile", action);
    cmdCopyMaps = named(new QPushButton(central), "cmdCopyMaps", action);
    cmdDebug = named(new QPushButton(QStringLiteral("Show Trevask Command String"), central), "cmdDebug", action);
    cmdDebug->setToolTip(QStringLiteral("Debug Mode is On"));
    cmdUpload->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    cmdCreateFile->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    cmdCopyMaps->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    for (QPushButton* b : {cmdUpload, cmdCreateFile, cmdCopyMaps})
        b->setIconSize(QSize(32, 32));
    // The picture buttons have no caption: screen readers say their action, the pointer
    // shows a longer tooltip.
    const std::tuple<QPushButton*, const char*, const char*> pictureNames[] = {
        {cmdUpload, "Upload", "Upload maps to GPS"},
        {cmdCreateFile, "Create File", "Create GMAPSUPP.IMG"},
        {cmdCopyMaps, "Copy Maps", "Copy maps to folder or card"}};
    for (const auto& [button, name, tip] : pictureNames) {
        button->setAccessibleName(QString::fromLatin1(name));
        button->setToolTip(QString::fromLatin1(tip));
    }
    cmdDebug->setAccessibleName(QStringLiteral("Show Command"));

    cmdEraseGPS =
        named(new QPushButton(QStringLiteral("&Erase GPS"), central), "cmdEraseGPS", twips(8160, 5100, 1815, 375));
    makeBold(cmdEraseGPS);
    cmdEraseGPS->setToolTip(
        QStringLiteral("Use this if GPS is jammed.  Don't worry, it will NOT erase the GPS base map."));
    lblAreYouSure =
        named(new QLabel(QStringLiteral("Are you Sure?"), central), "lblAreYouSure", twips(8160, 4740, 1095, 255));
    // Yes and No sit in a widget of their own so they do not share a group with the port options.
    auto* sure = new QWidget(central);
    sure->setGeometry(twips(9240, 4710, 1100, 300));
    optSureYes = named(new QRadioButton(QStringLiteral("&Yes"), sure), "optSureYes", twips(0, 30, 540, 255));
    optSureNo = named(new QRadioButton(QStringLiteral("&No"), sure), "optSureNo", twips(560, 30, 540, 255));
    for (QWidget* w : std::initializer_list<QWidget*>{lblAreYouSure, optSureYes, optSureNo}) {
        paintRed(w);
        w->hide();
    }

    cmdExit = named(new QPushButton(QStringLiteral("E&xit"), central), "cmdExit", twips(8160, 6540, 1815, 375));
    makeBold(cmdExit);
    connect(cmdExit, &QPushButton::clicked, this, &QWidget::close);
    MSFlexGrid1->setAccessibleName(QStringLiteral("Maps"));
}

void MainWindow::enableControls(std::initializer_list<QWidget*> widgets, bool on)
{
    for (QWidget* w : widgets)
        w->setEnabled(on);
}

void MainWindow::applyColumnWidths()
{
    for (int c = 0; c < MapGrid::ColumnCount; ++c)
        MSFlexGrid1->setColumnWidthTwips(c, grid_.columnWidthTwips(c));
}

PortKind MainWindow::portKind() const
{
    if (optAuto->isChecked())
        return PortKind::Auto;
    if (optCOM->isChecked())
        return PortKind::Com;
    if (optUSB->isChecked())
        return PortKind::Usb;
    if (optMem->isChecked())
        return PortKind::Mem;
    return PortKind::None;
}

void MainWindow::updateLabels()
{
    lblFilesSelected->setText(grid_.countLabelText());
    lblTotalBytes->setText(grid_.sizeLabelText());
}

void MainWindow::enableAfterSelection()
{
    if (grid_.selectedCount() > 0)
        enableControls({cmdSelectAll, cmdSelectNone, cmdSaveList}, true);
    applyPanel();
}

PanelState MainWindow::panelState() const
{
    PanelState s;
    s.uploader = uploader_;
    s.port = portKind();
    s.createFileChecked = chkCreateFile->isChecked();
    s.mapsetChecked = chkMapset->isChecked();
    s.debugMode = mnuDebug->isChecked();
    s.selectedCount = grid_.selectedCount();
    return s;
}

void MainWindow::applyPanel()
{
    const PanelRules r = panelRules(panelState());
    optAuto->setEnabled(r.autoEnabled);
    optUSB->setEnabled(r.usbEnabled);
    optMem->setEnabled(r.memEnabled);
    cboCOM->setEnabled(r.portListEnabled);
    enableControls(
        {fmeSpeed, opt115200, opt57600, opt38400, opt19200, opt9600, lbl115200, lbl57600, lbl38400, lbl19200, lbl9600},
        r.speedEnabled);
    enableControls({fmeMapset, chkMapset}, r.mapsetEnabled);
    enableControls({lblEnterMapset, txtMapset}, r.mapsetNameEnabled);
    // The name box shows the menu colour while it takes a name, the 3-D light one while not.
    QPalette p = txtMapset->palette();
    p.setColor(QPalette::Base, r.mapsetNameEnabled ? QApplication::palette().color(QPalette::Base)
                                                   : QApplication::palette().color(QPalette::Midlight));
    txtMapset->setPalette(p);
    chkCreateFile->setVisible(r.createFileVisible);
    cmdUpload->setVisible(r.mode == ActionMode::Upload);
    cmdCreateFile->setVisible(r.mode == ActionMode::CreateFile);
    cmdCopyMaps->setVisible(r.mode == ActionMode::CopyToFolder);
    cmdDebug->setVisible(r.mode == ActionMode::Debug);
    enableControls({cmdUpload, cmdCreateFile, cmdCopyMaps, cmdDebug}, r.actionsEnabled);
    cmdEraseGPS->setEnabled(r.eraseEnabled);
    mnuTestConnection->setEnabled(r.testConnectionEnabled);
    mnuDebug->setEnabled(r.debugMenuEnabled);
}

void MainWindow::portChosen(PortKind kind)
{
    mnuDebug->setChecked(panelState().withPort(kind).debugMode);
    applyPanel();
}

void MainWindow::on_optAuto_toggled(bool on)
{
    if (on)
        portChosen(PortKind::Auto);
}
void MainWindow::on_optCOM_toggled(bool on)
{
    if (on)
        portChosen(PortKind::Com);
}
void MainWindow::on_optUSB_toggled(bool on)
{
    if (on)
        portChosen(PortKind::Usb);
}
void MainWindow::on_optMem_toggled(bool on)
{
    if (on)
        portChosen(PortKind::Mem);
}

void MainWindow::on_chkCreateFile_toggled(bool)
{
    applyPanel();
}

void MainWindow::on_chkMapset_toggled(bool on)
{
    applyPanel();
    if (on)
        txtMapset->setFocus();
}

void MainWindow::on_mnuDebug_triggered()
{
    applyPanel();
}

void MainWindow::switchUploader(Uploader uploader)
{
    const PanelState next = panelState().withUploader(uploader);
    uploader_ = uploader;
    if (next.port == PortKind::None && portKind() != PortKind::None) {
        // Radio buttons of one group do not let go of their choice on their own.
        for (QRadioButton* o : {optAuto, optCOM, optUSB, optMem}) {
            o->setAutoExclusive(false);
            o->setChecked(false);
            o->setAutoExclusive(true);
        }
    }
    // trevask20 finds its port itself: Auto is its starting choice.
    if (uploader == Uploader::Trevask20)
        optAuto->setChecked(true);
    setWindowTitle(mainCaption(uploader, found_.trevask20Version));
    mnuUseTrevask1->setChecked(uploader == Uploader::Trevask);
    mnuUseTrevask2->setChecked(uploader == Uploader::Trevask20);
    applyPanel();
}

void MainWindow::on_mnuUseTrevask1_triggered()
{
    switchUploader(Uploader::Trevask);
}
void MainWindow::on_mnuUseTrevask2_triggered()
{
    switchUploader(Uploader::Trevask20);
}

void MainWindow::appendRows(QList<MapRow> rows)
{
    const bool any = !rows.isEmpty();
    model_->appendRows(std::move(rows));
    // Only the tick and File columns go back to their widths, and Map Name narrows for the
    // scroll bar: the other widths a user dragged stay.
    for (int c : {int(MapGrid::TickColumn), int(MapGrid::FileColumn)})
        MSFlexGrid1->setColumnWidthTwips(c, grid_.columnWidthTwips(c));
    if (grid_.loadedMapCount() > MapGrid::RowsBeforeScrollBar)
        MSFlexGrid1->setColumnWidthTwips(MapGrid::MapNameColumn, grid_.columnWidthTwips(MapGrid::MapNameColumn));
    cmdClearGrid->setEnabled(true);
    mnuSearch->setEnabled(true);
    if (any)
        cmdSelectAll->setEnabled(true);
}

bool MainWindow::startUp(const QString& commandLine)
{
    found_ = findUploaders(programFolder_);
    if (!found_.any()) {
        dialogs_.message(MessageIcon::Critical, QStringLiteral("kelvane"), missingUploaderText());
        return false;
    }
    mnuUseTrevask1->setEnabled(found_.haveTrevask);
    mnuUseTrevask2->setEnabled(found_.haveTrevask20);
    cboCOM->setCurrentIndex(0);
    switchUploader(found_.preferred());
    // The family list first: a GDB file named on the command line needs it to
    // find tiles whose folder is known only under a family's ID.
    mapFamilies = readMapFamilies(registry_);
    if (!commandLine.isEmpty()) {
        listFilePath = commandLine.startsWith(u'"') ? commandLine.mid(1, commandLine.size() - 2) : commandLine;
        readListFile();
    }
    return true;
}

void MainWindow::on_cmdFileOpen_clicked()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Select Folder Containing Garmin Map Files");
    request.initialName = QStringLiteral("*.img; *.typ");
    request.filters = {{QStringLiteral("Garmin IMG Files (*.img)"), {QStringLiteral("*.img")}},
                       {QStringLiteral("Garmin TYP Files (*.typ)"), {QStringLiteral("*.typ")}}};
    const QString picked = dialogs_.fileName(request);
    if (isCancelledFolderPick(picked))
        return;
    loadFolder(folderOfPick(picked));
}

void MainWindow::loadFolder(const QString& folder)
{
    const QStringList names = listMapFiles(folder);
    // The grid stays hidden while it fills, so it repaints once.
    MSFlexGrid1->setVisible(false);
    repaint();
    appendRows(rowsForFolder(folder, names));
    MSFlexGrid1->setVisible(true);
}

void MainWindow::on_cmdLoadList_clicked()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Select a File containing a list of Maps");
    request.initialName = QStringLiteral("*.kvl; *.gdb");
    request.filters = {
        {QStringLiteral("Supported File Types (*.kvl *.gdb)"), {"*.kvl", "*.gdb", "*.txt"}},
        {QStringLiteral("Kelvane Text File (*.kvl)"), {"*.kvl"}},
        {QStringLiteral("Garmin Mapsource (*.gdb)"), {"*.gdb"}},
        {QStringLiteral("Text File (*.txt)"), {"*.txt"}},
    };
    const QString picked = dialogs_.fileName(request);
    if (isCancelledListPick(picked))
        return;
    listFilePath = picked;
    readListFile();
}

void MainWindow::applyListHeader(const ListHeader& header)
{
    switch (header.portKind) {
    case PortKind::Auto:
        optAuto->setChecked(true);
        break;
    case PortKind::Com: {
        optCOM->setChecked(true);
        int index = cboCOM->findData(header.comPort);
        if (index < 0)
            index = cboCOM->findText(header.comPort, Qt::MatchFixedString);
        // A port this machine does not list now (an adapter not plugged in) is still the
        // one the list was saved for: it goes in as typed text.
        if (index >= 0)
            cboCOM->setCurrentIndex(index);
        else
            cboCOM->setEditText(header.comPort);
        break;
    }
    case PortKind::Usb:
        optUSB->setChecked(true);
        break;
    case PortKind::Mem:
        optMem->setChecked(true);
        break;
    case PortKind::None:
        break;
    }
    if (header.mapsetCheck && *header.mapsetCheck <= 1)
        chkMapset->setChecked(*header.mapsetCheck == 1);
    if (header.mapsetName)
        txtMapset->setText(*header.mapsetName);
}

void MainWindow::readListFile()
{
    QList<MapRow> rows;
    if (isListFileName(listFilePath)) {
        const ListFileContents contents = ::readListFile(listFilePath);
        if (contents.status != ListFileContents::Ok) {
            dialogs_.message(MessageIcon::Exclamation, QStringLiteral("KELVANE"),
                             contents.status == ListFileContents::FilenameInvalid ? FilenameInvalidText
                                                                                  : InvalidFileText);
            return;
        }
        applyListHeader(contents.header);
        for (const QString& line : contents.mapLines)
            rows.append(rowForListedPath(line, prefix_));
    } else {
        GdbImport imported = importGdb(openableName(listFilePath), registry_, mapFamilies, prefix_);
        if (imported.emptyFile) {
            dialogs_.message(MessageIcon::None, QCoreApplication::applicationName(), EmptyFileText);
            return;
        }
        if (imported.locationMessage)
            dialogs_.message(MessageIcon::Exclamation, QStringLiteral("KELVANE"), *imported.locationMessage);
        rows = std::move(imported.rows);
    }
    if (!rows.isEmpty())
        appendRows(std::move(rows));
}

void MainWindow::on_cmdSaveList_clicked()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Save list of selected maps to a text file");
    request.filters = {{QStringLiteral("Kelvane Text File (*.kvl)"), {"*.kvl"}}};
    request.save = true;
    request.confirmOverwrite = true;
    const QString path = dialogs_.fileName(request);
    if (path.isEmpty())
        return;
    QStringList paths;
    for (int i = 0; i < grid_.rowCount(); ++i)
        if (grid_.row(i).tick == TickState::Ticked)
            paths.append(grid_.row(i).fullPath());
    const QString header = listHeaderLine(portKind(), portName(), chkMapset->isChecked(), txtMapset->text());
    if (!writeListFile(path, header, paths))
        dialogs_.message(MessageIcon::Exclamation, QStringLiteral("KELVANE"),
                         QStringLiteral("The list could not be written to ") + path);
}

void MainWindow::on_cmdSelectAll_clicked()
{
    model_->selectAll();
    lblFilesSelected->show();
    lblTotalBytes->show();
    updateLabels();
    cmdSelectAll->setEnabled(false);
    enableControls({cmdSelectNone, cmdSaveList}, true);
    applyPanel();
}

void MainWindow::on_cmdSelectNone_clicked()
{
    model_->selectNone();
    lblFilesSelected->setText(grid_.countLabelText());
    lblTotalBytes->setText(MapGrid::clearedSizeLabelText());
    enableControls({cmdSelectNone, cmdSaveList}, false);
    cmdSelectAll->setEnabled(true);
    applyPanel();
}

void MainWindow::on_cmdClearGrid_clicked()
{
    model_->clear();
    applyColumnWidths();
    enableControls({cmdSelectAll, cmdSelectNone, cmdSaveList, cmdClearGrid}, false);
    applyPanel();
    mnuSearch->setEnabled(false);
    lblFilesSelected->hide();
    lblTotalBytes->hide();
    cmdFileOpen->setFocus();
}

void MainWindow::on_MSFlexGrid1_mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int row, int column)
{
    const bool onMissing = row >= 1 && grid_.row(row - 1).tick == TickState::Missing;
    const bool plainLeft =
        button == Qt::LeftButton && !(shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    if (plainLeft && !onMissing) {
        if (row == 0) {
            MSFlexGrid1->setCurrentIndex(model_->index(0, 0));
            return;
        }
        lblFilesSelected->show();
        lblTotalBytes->show();
        if (row >= 1 && (column == MapGrid::TickColumn || column == MapGrid::FileColumn)) {
            model_->toggleRow(row - 1);
            lblFilesSelected->setText(grid_.countLabelText());
            if (grid_.selectedCount() == 0)
                enableControls({cmdSelectNone, cmdSaveList}, false);
            lblTotalBytes->setText(grid_.sizeLabelText());
            MSFlexGrid1->setCurrentIndex(model_->index(row - 1, MapGrid::TickColumn));
        }
    }
    enableAfterSelection();
}

void MainWindow::on_MSFlexGrid1_tickRequested(int row)
{
    on_MSFlexGrid1_mouseDown(Qt::LeftButton, Qt::NoModifier, row, MapGrid::TickColumn);
}

void MainWindow::on_MSFlexGrid1_mouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int row, int column)
{
    if (row != 0 || column < 0)
        return;
    MSFlexGrid1->setVisible(false);
    model_->sortByColumn(column);
    MSFlexGrid1->setVisible(true);
}

void MainWindow::on_mnuSearch_triggered()
{
    if (!search_)
        search_ = std::make_unique<SearchDialog>(searchSettings_, this);
    dialogs_.showModal(*search_);
    if (!searchSettings_.text.isEmpty()) {
        const int ticked = grid_.selectedCount();
        const bool found = model_->search(searchSettings_);
        // Only ticking a row rewrites the labels; a search that ticks nothing leaves them as
        // they were (after Select None the size label keeps its "0 (0MB)").
        if (grid_.selectedCount() != ticked)
            updateLabels();
        if (!found)
            dialogs_.message(MessageIcon::Information, QStringLiteral("Search Result"), NothingFoundText);
    }
    enableAfterSelection();
}

QString MainWindow::portName() const
{
    // Ports found on this machine carry their description in the list; the name is kept
    // beside it.
    const int index = cboCOM->findText(cboCOM->currentText());
    const QVariant name = index >= 0 ? cboCOM->itemData(index) : QVariant();
    return name.isValid() ? name.toString() : cboCOM->currentText().trimmed();
}

int MainWindow::speed() const
{
    if (opt9600->isChecked())
        return 9600;
    if (opt19200->isChecked())
        return 19200;
    if (opt38400->isChecked())
        return 38400;
    if (opt57600->isChecked())
        return 57600;
    return 115200;
}

void MainWindow::addPorts(const QList<SerialPortEntry>& ports)
{
    for (const SerialPortEntry& port : ports) {
        const QString text =
            port.description.isEmpty() ? port.name : QStringLiteral("%1 (%2)").arg(port.name, port.description);
        cboCOM->addItem(text, port.name);
    }
}

UploadChoices MainWindow::choices() const
{
    UploadChoices c;
    c.uploader = uploader_;
    c.port = portKind();
    c.comPort = portName();
    c.speed = speed();
    c.createFile = chkCreateFile->isChecked();
    c.mapsetChecked = chkMapset->isChecked();
    c.mapsetName = txtMapset->text();
    c.maps = grid_.selectedFullPaths();
    return c;
}

void MainWindow::centreOverThis(QWidget* window)
{
    window->move(x() + (width() - window->width()) / 2, y() + (height() - window->height()) / 2);
}

OutputWindow* MainWindow::runInOutputWindow(const QString& caption, const Command& command,
                                            const QString& workingFolder)
{
    if (output_) {
        // One run at a time: the window of the last one stays until the user closes it.
        output_->raise();
        output_->activateWindow();
        return nullptr;
    }
    output_ = new OutputWindow(dialogs_, caption, this);
    centreOverThis(output_);
    output_->start(command, workingFolder);
    return output_;
}

void MainWindow::on_cmdUpload_clicked()
{
    const UploadChoices c = choices();
    const Command command = uploadCommand(programFolder_, c);
    if (mnuDebug->isChecked()) {
        CommandDialog dialog(shellLine(command), this);
        centreOverThis(&dialog);
        dialogs_.showModal(dialog);
        return;
    }
    const bool createFile = uploader_ == Uploader::Trevask20 && c.createFile;
    if (!createFile) {
        runInOutputWindow(QStringLiteral("Uploading maps to GPS . . . ."), command);
        return;
    }
    if (output_) {
        runInOutputWindow(QString(), command);  // only brings the running one forward
        return;
    }
    // A fresh folder of Kelvane's own for each image: the program folder may be read-only,
    // and a half-written image must never be mistaken for a finished one.
    workFolder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kelvane-XXXXXX"));
    createTarget_.reset();
    createExit_.reset();
    if (!workFolder_->isValid()) {
        dialogs_.message(MessageIcon::Critical, QStringLiteral("KELVANE"),
                         QStringLiteral("No working folder for GMAPSUPP.IMG: ") + workFolder_->errorString());
        workFolder_.reset();
        return;
    }
    OutputWindow* window =
        runInOutputWindow(QStringLiteral("Creating GMAPSUPP.IMG . . . ."), command, workFolder_->path());
    connect(window, &OutputWindow::ended, this, [this](int code) {
        createExit_ = code;
        finishCreateFile();
    });
    // The uploader works on while the user picks the folder.
    createTarget_ = dialogs_.folder(QStringLiteral("Choose folder to create GMAPSUPP.IMG into"));
    raise();
    finishCreateFile();
}

void MainWindow::finishCreateFile()
{
    if (!workFolder_ || !createTarget_ || !createExit_)
        return;  // still waiting for one of them
    const QString target = *createTarget_;
    const int code = *createExit_;
    const QString work = workFolder_->path();
    createTarget_.reset();
    createExit_.reset();
    if (!target.isEmpty() && code == 0) {
        QString error;
        if (moveCombinedFile(work, target, &error))
            dialogs_.message(MessageIcon::Information, QStringLiteral("Success"), createdText(target));
        else
            dialogs_.message(MessageIcon::Critical, QStringLiteral("KELVANE"),
                             QStringLiteral("GMAPSUPP.IMG could not be moved to ") + target + QStringLiteral(": ") +
                                 error);
    }
    workFolder_.reset();  // a failed or unwanted image goes with the folder
}

void MainWindow::on_cmdCreateFile_clicked()
{
    on_cmdUpload_clicked();
}
void MainWindow::on_cmdDebug_clicked()
{
    on_cmdUpload_clicked();
}

void MainWindow::on_cmdCopyMaps_clicked()
{
    const QString folder = dialogs_.folder(QStringLiteral("Choose folder to copy map(s) to"));
    if (folder.isEmpty())
        return;
    const CopyResult result = copyMaps(grid_.selectedFullPaths(), folder);
    if (result.copied > 0 || result.failed.isEmpty())
        dialogs_.message(MessageIcon::Information, QStringLiteral("Success"), copiedText(result.copied, folder));
    if (!result.failed.isEmpty())
        dialogs_.message(MessageIcon::Critical, QStringLiteral("KELVANE"), copyFailedText(result.failed));
}

void MainWindow::on_cmdEraseGPS_clicked()
{
    for (QWidget* w : std::initializer_list<QWidget*>{lblAreYouSure, optSureYes, optSureNo})
        w->show();
}

void MainWindow::hideEraseConfirmation()
{
    // Neither answer stays chosen, so either can be chosen again next time.
    for (QRadioButton* o : {optSureYes, optSureNo}) {
        o->setAutoExclusive(false);
        o->setChecked(false);
        o->setAutoExclusive(true);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{lblAreYouSure, optSureYes, optSureNo})
        w->hide();
}

void MainWindow::on_optSureYes_clicked()
{
    runInOutputWindow(QStringLiteral("Erasing all maps in GPS . . . ."), eraseCommand(programFolder_, choices()));
    hideEraseConfirmation();
}

void MainWindow::on_optSureNo_clicked()
{
    hideEraseConfirmation();
}

void MainWindow::on_mnuTestConnection_triggered()
{
    runInOutputWindow(QStringLiteral("Testing Connection to GPS . . . ."), testCommand(programFolder_, choices()));
}

void MainWindow::on_mnuAbout_triggered()
{
    if (!about_)
        about_ = new AboutDialog(this);
    about_->setAttribute(Qt::WA_DeleteOnClose);
    centreOverThis(about_);
    about_->show();
    about_->raise();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (output_)
        output_->close();
    if (about_)
        about_->close();
    if (search_)
        search_->close();
    workFolder_.reset();
    QMainWindow::closeEvent(event);
}
