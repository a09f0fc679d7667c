#pragma once
// File > Make Maps from OpenStreetMap...: an extract, an area (the whole extract, a box
// drawn on the map view or typed in, or a corridor along the tracks loaded), the options an
// old receiver needs, and the map IDs the build will take. Build runs a MapBuildJob; its
// tiles load into the grid ticked, so their outlines show on the map and the fit line
// follows. The dialog stays open beside the map while a box is drawn and while it builds;
// every control has a mnemonic or a place in the tab order and an accessible name.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <functional>
#include <optional>

#include "kelvane/control/map_build_job.h"
#include "kelvane/forms/dialogs.h"

class MapListPanel;
class MapView;

class MakeMapsDialog : public QDialog {
    Q_OBJECT
public:
    MakeMapsDialog(Dialogs& dialogs, MapListPanel& mapList, MapView& mapView, QWidget* parent = nullptr);
    ~MakeMapsDialog() override;

    // Where builds go; builtMapsRoot() unless a test sets its own.
    void setBuildsRoot(const QString& root) { root_ = root; }
    // The receiver's maps last listed (their IDs) and its memory, when known.
    void setReceiver(std::function<QStringList()> ids, std::function<std::optional<qint64>()> memory)
    {
        receiverIds_ = std::move(ids);
        receiverMemory_ = std::move(memory);
    }
    // The IDs again (the grid or the receiver changed), and the area choices the map allows.
    void refresh();
    // The build running, if any.
    MapBuildJob* job() const { return job_; }
    // The IDs the next build takes; none when no run is free.
    std::optional<MapIdRange> idRange() const { return ids_; }
    // The request Build would start with the choices made.
    std::optional<MapBuildRequest> request(QString* why) const;

public slots:
    void on_cmdBuild_clicked();
    void on_cmdCancel_clicked();
    void on_cmdExtract_clicked();
    void on_cmdStyle_clicked();
    void on_cmdTyp_clicked();
    void on_cmdBoxFromView_clicked();
    void on_cmdDrawBox_toggled(bool on);

signals:
    // A build ended (built, taken from an earlier build, failed or stopped).
    void buildEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void applyEnabled();
    void boxDrawn(const QRectF& world);
    void jobEnded(MapBuildJob* job);
    void showStage();
    void loadTiles(const QString& folder, const QStringList& tiles);

    Dialogs& dialogs_;
    MapListPanel& mapList_;
    MapView& mapView_;
    QString root_;
    std::function<QStringList()> receiverIds_;
    std::function<std::optional<qint64>()> receiverMemory_;
    std::optional<MapIdRange> ids_;
    QPointer<MapBuildJob> job_;

    QLineEdit *txtExtract, *txtStyle, *txtTyp, *txtMapSetName;
    QPushButton *cmdExtract, *cmdStyle, *cmdTyp, *cmdBoxFromView, *cmdDrawBox, *cmdBuild, *cmdCancel;
    QRadioButton *optWhole, *optBox, *optCorridor;
    QDoubleSpinBox *spnNorth, *spnSouth, *spnEast, *spnWest;
    QComboBox* cboWidth;
    QCheckBox *chkRoutable, *chkUnicode;
    QSpinBox *spnHeap, *spnMaxNodes;
    QLabel *lblIds, *lblStage;
    QProgressBar* prgBuild;
    QPlainTextEdit* txtDetails;
};
