#pragma once
// The map list of the main window: the grid (MSFlexGrid1) with its two labels and the six
// list buttons (Load Folder, Load, Save, Select All, Select None, Clear). It loads folders,
// list files and GDB files, ticks rows and keeps its labels and buttons true to the grid.

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "kelvane/control/list_rules.h"
#include "kelvane/forms/dialogs.h"
#include "kelvane/forms/map_grid_model.h"
#include "kelvane/forms/map_grid_view.h"
#include "kelvane/maplist/list_file.h"
#include "kelvane/maplist/map_grid.h"
#include "kelvane/maplist/map_search.h"
#include "kelvane/platform/wine_prefix.h"

class RegistryBackend;

class MapListPanel : public QWidget {
    Q_OBJECT
public:
    // `registry` and `prefix` find the tiles a GDB file names.
    MapListPanel(Dialogs& dialogs, RegistryBackend& registry, WinePrefix prefix, QWidget* parent = nullptr);

    const MapGrid& grid() const { return grid_; }
    MapGridModel* model() const { return model_; }
    MapGridView* view() const { return MSFlexGrid1; }
    ListButtons buttons() const { return buttons_; }

    // The MapSource families a GDB file's tiles may be found under.
    void setMapFamilies(QStringList families) { mapFamilies_ = std::move(families); }
    const QStringList& mapFamilies() const { return mapFamilies_; }
    // What a saved list's header line says about the uploader's choices.
    void setHeaderLine(std::function<QString()> headerLine) { headerLine_ = std::move(headerLine); }

    // Adds every IMG and TYP file of `folder` (ending in "/") to the grid.
    void loadFolder(const QString& folder);
    // Reads `path`: a list file, or anything else through the GDB import.
    void readListFile(const QString& path);
    // Runs a search on the grid (none for an empty text); false when nothing was found.
    bool search(const SearchSettings& settings);
    // The ticked set's size against the receiver's memory beside the totals ("12.4 MB of
    // 24 MB"), marked when it is over; nothing while the memory is not known.
    void showFit(qint64 setBytes, std::optional<qint64> memory);

signals:
    // The ticks changed, or might have: what depends on the ticked count looks again.
    void selectionChanged();
    // The list commands changed; the Search menu follows `buttons().search`.
    void buttonsChanged();
    // A list file's header, for the uploader's controls.
    void listHeaderRead(const ListHeader& header);

public slots:
    // Connected by name, as uic would: on_<control>_<signal>.
    void on_cmdFileOpen_clicked();
    void on_cmdLoadList_clicked();
    void on_cmdSaveList_clicked();
    void on_cmdSelectAll_clicked();
    void on_cmdSelectNone_clicked();
    void on_cmdClearGrid_clicked();
    // `row` 0 is the header row, 1 and up the map rows, -1 nothing.
    void on_MSFlexGrid1_mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int row, int column);
    void on_MSFlexGrid1_mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int row, int column);
    // Space on the grid, an assistive tool's "Toggle", or a click on the map: as a plain
    // click on the row's box.
    void on_MSFlexGrid1_tickRequested(int row);
    // Ticks (or unticks) many rows (from 0) at once, as clicks on each row's box would,
    // in the order given: a box drawn on the map, the tiles along a track.
    void setRowsTicked(const QList<int>& rows, bool tick);

private:
    void appendRows(QList<MapRow> rows);
    void applyColumnWidths();
    void updateLabels();
    void showLabels(bool on);
    // Works out and shows the list commands after `event`.
    void follow(ListEvent event);

    Dialogs& dialogs_;
    RegistryBackend& registry_;
    WinePrefix prefix_;
    QStringList mapFamilies_;
    std::function<QString()> headerLine_;
    MapGrid grid_;
    MapGridModel* model_;
    ListButtons buttons_;

    // Controls, named as the program names them.
    MapGridView* MSFlexGrid1;
    QLabel *lblFilesSelected, *lblTotalBytes, *lblFits;
    QLabel *picChecked, *picUnchecked, *picNoFileExist;
    QPushButton *cmdSelectAll, *cmdSelectNone, *cmdClearGrid, *cmdSaveList, *cmdLoadList, *cmdFileOpen;
};
