#include "kelvane/forms/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "kelvane/control/card_target.h"
#include "kelvane/control/map_copy.h"
#include "kelvane/forms/command_dialog.h"
#include "kelvane/forms/form_layout.h"
#include "kelvane/forms/menu_bar_accessible.h"
#include "kelvane/forms/search_dialog.h"
#include "kelvane/forms/trip_actions.h"
#include "kelvane/maplist/gdb_import.h"
#include "kelvane/platform/registry_backend.h"

using form_layout::pixelsOf;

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
    controls->setFixedSize(pixelsOf(10440), pixelsOf(7080));
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(controls);
    stack->addStretch(1);
    column->setFixedWidth(controls->width());
    mapList_ = new MapListPanel(dialogs_, registry_, std::move(prefix), controls);
    // The uploader panel overlaps the list's button row, where it takes only the corner
    // that Erase GPS stands in.
    uploaderPanel_ = new UploaderPanel(controls);
    uploaderPanel_->move(0, pixelsOf(4680));
    mapView_ = new MapView(mapList_->grid(), mapList_->model(), splitter);
    splitter->addWidget(column);
    splitter->addWidget(mapView_);
    splitter->setCollapsible(0, false);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({controls->width(), pixelsOf(7800)});
    resize(controls->width() + splitter->handleWidth() + pixelsOf(7800),
           controls->height() + menuBar()->sizeHint().height());
    buildMenus();
    wirePanels();
    QMetaObject::connectSlotsByName(this);
    applyPanel();
}

MainWindow::~MainWindow()
{
    for (qsizetype i = 0; i < ejecting_.size(); ++i)
        QApplication::restoreOverrideCursor();
}

void MainWindow::setRemovableVolumes(RemovableVolumes* volumes)
{
    if (volumes_)
        disconnect(volumes_, &RemovableVolumes::ejectFinished, this, &MainWindow::ejectFinished);
    volumes_ = volumes;
    if (volumes_)
        connect(volumes_, &RemovableVolumes::ejectFinished, this, &MainWindow::ejectFinished);
}

void MainWindow::buildMenus()
{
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

void MainWindow::wirePanels()
{
    mnuSearch->setEnabled(mapList_->buttons().search);
    connect(mapList_, &MapListPanel::buttonsChanged, this,
            [this] { mnuSearch->setEnabled(mapList_->buttons().search); });
    connect(mapList_, &MapListPanel::selectionChanged, this, &MainWindow::applyPanel);
    connect(mapList_, &MapListPanel::listHeaderRead, uploaderPanel_, &UploaderPanel::applyListHeader);
    mapList_->setHeaderLine([this] { return uploaderPanel_->listHeaderLine(); });

    // A click on a tile in the map goes the way of a click on its row's box.
    connect(mapView_, &MapView::tickRequested, mapList_, &MapListPanel::on_MSFlexGrid1_tickRequested);
    connect(mapList_->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        QList<int> rows;
        for (const QModelIndex& i : mapList_->view()->selectionModel()->selectedIndexes())
            rows.append(i.row());
        mapView_->setHighlightedRows(rows);
    });

    connect(uploaderPanel_, &UploaderPanel::portChosen, this, &MainWindow::portChosen);
    connect(uploaderPanel_, &UploaderPanel::choicesChanged, this, &MainWindow::applyPanel);
    connect(uploaderPanel_, &UploaderPanel::uploadRequested, this, &MainWindow::upload);
    connect(uploaderPanel_, &UploaderPanel::copyRequested, this, &MainWindow::copyMaps);
    connect(uploaderPanel_, &UploaderPanel::eraseConfirmed, this, &MainWindow::erase);
    connect(uploaderPanel_, &UploaderPanel::exitRequested, this, &QWidget::close);
}

void MainWindow::applyPanel()
{
    const PanelRules r = panelRules(uploaderPanel_->state(grid().selectedCount(), mnuDebug->isChecked()));
    uploaderPanel_->apply(r);
    mnuTestConnection->setEnabled(r.testConnectionEnabled);
    mnuDebug->setEnabled(r.debugMenuEnabled);
}

void MainWindow::portChosen(PortKind kind)
{
    mnuDebug->setChecked(uploaderPanel_->state(grid().selectedCount(), mnuDebug->isChecked()).withPort(kind).debugMode);
    applyPanel();
}

