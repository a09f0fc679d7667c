#include "kelvane/forms/receiver_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "kelvane/control/map_set_size.h"

namespace {

enum Column { IdColumn, NameColumn, SubfilesColumn, BytesColumn, ColumnCount };

QPushButton* button(QWidget* parent, const QString& text, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

// What a screen reader says for a row's check box: the map it belongs to and whether it is
// marked, as the grid's tick cells say "ticked" or "not ticked". The box's picture alone
// tells nothing to someone who cannot see it.
void nameCheckBox(QTableWidgetItem& id, const QString& mapName)
{
    const QString map = mapName.isEmpty() ? id.text() : id.text() + QLatin1Char(' ') + mapName;
    id.setData(Qt::AccessibleTextRole, map + (id.checkState() == Qt::Checked
                                                  ? QStringLiteral(": marked for removal")
                                                  : QStringLiteral(": not marked for removal")));
}

}  // namespace

ReceiverDialog::ReceiverDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmReceiver"));
    setWindowTitle(QStringLiteral("Receiver"));
    resize(620, 420);

    lblReceiver = new QLabel(this);
    lblReceiver->setObjectName(QStringLiteral("lblReceiver"));
    lblReceiver->setWordWrap(true);
    lblReceiver->setTextInteractionFlags(Qt::TextSelectableByMouse);

    tblReceiverMaps = new QTableWidget(0, ColumnCount, this);
    tblReceiverMaps->setObjectName(QStringLiteral("tblReceiverMaps"));
    tblReceiverMaps->setAccessibleName(QStringLiteral("Maps on the receiver"));
    tblReceiverMaps->setHorizontalHeaderLabels(
        {QStringLiteral("Map ID"), QStringLiteral("Name"), QStringLiteral("Subfiles"), QStringLiteral("Bytes")});
    tblReceiverMaps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblReceiverMaps->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblReceiverMaps->verticalHeader()->hide();
    tblReceiverMaps->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    tblReceiverMaps->setColumnWidth(IdColumn, 110);

    lblProgress = new QLabel(this);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    prgReceiver = new QProgressBar(this);
    prgReceiver->setObjectName(QStringLiteral("prgReceiver"));
    prgReceiver->setAccessibleName(QStringLiteral("Receiver progress"));
    prgReceiver->setRange(0, 100);
    cmdCancel = button(this, QStringLiteral("&Cancel"), "cmdCancel");

    cmdAddToReceiver = button(this, QStringLiteral("&Add Ticked Maps to Receiver"), "cmdAddToReceiver");
    cmdRemoveFromReceiver = button(this, QStringLiteral("&Remove Maps from Receiver"), "cmdRemoveFromReceiver");
    cmdRemoveFromReceiver->setToolTip(QStringLiteral("Takes the maps checked in the list off the receiver"));
    cmdKeptFolders = button(this, QStringLiteral("Open &Kept Folders"), "cmdKeptFolders");
    cmdKeptFolders->setToolTip(QStringLiteral("The receiver's maps as they were before each change"));
    cmdRefresh = button(this, QStringLiteral("Re&fresh"), "cmdRefresh");
    cmdClose = button(this, QStringLiteral("Close"), "cmdClose");
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::close);

    auto* progress = new QHBoxLayout;
    progress->addWidget(lblProgress);
    progress->addWidget(prgReceiver, 1);
    progress->addWidget(cmdCancel);
    auto* commands = new QHBoxLayout;
    commands->addWidget(cmdAddToReceiver);
    commands->addWidget(cmdRemoveFromReceiver);
    commands->addStretch(1);
    commands->addWidget(cmdKeptFolders);
    commands->addWidget(cmdRefresh);
    commands->addWidget(cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblReceiver);
    layout->addWidget(tblReceiverMaps, 1);
    layout->addLayout(progress);
    layout->addLayout(commands);

    connect(tblReceiverMaps, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == IdColumn) {
            // Its own name is data of the item too: set quietly, it changes nothing else.
            const QSignalBlocker quiet(tblReceiverMaps);
            const QTableWidgetItem* name = tblReceiverMaps->item(item->row(), NameColumn);
            nameCheckBox(*item, name ? name->text() : QString());
        }
        applyButtons();
    });
    hideProgress();
    applyButtons();
    QMetaObject::connectSlotsByName(this);
}

void ReceiverDialog::setStatus(const QString& text)
{
    lblReceiver->setText(text);
}

void ReceiverDialog::showListing(const ReceiverListing& listing)
{
    const QSignalBlocker quiet(tblReceiverMaps);
    tblReceiverMaps->setRowCount(int(listing.maps.size()));
    for (int r = 0; r < listing.maps.size(); ++r) {
        const ReceiverMap& m = listing.maps[r];
        auto* id = new QTableWidgetItem(m.id);
        id->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        id->setCheckState(Qt::Unchecked);
        nameCheckBox(*id, m.name);
        tblReceiverMaps->setItem(r, IdColumn, id);
        tblReceiverMaps->setItem(r, NameColumn, new QTableWidgetItem(m.name));
        auto* subfiles = new QTableWidgetItem;
        subfiles->setData(Qt::DisplayRole, m.subfiles);
        tblReceiverMaps->setItem(r, SubfilesColumn, subfiles);
        auto* bytes = new QTableWidgetItem;
        bytes->setData(Qt::DisplayRole, m.bytes);
        bytes->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        tblReceiverMaps->setItem(r, BytesColumn, bytes);
    }
    const QString who = listing.product.isEmpty() ? QStringLiteral("The receiver") : listing.product;
    const QString count =
        listing.maps.size() == 1 ? QStringLiteral("1 map") : QStringLiteral("%1 maps").arg(listing.maps.size());
    const QString bytes = QStringLiteral("%1 holds %2, %3 bytes").arg(who, count).arg(listing.totalBytes);
    setStatus(listing.memory ? bytes + QStringLiteral(" (%1)").arg(fitText(listing.totalBytes, *listing.memory))
                             : bytes);
    applyButtons();
}

void ReceiverDialog::clearListing()
{
    tblReceiverMaps->setRowCount(0);
    applyButtons();
}

void ReceiverDialog::showProgress(const QString& text, int percent)
{
    lblProgress->setText(text);
    lblProgress->show();
    prgReceiver->setVisible(percent >= 0);
    if (percent >= 0)
        prgReceiver->setValue(percent);
    cmdCancel->show();
}

void ReceiverDialog::hideProgress()
{
    lblProgress->hide();
    prgReceiver->hide();
    cmdCancel->hide();
}

void ReceiverDialog::setBusy(bool busy)
{
    busy_ = busy;
    applyButtons();
}

void ReceiverDialog::setCanAdd(bool can)
{
    canAdd_ = can;
    applyButtons();
}

QSet<QString> ReceiverDialog::checkedIds() const
{
    QSet<QString> ids;
    for (int r = 0; r < tblReceiverMaps->rowCount(); ++r)
        if (const QTableWidgetItem* id = tblReceiverMaps->item(r, IdColumn); id && id->checkState() == Qt::Checked)
            ids.insert(id->text());
    return ids;
}

void ReceiverDialog::applyButtons()
{
    cmdAddToReceiver->setEnabled(!busy_ && canAdd_);
    cmdRemoveFromReceiver->setEnabled(!busy_ && !checkedIds().isEmpty());
    cmdRefresh->setEnabled(!busy_);
}
