/*
 * Builds the Make Maps window by hand and turns its choices into a MapBuildRequest that a
 * MapBuildJob runs. refresh() works out the free map IDs from earlier builds, the grid's tiles and
 * the receiver's list. It then calls applyEnabled(), which decides which controls may change; both
 * run again after every job ends. on_cmdBuild_clicked() refreshes, checks the choices through
 * request(), starts the job and follows its stage, percent and result signals. jobEnded() loads
 * the new tiles ticked into the map list and clears job_. A box reaches the dialog either from the
 * map view's buildBoxDrawn signal or from the visible viewport, and both paths go through
 * boxDrawn().
 */
#include "kelvane/forms/make_maps_dialog.h"

#include <QCloseEvent>
#include <QDate>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QThread>
#include <QVBoxLayout>

#include "kelvane/control/receiver_listing.h"
#include "kelvane/forms/map_list_panel.h"
#include "kelvane/forms/map_view.h"
#include "kelvane/mapview/corridor_area.h"
#include "kelvane/mapview/map_viewport.h"
#include "kelvane/mapview/track_ticking.h"

namespace {

// Sets the object name, which connectSlotsByName and the tests' findChild look up, and the name a
// screen reader reads. It hands the widget back, so creating, naming and assigning fit in one
// expression.
template <typename W>
W* named(W* widget, const char* name, const QString& accessible)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(accessible);
    return widget;
}

// Spin box for one edge of the box, from -limit to limit in degrees. Five decimals means every
// value set is rounded to 1e-5, which the test's expected values copy.
QDoubleSpinBox* degreesBox(QWidget* parent, const char* name, const QString& accessible, double limit)
{
    auto* box = named(new QDoubleSpinBox(parent), name, accessible);
    box->setRange(-limit, limit);
    box->setDecimals(5);
    box->setSingleStep(0.01);
    return box;
}

}  // namespace

