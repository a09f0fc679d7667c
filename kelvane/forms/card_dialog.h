#pragma once
// Where Create File and Copy Maps go when memory cards are mounted: the cards found, each
// with its label, file system and free space and its mount point, or another folder through
// the folder dialog. The list follows cards as they come and go while the dialog is open.

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "kelvane/platform/removable_volumes.h"

class CardDialog : public QDialog {
    Q_OBJECT
public:
    enum class Choice { Cancelled, Card, OtherFolder };

    CardDialog(RemovableVolumes& volumes, const QString& title, QWidget* parent = nullptr);

    Choice choice() const { return choice_; }
    // The card chosen, when choice() is Card.
    RemovableVolume card() const { return card_; }

public slots:
    void on_cmdUseCard_clicked();
    void on_cmdOtherFolder_clicked();
    void on_cmdCancel_clicked();

private:
    void fill();

    RemovableVolumes& volumes_;
    QList<RemovableVolume> shown_;
    Choice choice_ = Choice::Cancelled;
    RemovableVolume card_;

    QLabel* lblCards;
    QListWidget* lstCards;
    QPushButton *cmdUseCard, *cmdOtherFolder, *cmdCancel;
};
