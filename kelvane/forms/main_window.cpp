/*
 * Assembles the main window from panels. A fixed-size block holding the map list and the uploader
 * panel sits in a left column, and a map view takes the spare width of a splitter. The window owns
 * the menus and routes signals between the parts. Panel changes lead to applyPanel, which derives
 * enable rules from the uploader panel state, the ticked count and Debug Mode, then refreshes the
 * memory fit. Uploads, erases and receiver work go through UploaderActions and ReceiverActions,
 * which get choices(): the panel settings plus the ticked paths. startUp must follow construction.
 * It finds the uploaders and returns false if there are none.
 */
#include "kelvane/forms/main_window.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QMenuBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "kelvane/forms/form_layout.h"
#include "kelvane/forms/make_maps_dialog.h"
#include "kelvane/forms/menu_bar_accessible.h"
#include "kelvane/forms/receiver_actions.h"
#include "kelvane/forms/search_dialog.h"
#include "kelvane/forms/trip_actions.h"
#include "kelvane/maplist/gdb_import.h"
#include "kelvane/platform/registry_backend.h"

using form_layout::pixelsOf;

// The order of steps matters. mapView_ needs the list's grid and model, and buildMenus needs both
// for TripActions. connectSlotsByName must come after every named action exists.
MainWindow::MainWindow(Dialogs& dialogs, RegistryBackend& registry, WinePrefix prefix, QString programFolder,
                       QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), programFolder_(std::move(programFolder)), registry_(registry)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("KELVANE v2.81"));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    setCentralWidget(splitter);
    // The controls keep the places they were designed in, in a block of their own size at
    // the top of a column that grows with the window, as the map beside it does.
    auto* column = new QWidget(splitter);
    column->setObjectName(QStringLiteral("controlColumn"));
    auto* controls = new QWidget(column);
    controls->setObjectName(QStringLiteral("controls"));
    // The design size in pixels: (10440+7)/15 = 696 wide and (7080+7)/15 = 472 high.
    controls->setFixedSize(pixelsOf(10440), pixelsOf(7080));
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(controls);
    // The stretch below the block keeps the block at the top as the column grows taller.
    stack->addStretch(1);
    column->setFixedWidth(controls->width());
    mapList_ = new MapListPanel(dialogs_, registry_, std::move(prefix), controls);
    // The uploader panel overlaps the list's button row, where it takes only the corner
    // that Erase GPS stands in.
    uploaderPanel_ = new UploaderPanel(controls);
    // (4680+7)/15 = 312 pixels down, which places the panel over the list's button row.
    uploaderPanel_->move(0, pixelsOf(4680));
    mapView_ = new MapView(mapList_->grid(), mapList_->model(), splitter);
    splitter->addWidget(column);
    splitter->addWidget(mapView_);
    // The control column cannot be collapsed. Extra width goes to the map view only.
    splitter->setCollapsible(0, false);
    splitter->setStretchFactor(1, 1);
    // The map starts at (7800+7)/15 = 520 pixels, and the window is sized to fit both parts plus
    // the handle.
    splitter->setSizes({controls->width(), pixelsOf(7800)});
    resize(controls->width() + splitter->handleWidth() + pixelsOf(7800),
           controls->height() + menuBar()->sizeHint().height());
    actions_ = new UploaderActions(dialogs_, registry_, programFolder_, this);
    receiver_ = new ReceiverActions(dialogs_, programFolder_, *mapList_, *mapView_, this);
    // Callbacks let the receiver read the choices and the known memory at the time it needs them,
    // not at construction.
    receiver_->setChoices([this] { return choices(); });
    receiver_->setKnownMemory(
        [this](const UploadChoices& c) { return actions_->receiverMemory().forPort(memoryPortKey(c)); });
    buildMenus();
    wirePanels();
    // Binds each on_<name>_triggered slot to the action with that object name. An action renamed
    // in buildMenus no longer reaches its slot.
    QMetaObject::connectSlotsByName(this);
    applyPanel();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    // The static initialiser installs the accessibility factory once per process, however many
    // windows are built.
    static const bool accessibleTitles = [] {
        QAccessible::installFactory(&MenuTitleAccessible::create);
        return true;
    }();
    Q_UNUSED(accessibleTitles);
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
    trips_ = new TripActions(dialogs_, *mapList_, *mapView_, this);
    trips_->addTo(file, mnuSeperator1);
    mnuMakeMaps = item(file, QStringLiteral("Make Maps from &OpenStreetMap..."), "mnuMakeMaps");
    mnuDebug = item(file, QStringLiteral("&Debug Mode"), "mnuDebug");
    mnuDebug->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    mnuDebug->setCheckable(true);
    mnuMemory = item(file, QStringLiteral("Receiver &Memory..."), "mnuMemory");
    mnuMemory->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    // The receiver's own map set: see it, add to it, take maps off; always through trevask20.
    mnuReceiver = item(file, QStringLiteral("&Receiver..."), "mnuReceiver");
    mnuReceiver->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    mnuAddToReceiver = item(file, QStringLiteral("Add Ticked Maps to Receiver"), "mnuAddToReceiver");
    mnuRemoveFromReceiver = item(file, QStringLiteral("Remove Maps from Receiver"), "mnuRemoveFromReceiver");
    mnuKeptMaps = item(file, QStringLiteral("Open Kept Receiver Maps"), "mnuKeptMaps");
    // The receiver items start disabled. applyPanel enables them once trevask20 has been found.
    for (QAction* a : {mnuReceiver, mnuAddToReceiver, mnuRemoveFromReceiver})
        a->setEnabled(false);
    mnuSeperator2 = item(file, dashes, "mnuSeperator2");
    mnuSeperator2->setEnabled(false);
    mnuExit = item(file, QStringLiteral("E&xit"), "mnuExit");
    mnuSearch = item(nullptr, QStringLiteral(" &Search "), "mnuSearch");
    mnuTestConnection = item(nullptr, QStringLiteral(" &Test Connection "), "mnuTestConnection");
    mnuAbout = item(nullptr, QStringLiteral(" &About "), "mnuAbout");
    // Exit closes the main window, which closes the rest.
    connect(mnuExit, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::wirePanels()
{
    // Sets the Search item's enabled state now, then keeps it in step with the list's button
    // state.
    mnuSearch->setEnabled(mapList_->buttons().search);
    connect(mapList_, &MapListPanel::buttonsChanged, this,
            [this] { mnuSearch->setEnabled(mapList_->buttons().search); });
    connect(mapList_, &MapListPanel::selectionChanged, this, &MainWindow::applyPanel);
    connect(actions_, &UploaderActions::memoryChanged, this, &MainWindow::showFit);
    connect(mapList_, &MapListPanel::listHeaderRead, uploaderPanel_, &UploaderPanel::applyListHeader);
    // The list asks for its header line when it writes, so the saved header reflects the current
    // uploader settings.
    mapList_->setHeaderLine([this] { return uploaderPanel_->listHeaderLine(); });

    // A click on a tile in the map goes the way of a click on its row's box.
    connect(mapView_, &MapView::tickRequested, mapList_, &MapListPanel::on_MSFlexGrid1_tickRequested);
    connect(mapList_->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        QList<int> rows;
        // selectedIndexes gives one index per selected cell, so a row can appear once for each
        // selected column.
        for (const QModelIndex& i : mapList_->view()->selectionModel()->selectedIndexes())
            rows.append(i.row());
        mapView_->setHighlightedRows(rows);
    });

    connect(uploaderPanel_, &UploaderPanel::portChosen, this, &MainWindow::portChosen);
    connect(uploaderPanel_, &UploaderPanel::choicesChanged, this, &MainWindow::applyPanel);
    connect(uploaderPanel_, &UploaderPanel::uploadRequested, this,
            [this] { actions_->upload(choices(), mnuDebug->isChecked()); });
    connect(uploaderPanel_, &UploaderPanel::copyRequested, this,
            [this] { actions_->copyMaps(grid().selectedFullPaths()); });
    connect(uploaderPanel_, &UploaderPanel::eraseConfirmed, this, [this] { actions_->erase(choices()); });
    connect(uploaderPanel_, &UploaderPanel::exitRequested, this, &QWidget::close);
}