// Creates each control under the object name its on_ slot expects, lays them out, connects them,
// and ends with refresh() so the ID label and enabled states are right before the first show.
// root_ starts at builtMapsRoot(); after setBuildsRoot() the caller has to call refresh() again
// for the IDs to count the new root.
MakeMapsDialog::MakeMapsDialog(Dialogs& dialogs, MapListPanel& mapList, MapView& mapView, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), mapList_(mapList), mapView_(mapView), root_(builtMapsRoot())
{
    setObjectName(QStringLiteral("frmMakeMaps"));
    setWindowTitle(QStringLiteral("Make Maps from OpenStreetMap"));
    setAccessibleName(windowTitle());

    txtExtract = named(new QLineEdit(this), "txtExtract", QStringLiteral("OpenStreetMap extract"));
    cmdExtract = named(new QPushButton(QStringLiteral("B&rowse..."), this), "cmdExtract",
                       QStringLiteral("Browse for the extract"));
    optWhole = named(new QRadioButton(QStringLiteral("&Whole extract"), this), "optWhole",
                     QStringLiteral("Area: the whole extract"));
    optBox = named(new QRadioButton(QStringLiteral("&Box"), this), "optBox", QStringLiteral("Area: a box"));
    optCorridor = named(new QRadioButton(QStringLiteral("C&orridor along the track"), this), "optCorridor",
                        QStringLiteral("Area: a corridor along the loaded track"));
    // Whole extract needs no further input, so it is the starting area.
    optWhole->setChecked(true);
    // North and south are limited to 85 degrees either way, east and west to 180.
    spnNorth = degreesBox(this, "spnNorth", QStringLiteral("Box north edge, degrees"), 85);
    spnSouth = degreesBox(this, "spnSouth", QStringLiteral("Box south edge, degrees"), 85);
    spnEast = degreesBox(this, "spnEast", QStringLiteral("Box east edge, degrees"), 180);
    spnWest = degreesBox(this, "spnWest", QStringLiteral("Box west edge, degrees"), 180);
    cmdDrawBox = named(new QPushButton(QStringLiteral("Draw Bo&x on Map"), this), "cmdDrawBox",
                       QStringLiteral("Draw the box on the map with Shift and drag"));
    // While this button is down the map view is in build-box mode (see on_cmdDrawBox_toggled);
    // boxDrawn() releases it after one box.
    cmdDrawBox->setCheckable(true);
    cmdBoxFromView = named(new QPushButton(QStringLiteral("Map in &View"), this), "cmdBoxFromView",
                           QStringLiteral("Take the box from the map in view"));
    cboWidth = named(new QComboBox(this), "cboWidth", QStringLiteral("Corridor width each side of the track"));
    // Each item keeps its distance as item data, which request() reads back with currentData().
    // The item equal to DefaultTrackDistanceKm becomes current; if none is equal, the first item
    // added stays current.
    for (double d : TrackDistancesKm) {
        cboWidth->addItem(QStringLiteral("%1 km").arg(d), d);
        if (d == DefaultTrackDistanceKm)
            cboWidth->setCurrentIndex(cboWidth->count() - 1);
    }
    chkRoutable = named(new QCheckBox(QStringLiteral("Ro&utable"), this), "chkRoutable",
                        QStringLiteral("Routable maps"));
    chkRoutable->setChecked(true);
    chkUnicode = named(new QCheckBox(QStringLiteral("Names in U&nicode (code page 1252 otherwise, for old units)"),
                                     this),
                       "chkUnicode", QStringLiteral("Names in Unicode instead of code page 1252"));
    txtStyle = named(new QLineEdit(this), "txtStyle", QStringLiteral("Style folder; empty for mkgmap's own style"));
    txtStyle->setPlaceholderText(QStringLiteral("mkgmap's own style"));
    cmdStyle = named(new QPushButton(QStringLiteral("Browse..."), this), "cmdStyle",
                     QStringLiteral("Browse for a style folder"));
    txtTyp = named(new QLineEdit(this), "txtTyp", QStringLiteral("TYP file; empty for none"));
    txtTyp->setPlaceholderText(QStringLiteral("none"));
    cmdTyp = named(new QPushButton(QStringLiteral("Browse..."), this), "cmdTyp",
                   QStringLiteral("Browse for a TYP file"));
    txtMapSetName = named(new QLineEdit(QStringLiteral("OSM map"), this), "txtMapSetName",
                          QStringLiteral("Map-set name"));
    spnMaxNodes = named(new QSpinBox(this), "spnMaxNodes", QStringLiteral("Nodes per tile at most"));
    spnMaxNodes->setRange(1000, 16000000);
    spnMaxNodes->setSingleStep(100000);
    // Starts from MapBuildOptions' own maxNodes, so an untouched dialog asks for the job's
    // default.
    spnMaxNodes->setValue(MapBuildOptions{}.maxNodes);
    spnHeap = named(new QSpinBox(this), "spnHeap", QStringLiteral("Java memory in MB"));
    spnHeap->setRange(256, 1 << 20);
    spnHeap->setSingleStep(256);
    // First heap guess with an extract size of 0; the textChanged handler below redoes it with the
    // chosen file's size.
    spnHeap->setValue(javaHeapMb(machineMemoryBytes(), 0, QThread::idealThreadCount()));
    lblIds = named(new QLabel(this), "lblIds", QStringLiteral("Map IDs the build will use"));
    lblIds->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Tab focus lets keyboard and screen-reader users reach the read-only IDs and progress text;
    // the test walks the Tab chain to both.
    lblIds->setFocusPolicy(Qt::TabFocus);
    lblStage = named(new QLabel(this), "lblStage", QStringLiteral("Build progress"));
    lblStage->setWordWrap(true);
    lblStage->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    lblStage->setFocusPolicy(Qt::TabFocus);
    prgBuild = named(new QProgressBar(this), "prgBuild", QStringLiteral("Build progress, per cent"));
    prgBuild->setRange(0, 100);
    prgBuild->setValue(0);
    txtDetails = named(new QPlainTextEdit(this), "txtDetails", QStringLiteral("Details: the tool's last lines"));
    txtDetails->setReadOnly(true);
    // Only the last 200 lines are kept; Tab leaves the box instead of typing a tab, so the
    // keyboard is not trapped.
    txtDetails->setMaximumBlockCount(200);
    txtDetails->setTabChangesFocus(true);
    txtDetails->setFixedHeight(90);
    cmdBuild = named(new QPushButton(QStringLiteral("&Build"), this), "cmdBuild", QStringLiteral("Build the maps"));
    cmdBuild->setDefault(true);
    cmdCancel = named(new QPushButton(QStringLiteral("Close"), this), "cmdCancel",
                      QStringLiteral("Close, or cancel the build"));

    // Puts widgets side by side in a margin-less child widget. The first widget gets stretch 1 and
    // the rest 0, so a line edit widens while its Browse button keeps its size. In the bottom row
    // an empty QWidget comes first and pushes Build and Close to the right.
    auto row = [this](std::initializer_list<QWidget*> widgets) {
        auto* w = new QWidget(this);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        for (QWidget* x : widgets)
            h->addWidget(x, x == widgets.begin()[0] ? 1 : 0);
        return w;
    };
    // The & mnemonic in text moves focus to buddy.
    auto label = [this](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    auto* form = new QFormLayout;
    form->addRow(label(QStringLiteral("&Extract:"), txtExtract), row({txtExtract, cmdExtract}));
    auto* area = new QGroupBox(QStringLiteral("Area"), this);
    area->setObjectName(QStringLiteral("fraArea"));
    auto* areaForm = new QFormLayout(area);
    areaForm->addRow(optWhole);
    areaForm->addRow(optBox, row({cmdDrawBox, cmdBoxFromView}));
    areaForm->addRow(label(QStringLiteral("&North:"), spnNorth), row({spnNorth, label(QStringLiteral("&South:"), spnSouth), spnSouth}));
    areaForm->addRow(label(QStringLiteral("W&est:"), spnWest), row({spnWest, label(QStringLiteral("E&ast:"), spnEast), spnEast}));
    areaForm->addRow(optCorridor, row({label(QStringLiteral("Wi&dth:"), cboWidth), cboWidth}));
    form->addRow(area);
    form->addRow(chkRoutable);
    form->addRow(chkUnicode);
    form->addRow(label(QStringLiteral("St&yle:"), txtStyle), row({txtStyle, cmdStyle}));
    form->addRow(label(QStringLiteral("&TYP file:"), txtTyp), row({txtTyp, cmdTyp}));
    form->addRow(label(QStringLiteral("&Map-set name:"), txtMapSetName), txtMapSetName);
    form->addRow(label(QStringLiteral("Nodes &per tile:"), spnMaxNodes), spnMaxNodes);
    form->addRow(label(QStringLiteral("&Java memory (MB):"), spnHeap), spnHeap);
    form->addRow(label(QStringLiteral("Map &IDs:"), lblIds), lblIds);
    form->addRow(lblStage);
    form->addRow(prgBuild);
    form->addRow(label(QStringLiteral("Detai&ls:"), txtDetails), txtDetails);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(row({new QWidget(this), cmdBuild, cmdCancel}));

    // Connects each on_<objectName>_<signal> slot by name, so these slots fire only while the
    // names set through named() match them.
    QMetaObject::connectSlotsByName(this);
    connect(&mapView_, &MapView::buildBoxDrawn, this, &MakeMapsDialog::boxDrawn);
    // toggled fires for the button turned on and for the one turned off, so each change of area
    // kind re-runs applyEnabled().
    for (QRadioButton* o : {optWhole, optBox, optCorridor})
        connect(o, &QRadioButton::toggled, this, &MakeMapsDialog::applyEnabled);
    // QFileInfo reports size 0 for a path that does not exist, so a half-typed path gives the same
    // heap as no file. Build may become enabled because it needs a non-empty path.
    connect(txtExtract, &QLineEdit::textChanged, this, [this](const QString& path) {
        spnHeap->setValue(javaHeapMb(machineMemoryBytes(), QFileInfo(path).size(), QThread::idealThreadCount()));
        applyEnabled();
    });
    refresh();
}

MakeMapsDialog::~MakeMapsDialog()
{
    // The map view may be gone already (the main window ends its children in order).
    delete job_.data();  // ends the tools and removes the unfinished build
}

// Gathers every ID in use: those recorded under the builds root, those in each tile in the map
// grid, and the receiver's when setReceiver() gave a source. freeMapIds() picks a run outside
// them, or none. In the test, 70000001 and 70000002 from a build plus 70000003 from the receiver
// give 70000004 to 70001003.
void MakeMapsDialog::refresh()
{
    QSet<quint32> used = mapIdsOfBuilds(root_);
    for (int i = 0; i < mapList_.grid().rowCount(); ++i)
        used.unite(mapIdsOf(mapIdsOfTile(mapList_.grid().row(i).fullPath())));
    if (receiverIds_)
        used.unite(mapIdsOf(receiverIds_()));
    ids_ = freeMapIds(used);
    // With no free run Build stays disabled (see applyEnabled).
    lblIds->setText(ids_ ? QStringLiteral("%1 to %2").arg(ids_->first).arg(ids_->last)
                         : QStringLiteral("none free"));
    applyEnabled();
}

void MakeMapsDialog::applyEnabled()
{
    // A job that has finished but is not yet cleared by jobEnded() already counts as idle.
    const bool running = job_ && !job_->isFinished();
    const bool haveTrack = !mapView_.trackLayer().tracks().empty();
    optCorridor->setEnabled(haveTrack && !running);
    // Moves off Corridor when the tracks are gone, so the checked choice is never a disabled one.
    if (!haveTrack && optCorridor->isChecked())
        optWhole->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{spnNorth, spnSouth, spnEast, spnWest, cmdDrawBox, cmdBoxFromView})
        w->setEnabled(optBox->isChecked() && !running);
    cboWidth->setEnabled(optCorridor->isChecked() && !running);
    for (QWidget* w : std::initializer_list<QWidget*>{txtExtract, cmdExtract, optWhole, optBox, chkRoutable, chkUnicode,
                                                      txtStyle, cmdStyle, txtTyp, cmdTyp, txtMapSetName, spnHeap,
                                                      spnMaxNodes})
        w->setEnabled(!running);
    // Whether the extract is an actual file is checked only later, in request().
    cmdBuild->setEnabled(!running && ids_ && !txtExtract->text().isEmpty());
    // on_cmdCancel_clicked() uses the same running test to choose between killing the job and
    // closing.
    cmdCancel->setText(running ? QStringLiteral("&Cancel Build") : QStringLiteral("&Close"));
}

