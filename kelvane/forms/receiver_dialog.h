#pragma once
// The Receiver window: the maps on the receiver (ID, name, subfiles, size) and the memory
// they use, the progress of their outlines with Cancel, and the commands that change the
// set: add the ticked maps, take the checked ones off, open the kept folders. It shows what
// ReceiverActions tells it and asks nothing itself.

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>

#include "kelvane/control/receiver_listing.h"

class ReceiverDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReceiverDialog(QWidget* parent = nullptr);

    // What is going on, in the status line.
    void setStatus(const QString& text);
    QString status() const { return lblReceiver->text(); }
    void showListing(const ReceiverListing& listing);
    void clearListing();
    // A run under way: its progress (-1: none to show), and whether Cancel can end it.
    void showProgress(const QString& text, int percent);
    void hideProgress();
    // The commands that start runs wait while one is under way.
    void setBusy(bool busy);
    void setCanAdd(bool can);
    // The IDs of the rows checked for taking off.
    QSet<QString> checkedIds() const;

signals:
    void cancelRequested();
    void addRequested();
    void removeRequested();
    void keptFoldersRequested();
    void refreshRequested();

public slots:
    void on_cmdCancel_clicked() { emit cancelRequested(); }
    void on_cmdAddToReceiver_clicked() { emit addRequested(); }
    void on_cmdRemoveFromReceiver_clicked() { emit removeRequested(); }
    void on_cmdKeptFolders_clicked() { emit keptFoldersRequested(); }
    void on_cmdRefresh_clicked() { emit refreshRequested(); }

private:
    void applyButtons();

    bool busy_ = false;
    bool canAdd_ = false;
    QLabel* lblReceiver;
    QTableWidget* tblReceiverMaps;
    QLabel* lblProgress;
    QProgressBar* prgReceiver;
    QPushButton *cmdCancel, *cmdAddToReceiver, *cmdRemoveFromReceiver, *cmdKeptFolders, *cmdRefresh, *cmdClose;
};
