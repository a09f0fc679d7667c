#pragma once
// The uploader controls of the main window: port kind and port, speed, map-set name,
// create-file, the action button (one of four at a time), Erase GPS with its confirmation,
// and Exit. It reports what the user chose and shows what the panel rules decide; the main
// window runs the uploader.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include "kelvane/control/panel_rules.h"
#include "kelvane/control/uploader_command.h"
#include "kelvane/maplist/list_file.h"
#include "kelvane/platform/serial_ports.h"

class UploaderPanel : public QWidget {
    Q_OBJECT
public:
    explicit UploaderPanel(QWidget* parent = nullptr);

    // What the controls say about a run; `maps` is left for the caller, who has the grid.
    UploadChoices choices() const;
    // The state the panel rules start from; the ticked count and debug mode come from the
    // main window, which has the grid and the menu.
    PanelState state(int selectedCount, bool debugMode) const;
    // Shows what the rules make of the current choices.
    void apply(const PanelRules& rules);

    // Switches uploaders: Auto and USB let go when trevask takes over; trevask20 starts on
    // Auto.
    void setUploader(Uploader uploader);
    // A list file's header: port kind, port and map-set name.
    void applyListHeader(const ListHeader& header);
    // The header line a saved list carries for these choices.
    QString listHeaderLine() const;
    // Adds the serial ports this machine has to the port list, after COM1 to COM9.
    void addPorts(const QList<SerialPortEntry>& ports);
    // The port list back on its first entry (COM1), as at start-up.
    void resetPort();

signals:
    // A port kind chosen, by the user or from code (a list file's header).
    void portChosen(PortKind kind);
    // A choice the rules or the totals line depend on changed (create-file, map-set name,
    // the port).
    void choicesChanged();
    // Upload, Create File and Show Command all ask for the upload command.
    void uploadRequested();
    void copyRequested();
    void eraseConfirmed();
    void exitRequested();

public slots:
    // Connected by name, as uic would: on_<control>_<signal>.
    void on_optAuto_toggled(bool on);
    void on_optCOM_toggled(bool on);
    void on_optUSB_toggled(bool on);
    void on_optMem_toggled(bool on);
    void on_chkCreateFile_toggled(bool on);
    void on_chkMapset_toggled(bool on);
    void on_cmdUpload_clicked();
    void on_cmdCreateFile_clicked();
    void on_cmdDebug_clicked();
    void on_cmdCopyMaps_clicked();
    void on_cmdEraseGPS_clicked();
    void on_optSureYes_clicked();
    void on_optSureNo_clicked();
    void on_cmdExit_clicked();

private:
    PortKind portKind() const;
    QString portName() const;
    int speed() const;
    void hideEraseConfirmation();

    Uploader uploader_ = Uploader::Trevask;

    // Controls, named as the program names them.
    QGroupBox* Frame1;
    QRadioButton *optAuto, *optCOM, *optUSB, *optMem;
    QComboBox* cboCOM;
    QGroupBox* fmeSpeed;
    QRadioButton *opt115200, *opt57600, *opt38400, *opt19200, *opt9600;
    QLabel *lbl115200, *lbl57600, *lbl38400, *lbl19200, *lbl9600;
    QCheckBox* chkCreateFile;
    QGroupBox* fmeMapset;
    QCheckBox* chkMapset;
    QLabel* lblEnterMapset;
    QLineEdit* txtMapset;
    QPushButton *cmdUpload, *cmdCreateFile, *cmdCopyMaps, *cmdDebug;
    QPushButton* cmdEraseGPS;
    QLabel* lblAreYouSure;
    QRadioButton *optSureYes, *optSureNo;
    QPushButton* cmdExit;
};