// Returns nullopt and writes the reason to *why on the first failed check. The checks run in
// order: the extract is a file, a box has its north above its south and its east right of its
// west, and a corridor has rings. The label names the area after the extract's stem.
std::optional<MapBuildRequest> MakeMapsDialog::request(QString* why) const
{
    MapBuildRequest r;
    r.extract = txtExtract->text();
    if (!QFileInfo(r.extract).isFile()) {
        *why = QStringLiteral("%1 cannot be read.").arg(visibleText(r.extract));
        return std::nullopt;
    }
    // Stem is the file name before its first dot: "valais.osm.pbf" gives "valais".
    const QString stem = QFileInfo(r.extract).fileName().section(u'.', 0, 0);
    if (optBox->isChecked()) {
        r.area.kind = OsmArea::Kind::Box;
        r.area.north = spnNorth->value(), r.area.south = spnSouth->value();
        r.area.east = spnEast->value(), r.area.west = spnWest->value();
        // Equal edges fail too, so a box with no height or width is refused.
        if (r.area.north <= r.area.south || r.area.east <= r.area.west) {
            *why = QStringLiteral("The box's north edge must be above its south edge and its east edge right of its west.");
            return std::nullopt;
        }
        // With stem "valais", north 46.09 and west 7.01 the label is "valais box 46.090 7.010".
        r.area.label = QStringLiteral("%1 box %2 %3").arg(stem).arg(r.area.north, 0, 'f', 3).arg(r.area.west, 0, 'f', 3);
    } else if (optCorridor->isChecked()) {
        // Every loaded track is merged into one, named after the first track with a non-empty
        // name, so the corridor follows all their segments.
        Track all;
        for (const Track& t : mapView_.trackLayer().tracks()) {
            if (all.name.isEmpty())
                all.name = t.name;
            all.segments.insert(all.segments.end(), t.segments.begin(), t.segments.end());
        }
        const double km = cboWidth->currentData().toDouble();
        r.area.kind = OsmArea::Kind::Corridor;
        r.area.rings = corridorRings(all, km);
        if (r.area.rings.isEmpty()) {
            *why = QStringLiteral("There is no track loaded to build along.");
            return std::nullopt;
        }
        // arg(stem, all.name) fills %1 and %2 at once, then km fills %3.
        r.area.label = QStringLiteral("%1 corridor %2 %3 km").arg(stem, all.name).arg(km);
    } else {
        r.area.label = QStringLiteral("%1 whole").arg(stem);
    }
    r.options.routable = chkRoutable->isChecked();
    r.options.unicode = chkUnicode->isChecked();
    r.options.styleFolder = txtStyle->text();
    r.options.typFile = txtTyp->text();
    // A blank or all-space name falls back to "OSM map".
    r.options.mapSetName = txtMapSetName->text().trimmed().isEmpty() ? QStringLiteral("OSM map")
                                                                     : txtMapSetName->text().trimmed();
    // 0 when no IDs are free. Build is disabled then, but request() is public and can still be
    // called.
    r.options.firstMapId = ids_ ? ids_->first : 0;
    r.options.maxNodes = spnMaxNodes->value();
    // At least one core, whatever idealThreadCount() reports.
    r.options.cores = std::max(1, QThread::idealThreadCount());
    r.options.heapMb = spnHeap->value();
    r.buildsRoot = root_;
    r.date = QDate::currentDate().toString(Qt::ISODate);
    // Left unset when no receiver memory source was given.
    if (receiverMemory_)
        r.receiverMemory = receiverMemory_();
    return r;
}