void MainWindow::applyPanel()
{
    // The rules come from the panel state, the number of ticked rows and the Debug Mode check.
    const PanelRules r = panelRules(uploaderPanel_->state(grid().selectedCount(), mnuDebug->isChecked()));
    uploaderPanel_->apply(r);
    mnuTestConnection->setEnabled(r.testConnectionEnabled);
    // Receiver and Remove depend only on trevask20 being found. Add also needs at least one ticked
    // row.
    mnuReceiver->setEnabled(found_.haveTrevask20);
    mnuRemoveFromReceiver->setEnabled(found_.haveTrevask20);
    mnuAddToReceiver->setEnabled(found_.haveTrevask20 && grid().selectedCount() > 0);
    mnuDebug->setEnabled(r.debugMenuEnabled);
    showFit();
}

void MainWindow::showFit()
{
    const UploaderActions::Fit fit = actions_->fit(choices());
    mapList_->showFit(fit.setBytes, fit.memory);
}

void MainWindow::portChosen(PortKind kind)
{
    // Asks what Debug Mode would be with the new port kind and sets the menu check to that before
    // the rules are reapplied.
    mnuDebug->setChecked(uploaderPanel_->state(grid().selectedCount(), mnuDebug->isChecked()).withPort(kind).debugMode);
    applyPanel();
}

void MainWindow::on_mnuDebug_triggered()
{
    applyPanel();
}

