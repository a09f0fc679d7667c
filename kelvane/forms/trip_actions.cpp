#include "kelvane/forms/trip_actions.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QMenu>
#include <algorithm>

#include "kelvane/control/track_read_job.h"
#include "kelvane/forms/map_list_panel.h"
#include "kelvane/forms/map_view.h"
#include "kelvane/mapview/track_ticking.h"

TrackDistanceDialog::TrackDistanceDialog(const Track& track, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmTrackDistance"));
    setWindowTitle(QStringLiteral("Tick Tiles Along Track"));
    lblTrack = new QLabel(this);
    lblTrack->setObjectName(QStringLiteral("lblTrack"));
    const double km = track.lengthKm();
    lblTrack->setText(QStringLiteral("%1: %2 km, %3 points")
                          .arg(track.name, QString::number(km, 'f', km < 9.95 ? 1 : 0))
                          .arg(track.pointCount()));
    cboDistance = new QComboBox(this);
    cboDistance->setObjectName(QStringLiteral("cboDistance"));
    for (double d : TrackDistancesKm) {
        cboDistance->addItem(QStringLiteral("%1 km").arg(d), d);
        if (d == DefaultTrackDistanceKm)
            cboDistance->setCurrentIndex(cboDistance->count() - 1);
    }
    cboDistance->setAccessibleName(QStringLiteral("Distance from the track"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(lblTrack);
    auto* label = new QLabel(QStringLiteral("Tick tiles &within:"), this);
    label->setBuddy(cboDistance);
    form->addRow(label, cboDistance);
    form->addRow(buttons);
}

double TrackDistanceDialog::distanceKm() const
{
    return cboDistance->currentData().toDouble();
}

TripActions::TripActions(Dialogs& dialogs, MapListPanel& mapList, MapView& mapView, QWidget* parent)
    : QObject(parent), dialogs_(dialogs), mapList_(mapList), mapView_(mapView), window_(parent)
{
    setObjectName(QStringLiteral("tripActions"));
    auto action = [this](const QString& text, const char* name, const QKeySequence& keys) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        return a;
    };
    mnuTripSeparator = new QAction(this);
    mnuTripSeparator->setSeparator(true);
    mnuTickAlongTrack = action(QStringLiteral("Tick Tiles Along &Track..."), "mnuTickAlongTrack",
                               QKeySequence(Qt::CTRL | Qt::Key_T));
    mnuClearTracks =
        action(QStringLiteral("C&lear Tracks"), "mnuClearTracks", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    mnuTickInView = action(QStringLiteral("Tick Tiles in &View"), "mnuTickInView", QKeySequence(Qt::CTRL | Qt::Key_I));
    mnuUntickInView = action(QStringLiteral("&Untick Tiles in View"), "mnuUntickInView",
                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    mnuClearTracks->setEnabled(false);
    QMetaObject::connectSlotsByName(this);

    connect(&mapView_, &MapView::boxSelected, &mapList_, &MapListPanel::setRowsTicked);
    // Outlines arrive after the view has taken them in: it connected first.
    connect(&mapView_.tileStore(), &TileStore::outlinesReady, this, &TripActions::tickWaitingTracks);
}

void TripActions::addTo(QMenu* menu, QAction* before)
{
    menu->insertActions(before, {mnuTripSeparator, mnuTickAlongTrack, mnuClearTracks, mnuTickInView, mnuUntickInView});
}

FileDialogRequest TripActions::trackRequest() const
{
    FileDialogRequest request;
    request.title = QStringLiteral("Tick the tiles along a track or route");
    QStringList all, others;
    QList<QPair<QString, QStringList>> each;
    for (const TrackFormat& f : trackFormats()) {
        all += f.patterns;
        if (!f.gpsbabelName.isEmpty())
            others += f.patterns;
        each.append({QStringLiteral("%1 (%2)").arg(f.label, f.patterns.join(u' ')), f.patterns});
    }
    if (babel_.installed()) {
        request.filters.append({QStringLiteral("Tracks and routes (%1)").arg(all.join(u' ')), all});
        request.filters += each;
    } else {
        // Offered all the same, with what it takes to read them.
        request.filters.append(each.front());
        request.filters.append({QStringLiteral("KML, TCX, FIT, GDB and more: %1 (%2)")
                                    .arg(gpsbabelInstallHint(), others.join(u' ')),
                                others});
    }
    request.filters.append({QStringLiteral("All files (*)"), {QStringLiteral("*")}});
    return request;
}

void TripActions::on_mnuTickAlongTrack_triggered()
{
    if (trackProgress_) {
        trackProgress_->raise();  // one file at a time
        return;
    }
    const QString path = dialogs_.fileName(trackRequest());
    if (path.isEmpty())
        return;
    // A large file (or gpsbabel over one) takes a while: it is read on a thread of its own,
    // the window answering meanwhile, with progress and Cancel.
    auto* job = new TrackReadJob(path, babel_, this);
    auto* progress = new QProgressDialog(QStringLiteral("Reading %1 . . . .").arg(QFileInfo(path).fileName()),
                                         QStringLiteral("Cancel"), 0, 100, window_);
    progress->setObjectName(QStringLiteral("dlgTrackProgress"));
    progress->setAccessibleName(QStringLiteral("Track file progress"));
    progress->setWindowTitle(QStringLiteral("KELVANE"));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    progress->setMinimumDuration(500);  // a small file is read before the dialog would show
    progress->setValue(0);
    trackProgress_ = progress;
    connect(progress, &QProgressDialog::canceled, job, &Job::kill);
    connect(job, &Job::percentChanged, progress, &QProgressDialog::setValue);
    connect(job, &Job::result, this, [this, job] {
        if (trackProgress_)
            trackProgress_->close();
        if (!job->wasKilled())
            trackRead(job->read());
    });
    job->start();
}

void TripActions::trackRead(const TrackRead& read)
{
    if (read.stopped)
        return;
    if (!read.track) {
        dialogs_.message(MessageIcon::Exclamation, QStringLiteral("KELVANE"), read.error);
        return;
    }
    TrackDistanceDialog dialog(*read.track, window_);
    dialogs_.showModal(dialog);
    if (dialog.result() != QDialog::Accepted)
        return;
    mapView_.addTrack(*read.track);
    mnuClearTracks->setEnabled(true);
    waiting_.push_back({*read.track, dialog.distanceKm()});
    emit trackAdded();
    tickWaitingTracks();
}

void TripActions::tickWaitingTracks()
{
    // Tiles still being read would be missed: the ticking waits for their outlines.
    if (waiting_.empty() || mapView_.outlinesPending())
        return;
    const std::vector<Waiting> now = std::exchange(waiting_, {});
    QList<int> rows;
    for (const Waiting& w : now)
        rows += mapView_.rowsNearTrack(w.track, w.km);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    mapList_.setRowsTicked(rows, true);
}

void TripActions::on_mnuClearTracks_triggered()
{
    mapView_.clearTracks();
    mnuClearTracks->setEnabled(false);
}

void TripActions::on_mnuTickInView_triggered()
{
    mapList_.setRowsTicked(mapView_.rowsMeeting(mapView_.viewport().visibleWorld()), true);
}

void TripActions::on_mnuUntickInView_triggered()
{
    mapList_.setRowsTicked(mapView_.rowsMeeting(mapView_.viewport().visibleWorld()), false);
}