void MainWindow::on_mnuDebug_triggered()
{
    applyPanel();
}

void MainWindow::switchUploader(Uploader uploader)
{
    uploader_ = uploader;
    uploaderPanel_->setUploader(uploader);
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
    found_ = findUploaders(programFolder_);
    if (!found_.any()) {
        dialogs_.message(MessageIcon::Critical, QStringLiteral("kelvane"), missingUploaderText());
        return false;
    }
    mnuUseTrevask1->setEnabled(found_.haveTrevask);
    mnuUseTrevask2->setEnabled(found_.haveTrevask20);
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

void MainWindow::upload()
{
    const UploadChoices c = choices();
    const Command command = uploadCommand(programFolder_, c);
    if (mnuDebug->isChecked()) {
        CommandDialog dialog(shellLine(command), this);
        centreOverThis(&dialog);
        dialogs_.showModal(dialog);
        return;
    }
    if (uploader_ == Uploader::Trevask20 && c.createFile)
        createFile(c);
    else
        runInOutputWindow(QStringLiteral("Uploading maps to GPS . . . ."), command);
}

CardDialog::Choice MainWindow::chooseCard(const QString& title, RemovableVolume* card)
{
    if (!volumes_ || volumes_->volumes().isEmpty())
        return CardDialog::Choice::OtherFolder;
    CardDialog dialog(*volumes_, title, this);
    centreOverThis(&dialog);
    dialogs_.showModal(dialog);
    *card = dialog.card();
    return dialog.choice();
}

void MainWindow::createFile(UploadChoices c)
{
    if (output_) {
        runInOutputWindow(QString(), uploadCommand(programFolder_, c));  // only brings the running one forward
        return;
    }
    const QString title = QStringLiteral("Choose folder to create GMAPSUPP.IMG into");
    RemovableVolume card;
    const CardDialog::Choice choice = chooseCard(title, &card);
    if (choice == CardDialog::Choice::Cancelled)
        return;
    if (choice == CardDialog::Choice::Card) {
        createFileOnCard(std::move(c), card);
        return;
    }
    const Command command = uploadCommand(programFolder_, c);
    // A fresh working folder for each image.
    createJob_ = std::make_unique<CombinedFileJob>();
    if (!createJob_->isValid()) {
        dialogs_.message(MessageIcon::Critical, QStringLiteral("KELVANE"),
                         QStringLiteral("No working folder for GMAPSUPP.IMG: ") + createJob_->errorString());
        createJob_.reset();
        return;
    }
    CombinedFileJob* job = createJob_.get();
    connect(job, &CombinedFileJob::finished, this, &MainWindow::createFileFinished);
    OutputWindow* window =
        runInOutputWindow(QStringLiteral("Creating GMAPSUPP.IMG . . . ."), command, job->workingFolder());
    connect(window, &OutputWindow::ended, job, &CombinedFileJob::setExitCode);
    // The uploader works on while the user picks the folder.
    const QString target = dialogs_.folder(title);
    raise();
    if (createJob_.get() == job)
        job->setTarget(target);
}

void MainWindow::createFileFinished(CombinedFileJob::Outcome outcome, const QString& target, const QString& error)
{
    if (outcome == CombinedFileJob::Outcome::Moved)
        dialogs_.message(MessageIcon::Information, QStringLiteral("Success"), createdText(target));
    else if (outcome == CombinedFileJob::Outcome::MoveFailed)
        dialogs_.message(MessageIcon::Critical, QStringLiteral("KELVANE"),
                         QStringLiteral("GMAPSUPP.IMG could not be moved to ") + target + QStringLiteral(": ") + error);
}

void MainWindow::createFileOnCard(UploadChoices c, const RemovableVolume& card)
{
    auto refuse = [this](const QString& why) {
        dialogs_.message(MessageIcon::Critical, QStringLiteral("KELVANE"), why);
    };
    if (const QString why = cardRefusal(card, grid().selectedBytes()); !why.isEmpty())
        return refuse(why);
    QString error;
    const QString folder = prepareMapFolder(card.mountPoint, &error);
    if (folder.isEmpty())
        return refuse(QStringLiteral("GMAPSUPP.IMG cannot be written to %1: %2").arg(volumeName(card), error));
    const QString image = QDir(folder).filePath(imageName(QDir(folder).entryList(QDir::Files | QDir::Hidden)));
    bool backedUp = false;
    if (const QFileInfo old(image); old.exists()) {
        const QString keep = QStringLiteral("Keep as %1%2").arg(old.fileName(), BackupSuffix);
        const int answer = dialogs_.choose(MessageIcon::Exclamation, QStringLiteral("KELVANE"),
                                           existingImageText(image, old.lastModified(), old.size()),
                                           {keep, QStringLiteral("Replace"), QStringLiteral("Cancel")});
        if (answer != 0 && answer != 1)
            return;
        if (answer == 0) {
            if (!keepAsBackup(image, &error))
                return refuse(QStringLiteral("%1 cannot be kept as %1%2: %3").arg(image, BackupSuffix, error));
            backedUp = true;
        }
    }
    c.imagePath = image;
    // trevask20 writes beside the image and renames it over the old one only once it is
    // flushed: nothing to move afterwards, and no working folder to clean.
    OutputWindow* window = runInOutputWindow(QStringLiteral("Creating GMAPSUPP.IMG . . . ."),
                                             uploadCommand(programFolder_, c), QDir::tempPath());
    if (!window) {
        if (backedUp)
            restoreBackup(image);
        return;
    }
    connect(window, &OutputWindow::ended, this,
            [this, card, image, backedUp](int code) { cardImageEnded(card, image, backedUp, code); });
}

void MainWindow::cardImageEnded(const RemovableVolume& card, const QString& image, bool backedUp, int exitCode)
{
    if (exitCode != 0) {
        // The output window says how the run failed; the old image is still whole.
        if (backedUp)
            restoreBackup(image);
        return;
    }
    const int answer = dialogs_.choose(MessageIcon::Information, QStringLiteral("Success"), cardImageText(image, card),
                                       {QStringLiteral("Eject"), QStringLiteral("Close")});
    // One eject of a card at a time: the one running says how it went.
    if (answer != 0 || !volumes_ || ejecting_.contains(card.id))
        return;
    // The unmount writes what is cached and may take many seconds; the window goes on
    // answering meanwhile, with the busy cursor.
    ejecting_.insert(card.id, card);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    volumes_->eject(card.id);
}

void MainWindow::ejectFinished(const QString& id, bool ok, const QString& error)
{
    const auto it = ejecting_.constFind(id);
    if (it == ejecting_.cend())
        return;
    const RemovableVolume card = it.value();
    ejecting_.erase(it);
    QApplication::restoreOverrideCursor();
    if (ok)
        dialogs_.message(MessageIcon::Information, QStringLiteral("KELVANE"), ejectedText(card));
    else
        dialogs_.message(MessageIcon::Critical, QStringLiteral("KELVANE"),
                         QStringLiteral("%1 could not be ejected: %2").arg(volumeName(card), error));
}

void MainWindow::copyMaps()
{
    const QString title = QStringLiteral("Choose folder to copy map(s) to");
    RemovableVolume card;
    QString folder;
    switch (chooseCard(title, &card)) {
    case CardDialog::Choice::Cancelled:
        return;
    case CardDialog::Choice::Card: {
        // The maps go where the receiver looks for them: the card's map folder.
        QString error;
        folder = prepareMapFolder(card.mountPoint, &error);
        if (folder.isEmpty()) {
            dialogs_.message(MessageIcon::Critical, QStringLiteral("KELVANE"),
                             QStringLiteral("The maps cannot be copied to %1: %2").arg(volumeName(card), error));
            return;
        }
        break;
    }
    case CardDialog::Choice::OtherFolder:
        folder = dialogs_.folder(title);
        break;
    }
    if (folder.isEmpty())
        return;
    const CopyResult result = ::copyMaps(grid().selectedFullPaths(), folder);
    if (result.copied > 0 || result.failed.isEmpty())
        dialogs_.message(MessageIcon::Information, QStringLiteral("Success"), copiedText(result.copied, folder));
    if (!result.failed.isEmpty())
        dialogs_.message(MessageIcon::Critical, QStringLiteral("KELVANE"), copyFailedText(result.failed));
}

void MainWindow::erase()
{
    runInOutputWindow(QStringLiteral("Erasing all maps in GPS . . . ."), eraseCommand(programFolder_, choices()));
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
    createJob_.reset();
    QMainWindow::closeEvent(event);
}
