#include "kelvane/forms/map_list_panel.h"

#include <QCoreApplication>

#include "kelvane/control/map_set_size.h"
#include "kelvane/forms/form_layout.h"
#include "kelvane/forms/tick_pictures.h"
#include "kelvane/maplist/folder_load.h"
#include "kelvane/maplist/gdb_import.h"
#include "kelvane/maplist/map_files.h"

using namespace form_layout;

namespace {
const QString FitsName = QStringLiteral("Size against the receiver's memory");
}  // namespace

MapListPanel::MapListPanel(Dialogs& dialogs, RegistryBackend& registry, WinePrefix prefix, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), registry_(registry), prefix_(std::move(prefix))
{
    setObjectName(QStringLiteral("mapListPanel"));
    setFixedSize(pixelsOf(10440), pixelsOf(5520));

    // The hidden picture boxes the tick column draws from.
    picUnchecked = named(new QLabel(this), "picUnchecked", {0, 0, 15, 15});
    picChecked = named(new QLabel(this), "picChecked", {0, 0, 15, 15});
    picNoFileExist = named(new QLabel(this), "picNoFileExist", {0, 0, 15, 15});
    picUnchecked->setPixmap(tick_pictures::unchecked());
    picChecked->setPixmap(tick_pictures::checked());
    picNoFileExist->setPixmap(tick_pictures::noFile());
    for (QLabel* pic : {picUnchecked, picChecked, picNoFileExist})
        pic->hide();

    MSFlexGrid1 = new MapGridView(this);
    MSFlexGrid1->setObjectName(QStringLiteral("MSFlexGrid1"));
    MSFlexGrid1->setGeometry(twips(120, 120, 10200, 4560));
    model_ = new MapGridModel(grid_, this);
    MSFlexGrid1->setModel(model_);
    MSFlexGrid1->setItemDelegateForColumn(MapGrid::TickColumn,
                                          new TickDelegate(picUnchecked, picChecked, picNoFileExist, MSFlexGrid1));
    MSFlexGrid1->setAccessibleName(QStringLiteral("Maps"));
    applyColumnWidths();

    const QFont verdana(QStringLiteral("Verdana"), 8);
    lblFilesSelected = named(new QLabel(this), "lblFilesSelected", twips(120, 4740, 2400, 255));
    lblTotalBytes = named(new QLabel(this), "lblTotalBytes", twips(2640, 4740, 4200, 255));
    lblFits = named(new QLabel(this), "lblFits", twips(6900, 4740, 3420, 255));
    lblFits->setAccessibleName(FitsName);
    lblFilesSelected->setFont(verdana);
    lblTotalBytes->setFont(verdana);
    lblFits->setFont(verdana);
    lblFits->hide();

    cmdFileOpen =
        named(new QPushButton(QStringLiteral("Load &Folder"), this), "cmdFileOpen", twips(120, 5100, 1455, 375));
    cmdLoadList = named(new QPushButton(QStringLiteral("&Load"), this), "cmdLoadList", twips(1635, 5100, 1095, 375));
    cmdSaveList = named(new QPushButton(QStringLiteral("Sa&ve"), this), "cmdSaveList", twips(2790, 5100, 1095, 375));
    cmdSelectAll =
        named(new QPushButton(QStringLiteral("Select &All"), this), "cmdSelectAll", twips(4320, 5100, 1335, 375));
    cmdSelectNone =
        named(new QPushButton(QStringLiteral("Select &None"), this), "cmdSelectNone", twips(5715, 5100, 1335, 375));
    cmdClearGrid = named(new QPushButton(QStringLiteral("&Clear"), this), "cmdClearGrid", twips(7110, 5100, 975, 375));
    cmdLoadList->setToolTip(QStringLiteral("Load a list of maps from a text file or Mapsource GDB file"));
    cmdSaveList->setToolTip(QStringLiteral("Save list of selected maps to a text file"));

    QMetaObject::connectSlotsByName(this);
    follow(ListEvent::Start);
}

void MapListPanel::follow(ListEvent event)
{
    buttons_ = listRules(buttons_, event, grid_.selectedCount());
    cmdSelectAll->setEnabled(buttons_.selectAll);
    cmdSelectNone->setEnabled(buttons_.selectNone);
    cmdSaveList->setEnabled(buttons_.saveList);
    cmdClearGrid->setEnabled(buttons_.clearGrid);
    emit buttonsChanged();
}

void MapListPanel::applyColumnWidths()
{
    for (int c = 0; c < MapGrid::ColumnCount; ++c)
        MSFlexGrid1->setColumnWidthTwips(c, grid_.columnWidthTwips(c));
}

void MapListPanel::updateLabels()
{
    lblFilesSelected->setText(grid_.countLabelText());
    lblTotalBytes->setText(grid_.sizeLabelText());
}

void MapListPanel::showLabels(bool on)
{
    lblFilesSelected->setVisible(on);
    lblTotalBytes->setVisible(on);
    lblFits->setVisible(on && !lblFits->text().isEmpty());
}

void MapListPanel::showFit(qint64 setBytes, std::optional<qint64> memory)
{
    const bool over = memory && setBytes > *memory;
    lblFits->setText(memory ? fitText(setBytes, *memory) + (over ? QStringLiteral(" - too large") : QString())
                            : QString());
    lblFits->setStyleSheet(over ? QStringLiteral("color: #c00000; font-weight: bold") : QString());
    // A screen reader reads the figures themselves; what they stand for is the description.
    lblFits->setAccessibleName(lblFits->text().isEmpty() ? FitsName : lblFits->text());
    lblFits->setAccessibleDescription(over ? FitsName + QStringLiteral(": more than the receiver holds") : FitsName);
    lblFits->setVisible(memory && !lblTotalBytes->isHidden());
}