// A click while a job runs is ignored. refresh() runs first so the IDs in the request count the
// grid and receiver as they are now. A refused request shows its reason in lblStage and starts
// nothing.
void MakeMapsDialog::on_cmdBuild_clicked()
{
    if (job_ && !job_->isFinished())
        return;
    refresh();
    QString why;
    const auto r = request(&why);
    if (!r) {
        lblStage->setText(why);
        return;
    }
    txtDetails->clear();
    // Unchecking runs on_cmdDrawBox_toggled(false), which takes the map view out of build-box mode
    // before the build.
    cmdDrawBox->setChecked(false);
    // job_ is a QPointer, so it turns null if the job, parented to this dialog, is deleted.
    job_ = new MapBuildJob(*r, this);
    // The job asks this when the area's maps would outgrow the receiver's memory; only choice 0,
    // "Build Anyway", returns true. Sizes are shown in MB with one decimal: 5242880 bytes shows as
    // 5.0.
    job_->setSizeQuestion([this](qint64 nodes, qint64 bytes, qint64 memory) {
        const QString text = QStringLiteral("The area has %1 nodes: its maps would take about %2 MB, more than the "
                                            "receiver's %3 MB. Build them anyway?")
                                 .arg(nodes)
                                 .arg(double(bytes) / 1048576, 0, 'f', 1)
                                 .arg(double(memory) / 1048576, 0, 'f', 1);
        return dialogs_.choose(MessageIcon::Exclamation, windowTitle(), text,
                               {QStringLiteral("Build Anyway"), QStringLiteral("Cancel")}) == 0;
    });
    connect(job_, &MapBuildJob::stageChanged, this, &MakeMapsDialog::showStage);
    connect(job_, &Job::percentChanged, prgBuild, &QProgressBar::setValue);
    connect(job_, &Job::result, this, [this](Job* j) { jobEnded(static_cast<MapBuildJob*>(j)); });
    prgBuild->setValue(0);
    job_->start();
    applyEnabled();
    // If start() already ended the job, jobEnded() has cleared job_ and written the outcome to
    // lblStage. The check keeps showStage() from overwriting it.
    if (job_ && !job_->isFinished())
        showStage();
}