void MainWindow::switchUploader(Uploader uploader)
{
    uploaderPanel_->setUploader(uploader);
    // The window title carries the chosen uploader and the found trevask20 version.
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

bool MainWindow::startUp(const QString& commandLine)
{
    // With no uploader found, startUp shows a critical message and returns false before any list
    // is read.
    found_ = findUploaders(programFolder_);
    if (!found_.any()) {
        dialogs_.message(MessageIcon::Critical, QStringLiteral("kelvane"), missingUploaderText());
        return false;
    }
    mnuUseTrevask1->setEnabled(found_.haveTrevask);
    mnuUseTrevask2->setEnabled(found_.haveTrevask20);
    // The port is reset before the preferred uploader is applied.
    uploaderPanel_->resetPort();
    switchUploader(found_.preferred());
    // The family list first: a GDB file named on the command line needs it to
    // find tiles whose folder is known only under a family's ID.
    mapList_->setMapFamilies(readMapFamilies(registry_));
    if (!commandLine.isEmpty())
        readListFile(commandLine.startsWith(u'"') ? commandLine.mid(1, commandLine.size() - 2) : commandLine);
    return true;
}

void MainWindow::addPorts(const QList<SerialPortEntry>& ports)
{
    uploaderPanel_->addPorts(ports);
}

void MainWindow::on_mnuSearch_triggered()
{
    if (!search_)
        search_ = std::make_unique<SearchDialog>(searchSettings_, this);
    dialogs_.showModal(*search_);
    if (!mapList_->search(searchSettings_))
        dialogs_.message(MessageIcon::Information, QStringLiteral("Search Result"), NothingFoundText);
}

UploadChoices MainWindow::choices() const
{
    UploadChoices c = uploaderPanel_->choices();
    c.maps = grid().selectedFullPaths();
    return c;
}

void MainWindow::setUploaderRunner(UploaderRunner* runner)
{
    actions_->setRunner(runner);
    receiver_->setRunner(runner);
}

void MainWindow::on_mnuTestConnection_triggered()
{
    // Whether an output window was already open is taken before the test. Only a newly opened
    // window's job gets the follow-up connection.
    const bool open = actions_->outputWindow() != nullptr;
    actions_->testConnection(choices());
    // A receiver that answered trevask20's test shows its maps next.
    if (!open && found_.haveTrevask20 && uploaderPanel_->choices().uploader == Uploader::Trevask20)
        if (OutputWindow* window = actions_->outputWindow())
            if (UploaderJob* job = window->job())
                connect(job, &Job::result, receiver_, [this, job] {
                    // The receiver's maps are shown only after a job that exits with code 0 and
                    // was not killed.
                    if (job->exitCode() == 0 && !job->wasKilled())
                        receiver_->showReceiver();
                });
}

void MainWindow::on_mnuReceiver_triggered()
{
    receiver_->showReceiver();
}

void MainWindow::on_mnuAddToReceiver_triggered()
{
    receiver_->addTicked();
}

void MainWindow::on_mnuRemoveFromReceiver_triggered()
{
    receiver_->removeChecked();
}

void MainWindow::on_mnuKeptMaps_triggered()
{
    receiver_->openKeptFolders();
}

void MainWindow::on_mnuMemory_triggered()
{
    actions_->enterMemory(choices());
}

void MainWindow::on_mnuAbout_triggered()
{
    // The dialog is created only when none exists. It is then centred on the main window, for
    // example at x + (width - dialog width) / 2.
    if (!about_)
        about_ = new AboutDialog(this);
    about_->setAttribute(Qt::WA_DeleteOnClose);
    about_->move(x() + (width() - about_->width()) / 2, y() + (height() - about_->height()) / 2);
    about_->show();
    about_->raise();
}

MakeMapsDialog* MainWindow::makeMapsDialog() const
{
    return makeMaps_;
}

void MainWindow::on_mnuMakeMaps_triggered()
{
    // The dialog is built on first use. Its two callbacks give the receiver's map IDs (none when
    // there is no listing) and the memory known for the current port.
    if (!makeMaps_) {
        makeMaps_ = new MakeMapsDialog(dialogs_, *mapList_, *mapView_, this);
        makeMaps_->setReceiver(
            [this] {
                QStringList ids;
                if (receiver_->listing())
                    for (const ReceiverMap& m : receiver_->listing()->maps)
                        ids << m.id;
                return ids;
            },
            [this] { return actions_->receiverMemory().forPort(memoryPortKey(choices())); });
    }
    makeMaps_->refresh();
    makeMaps_->show();
    makeMaps_->raise();
    makeMaps_->activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closes each secondary window and the action and receiver windows before the main window
    // itself closes.
    if (makeMaps_)
        makeMaps_->close();
    actions_->closeAll();
    receiver_->closeAll();
    if (about_)
        about_->close();
    if (search_)
        search_->close();
    QMainWindow::closeEvent(event);
}