void MapListPanel::appendRows(QList<MapRow> rows)
{
    const bool any = !rows.isEmpty();
    model_->appendRows(std::move(rows));
    // Only the tick and File columns go back to their widths, and Map Name narrows for the
    // scroll bar: the other widths a user dragged stay.
    for (int c : {int(MapGrid::TickColumn), int(MapGrid::FileColumn)})
        MSFlexGrid1->setColumnWidthTwips(c, grid_.columnWidthTwips(c));
    if (grid_.loadedMapCount() > MapGrid::RowsBeforeScrollBar)
        MSFlexGrid1->setColumnWidthTwips(MapGrid::MapNameColumn, grid_.columnWidthTwips(MapGrid::MapNameColumn));
    follow(any ? ListEvent::RowsAdded : ListEvent::NothingAdded);
}

void MapListPanel::on_cmdFileOpen_clicked()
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

void MapListPanel::loadFolder(const QString& folder)
{
    const QStringList names = listMapFiles(folder);
    // The grid stays hidden while it fills, so it repaints once.
    MSFlexGrid1->setVisible(false);
    repaint();
    appendRows(rowsForFolder(folder, names));
    MSFlexGrid1->setVisible(true);
}

void MapListPanel::on_cmdLoadList_clicked()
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
    readListFile(picked);
}

void MapListPanel::readListFile(const QString& path)
{
    QList<MapRow> rows;
    if (isListFileName(path)) {
        const ListFileContents contents = ::readListFile(path);
        if (contents.status != ListFileContents::Ok) {
            dialogs_.message(MessageIcon::Exclamation, QStringLiteral("KELVANE"),
                             contents.status == ListFileContents::FilenameInvalid ? FilenameInvalidText
                                                                                  : InvalidFileText);
            return;
        }
        emit listHeaderRead(contents.header);
        for (const QString& line : contents.mapLines)
            rows.append(rowForListedPath(line, prefix_));
    } else {
        GdbImport imported = importGdb(openableName(path), registry_, mapFamilies_, prefix_);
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

void MapListPanel::on_cmdSaveList_clicked()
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
    const QString header = headerLine_ ? headerLine_() : QStringLiteral("kelvane");
    QString error;
    if (!writeListFile(path, header, paths, &error))
        dialogs_.message(MessageIcon::Exclamation, QStringLiteral("KELVANE"),
                         QStringLiteral("The list could not be written to ") + path + QStringLiteral(": ") + error);
}

void MapListPanel::on_cmdSelectAll_clicked()
{
    model_->selectAll();
    showLabels(true);
    updateLabels();
    follow(ListEvent::SelectAll);
    emit selectionChanged();
}

void MapListPanel::on_cmdSelectNone_clicked()
{
    model_->selectNone();
    lblFilesSelected->setText(grid_.countLabelText());
    lblTotalBytes->setText(MapGrid::clearedSizeLabelText());
    follow(ListEvent::SelectNone);
    emit selectionChanged();
}

void MapListPanel::on_cmdClearGrid_clicked()
{
    model_->clear();
    applyColumnWidths();
    follow(ListEvent::Clear);
    emit selectionChanged();
    showLabels(false);
    cmdFileOpen->setFocus();
}

void MapListPanel::on_MSFlexGrid1_mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int row, int column)
{
    if (row > grid_.rowCount())
        row = -1;  // a row that is not there (any more) is a press below the last one
    const bool onMissing = row >= 1 && grid_.row(row - 1).tick == TickState::Missing;
    const bool plainLeft =
        button == Qt::LeftButton && !(shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    ListEvent event = ListEvent::Touched;
    if (plainLeft && !onMissing) {
        if (row == 0) {
            MSFlexGrid1->setCurrentIndex(model_->index(0, 0));
            return;
        }
        showLabels(true);
        if (row >= 1 && (column == MapGrid::TickColumn || column == MapGrid::FileColumn)) {
            model_->toggleRow(row - 1);
            updateLabels();
            MSFlexGrid1->setCurrentIndex(model_->index(row - 1, MapGrid::TickColumn));
            event = ListEvent::Toggled;
        }
    }
    follow(event);
    emit selectionChanged();
}

void MapListPanel::on_MSFlexGrid1_tickRequested(int row)
{
    on_MSFlexGrid1_mouseDown(Qt::LeftButton, Qt::NoModifier, row, MapGrid::TickColumn);
}

void MapListPanel::setRowsTicked(const QList<int>& rows, bool tick)
{
    showLabels(true);
    const bool changed = model_->setTicked(rows, tick) > 0;
    if (changed)
        updateLabels();
    follow(changed ? ListEvent::Toggled : ListEvent::Touched);
    emit selectionChanged();
}

void MapListPanel::on_MSFlexGrid1_mouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int row, int column)
{
    if (row != 0 || column < 0)
        return;
    MSFlexGrid1->setVisible(false);
    model_->sortByColumn(column);
    MSFlexGrid1->setVisible(true);
}

bool MapListPanel::search(const SearchSettings& settings)
{
    bool found = true;
    if (!settings.text.isEmpty()) {
        const int ticked = grid_.selectedCount();
        found = model_->search(settings);
        // Only ticking a row rewrites the labels; a search that ticks nothing leaves them
        // as they were (after Select None the size label keeps its "0 (0MB)").
        if (grid_.selectedCount() != ticked)
            updateLabels();
    }
    follow(ListEvent::Touched);
    emit selectionChanged();
    return found;
}