void MakeMapsDialog::showStage()
{
    // A stage signal can arrive after jobEnded() has cleared job_.
    if (job_)
        lblStage->setText(job_->stageText());
}

// Reports the outcome, then clears job_ and calls refresh(). Built or cached tiles are in the grid
// by then, so their IDs count as used. buildEnded is emitted last, after the dialog shows its idle
// state.
void MakeMapsDialog::jobEnded(MapBuildJob* job)
{
    switch (job->outcome()) {
    case MapBuildJob::Outcome::Built:
    case MapBuildJob::Outcome::Cached:
        loadTiles(job->folder(), job->tiles());
        // For example "12 tiles made in <folder>", or "tiles made before" for a cached build.
        lblStage->setText(QStringLiteral("%1 %2 in %3")
                              .arg(job->tiles().size())
                              .arg(job->outcome() == MapBuildJob::Outcome::Built ? QStringLiteral("tiles made")
                                                                                 : QStringLiteral("tiles made before"))
                              .arg(job->folder()));
        prgBuild->setValue(100);
        break;
    case MapBuildJob::Outcome::Failed:
        lblStage->setText(job->errorText());
        txtDetails->setPlainText(job->details());
        break;
    case MapBuildJob::Outcome::Stopped:
        lblStage->setText(QStringLiteral("Stopped: no tiles were made."));
        prgBuild->setValue(0);
        break;
    }
    // Cleared before refresh() so that applyEnabled() treats the dialog as idle.
    job_ = nullptr;
    refresh();
    emit buildEnded();
}

