#include "kelvane/forms/card_dialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "kelvane/control/card_target.h"

CardDialog::CardDialog(RemovableVolumes& volumes, const QString& title, QWidget* parent)
    : QDialog(parent), volumes_(volumes)
{
    setObjectName(QStringLiteral("CardDialog"));
    setWindowTitle(title);
    auto named = [](QWidget* w, const char* name, const QString& accessible) {
        w->setObjectName(QString::fromLatin1(name));
        w->setAccessibleName(accessible);
    };
    lblCards = new QLabel(QStringLiteral("Memory cards found:"), this);
    named(lblCards, "lblCards", lblCards->text());
    lstCards = new QListWidget(this);
    named(lstCards, "lstCards", QStringLiteral("Memory cards"));
    lstCards->setIconSize(QSize(32, 32));
    lstCards->setSpacing(2);
    lblCards->setBuddy(lstCards);
    cmdUseCard = new QPushButton(QStringLiteral("Use Card"), this);
    named(cmdUseCard, "cmdUseCard", cmdUseCard->text());
    cmdUseCard->setDefault(true);
    cmdOtherFolder = new QPushButton(QStringLiteral("Other Folder..."), this);
    named(cmdOtherFolder, "cmdOtherFolder", QStringLiteral("Other Folder"));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    named(cmdCancel, "cmdCancel", cmdCancel->text());

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdOtherFolder);
    buttons->addStretch(1);
    buttons->addWidget(cmdUseCard);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblCards);
    layout->addWidget(lstCards, 1);
    layout->addLayout(buttons);
    resize(460, 260);

    connect(&volumes_, &RemovableVolumes::changed, this, &CardDialog::fill);
    connect(lstCards, &QListWidget::itemDoubleClicked, this, &CardDialog::on_cmdUseCard_clicked);
    QMetaObject::connectSlotsByName(this);
    fill();
}

void CardDialog::fill()
{
    const QString current = shown_.value(lstCards->currentRow()).id;
    shown_ = volumes_.volumes();
    lstCards->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveFDIcon);
    int select = 0;
    for (int i = 0; i < shown_.size(); ++i) {
        const RemovableVolume& v = shown_[i];
        auto* item = new QListWidgetItem(icon, volumeText(v) + u'\n' + QDir::toNativeSeparators(v.mountPoint));
        item->setToolTip(v.mountPoint);
        lstCards->addItem(item);
        if (v.id == current)
            select = i;
    }
    lstCards->setCurrentRow(shown_.isEmpty() ? -1 : select);
    cmdUseCard->setEnabled(!shown_.isEmpty());
}

void CardDialog::on_cmdUseCard_clicked()
{
    const int row = lstCards->currentRow();
    if (row < 0 || row >= shown_.size())
        return;
    choice_ = Choice::Card;
    card_ = shown_[row];
    accept();
}

void CardDialog::on_cmdOtherFolder_clicked()
{
    choice_ = Choice::OtherFolder;
    accept();
}

void CardDialog::on_cmdCancel_clicked()
{
    choice_ = Choice::Cancelled;
    reject();
}
