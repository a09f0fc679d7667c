#pragma once
// The commands that pick tiles for a trip, in the File menu: tick the tiles along a
// track or route file, clear the tracks drawn, and tick or untick every tile in view (the
// keyboard's way to a box). A box drawn on the map with Shift+drag comes here too. All
// of them tick through the map list, as clicks on the rows' boxes would.

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <vector>

#include "kelvane/forms/dialogs.h"
#include "kelvane/mapview/track_file.h"

class MapListPanel;
class MapView;
class QMenu;

// Asks how far from a track its tiles are ticked, naming the track read.
class TrackDistanceDialog : public QDialog {
    Q_OBJECT
public:
    TrackDistanceDialog(const Track& track, QWidget* parent = nullptr);
    double distanceKm() const;

private:
    QLabel* lblTrack;
    QComboBox* cboDistance;
};

class TripActions : public QObject {
    Q_OBJECT
public:
    TripActions(Dialogs& dialogs, MapListPanel& mapList, MapView& mapView, QWidget* parent);

    // Puts the commands into `menu` in front of `before`, after a separator of their own.
    void addTo(QMenu* menu, QAction* before);
    // The gpsbabel the track command converts other formats with; the one on PATH unless
    // set (an empty program: as when it is not installed).
    void setGpsBabel(const GpsBabel& babel) { babel_ = babel; }
    // The progress of a track file being read, while it is.
    QProgressDialog* trackProgress() const { return trackProgress_; }

signals:
    // A track was read, accepted and drawn (its tiles are ticked once their outlines are in).
    void trackAdded();

public slots:
    void on_mnuTickAlongTrack_triggered();
    void on_mnuClearTracks_triggered();
    void on_mnuTickInView_triggered();
    void on_mnuUntickInView_triggered();

private:
    FileDialogRequest trackRequest() const;
    void trackRead(const TrackRead& read);
    // Ticks the tiles near the tracks waiting for outlines, once every tile's are known.
    void tickWaitingTracks();

    struct Waiting {
        Track track;
        double km;
    };

    Dialogs& dialogs_;
    MapListPanel& mapList_;
    MapView& mapView_;
    QWidget* window_;
    GpsBabel babel_;
    std::vector<Waiting> waiting_;
    QPointer<QProgressDialog> trackProgress_;

    QAction *mnuTripSeparator, *mnuTickAlongTrack, *mnuClearTracks, *mnuTickInView, *mnuUntickInView;
};