// Ticks the grid rows whose full path is one of tiles, loading folder first only when some of the
// tiles are missing from the grid.
void MakeMapsDialog::loadTiles(const QString& folder, const QStringList& tiles)
{
    const MapGrid& grid = mapList_.grid();
    auto rowsOfTiles = [&] {
        QList<int> rows;
        for (int i = 0; i < grid.rowCount(); ++i)
            if (tiles.contains(grid.row(i).fullPath()))
                rows << i;
        return rows;
    };
    // Tiles made before may be in the grid already: ticked, not loaded twice.
    if (rowsOfTiles().size() < tiles.size())
        mapList_.loadFolder(folder + u'/');
    // Rows are looked up again because loading the folder adds rows and can move them.
    mapList_.setRowsTicked(rowsOfTiles(), true);
}

// While a build runs, only kills it and keeps the dialog open; jobEnded() then reports Stopped.
// Otherwise closes.
void MakeMapsDialog::on_cmdCancel_clicked()
{
    if (job_ && !job_->isFinished())
        return job_->kill();
    close();
}

// Releasing Draw Box takes the map view out of build-box mode, so the map does not keep catching
// Shift-drags after the dialog closes.
void MakeMapsDialog::closeEvent(QCloseEvent* event)
{
    if (job_ && !job_->isFinished())
        job_->kill();
    cmdDrawBox->setChecked(false);
    QDialog::closeEvent(event);
}

void MakeMapsDialog::on_cmdExtract_clicked()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Select an OpenStreetMap Extract");
    request.filters = {{QStringLiteral("OpenStreetMap data (*.osm.pbf *.osm *.o5m)"), {"*.osm.pbf", "*.osm", "*.o5m"}},
                       {QStringLiteral("All files (*)"), {"*"}}};
    const QString picked = dialogs_.fileName(request);
    // An empty result means the chooser was cancelled, so the current text stays.
    if (!picked.isEmpty())
        txtExtract->setText(picked);
}

void MakeMapsDialog::on_cmdStyle_clicked()
{
    const QString picked = dialogs_.folder(QStringLiteral("Select an mkgmap Style Folder"));
    if (!picked.isEmpty())
        txtStyle->setText(picked);
}

void MakeMapsDialog::on_cmdTyp_clicked()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Select a TYP File");
    // Both cases of the extension are listed, so upper-case names match where filters are
    // case-sensitive.
    request.filters = {{QStringLiteral("TYP files (*.typ *.txt)"), {"*.typ", "*.TYP", "*.txt"}}};
    const QString picked = dialogs_.fileName(request);
    if (!picked.isEmpty())
        txtTyp->setText(picked);
}

// Uses the visible world rectangle as if it had been drawn; Draw Box is not checked, so the map
// selection is left alone.
void MakeMapsDialog::on_cmdBoxFromView_clicked()
{
    boxDrawn(mapView_.viewport().visibleWorld());
}

void MakeMapsDialog::on_cmdDrawBox_toggled(bool on)
{
    mapView_.setBuildBoxMode(on);
    if (on)
        lblStage->setText(QStringLiteral("Draw the box on the map: hold Shift and drag."));
}

// x is used as longitude directly, while y goes through latitudeOf(). The larger latitude becomes
// north because top and bottom can come in either order. The spin boxes clamp each value to their
// range and round it to five decimals.
void MakeMapsDialog::boxDrawn(const QRectF& world)
{
    const double a = latitudeOf(world.top()), b = latitudeOf(world.bottom());
    spnNorth->setValue(std::max(a, b));
    spnSouth->setValue(std::min(a, b));
    spnWest->setValue(world.left());
    spnEast->setValue(world.right());
    optBox->setChecked(true);
    // Only a box drawn in build-box mode ends that mode and marks the box on the selection layer.
    if (cmdDrawBox->isChecked()) {
        cmdDrawBox->setChecked(false);
        mapView_.setBuildBoxMode(false);
        mapView_.selectionLayer().setBox(world, SelectionLayer::Mode::Tick);
        mapView_.update();
    }
    // Reads the values back from the spin boxes, so the message shows the clamped, rounded edges.
    lblStage->setText(QStringLiteral("Box: %1 to %2 north, %3 to %4 east")
                          .arg(spnSouth->value(), 0, 'f', 5)
                          .arg(spnNorth->value(), 0, 'f', 5)
                          .arg(spnWest->value(), 0, 'f', 5)
                          .arg(spnEast->value(), 0, 'f', 5));
}
