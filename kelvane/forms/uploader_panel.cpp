#include "kelvane/forms/uploader_panel.h"

#include <QAccessible>
#include <QApplication>
#include <QStyle>
#include <limits>

#include "kelvane/forms/form_layout.h"
#include "kelvane/forms/port_box_accessible.h"

using namespace form_layout;

namespace {

// The panel's top edge in the window, in twips: the controls keep the places the window
// was designed with, counted from here.
constexpr int Top = 4680;

QRect at(int left, int top, int width, int height)
{
    return twips(left, top - Top, width, height);
}

void enable(std::initializer_list<QWidget*> widgets, bool on)
{
    for (QWidget* w : widgets)
        w->setEnabled(on);
}

// Radio buttons of one group do not let go of their choice on their own.
void uncheck(std::initializer_list<QRadioButton*> options)
{
    for (QRadioButton* o : options) {
        o->setAutoExclusive(false);
        o->setChecked(false);
        o->setAutoExclusive(true);
    }
}

}  // namespace

UploaderPanel::UploaderPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("uploaderPanel"));
    static const bool accessiblePortBox = [] {
        QAccessible::installFactory(&PortBoxAccessible::create);
        return true;
    }();
    Q_UNUSED(accessiblePortBox);

    Frame1 = named(new QGroupBox(QStringLiteral("    I/O Port    "), this), "Frame1", at(120, 5580, 2280, 1380));
    optAuto = named(new QRadioButton(QStringLiteral("Auto"), Frame1), "optAuto", twips(120, 300, 1000, 255));
    optCOM = named(new QRadioButton(Frame1), "optCOM", twips(120, 600, 255, 255));
    cboCOM = named(new QComboBox(Frame1), "cboCOM", twips(420, 570, 1080, 315));
    for (int i = 1; i <= 9; ++i)
        cboCOM->addItem(QStringLiteral("COM%1").arg(i), QStringLiteral("COM%1").arg(i));
    // Editable, so a port no list knows (a pseudo-terminal, a Bluetooth link) can be typed in.
    cboCOM->setEditable(true);
    cboCOM->setInsertPolicy(QComboBox::NoInsert);
    // The box and the text field inside it, which takes the focus, read as what they ask
    // for; the port typed or chosen is their value.
    cboCOM->setAccessibleName(QStringLiteral("COM port number"));
    // Each port has its receiver, and so its memory.
    connect(cboCOM, &QComboBox::currentTextChanged, this, &UploaderPanel::choicesChanged);
    cboCOM->lineEdit()->setAccessibleName(QStringLiteral("COM port number"));
    optCOM->setAccessibleName(QStringLiteral("COM port"));
    Frame1->setAccessibleName(Frame1->title().trimmed());  // the spaces only centre the caption
    optUSB = named(new QRadioButton(QStringLiteral("USB"), Frame1), "optUSB", twips(1200, 300, 900, 255));
    optMem = named(new QRadioButton(QStringLiteral("Folder/Card"), Frame1), "optMem", twips(120, 960, 1600, 255));

    fmeSpeed = named(new QGroupBox(QStringLiteral("Upload Speed"), this), "fmeSpeed", at(2520, 5580, 2520, 1380));
    struct Speed {
        QRadioButton** option;
        QLabel** label;
        const char* optionName;
        const char* labelName;
        const char* text;
    } speeds[] = {
        {&opt115200, &lbl115200, "opt115200", "lbl115200", "115200"},
        {&opt57600, &lbl57600, "opt57600", "lbl57600", "57600"},
        {&opt38400, &lbl38400, "opt38400", "lbl38400", "38400"},
        {&opt19200, &lbl19200, "opt19200", "lbl19200", "19200"},
        {&opt9600, &lbl9600, "opt9600", "lbl9600", "9600"},
    };
    for (int i = 0; i < 5; ++i) {
        const int left = i < 3 ? 120 : 1320, top = 300 + (i % 3) * 330;
        *speeds[i].option = named(new QRadioButton(fmeSpeed), speeds[i].optionName, twips(left, top, 255, 255));
        *speeds[i].label = named(new QLabel(QString::fromLatin1(speeds[i].text), fmeSpeed), speeds[i].labelName,
                                 twips(left + 300, top, 840, 255));
    }
    // Each label names its option, as a caption would.
    for (const Speed& s : speeds)
        (*s.label)->setBuddy(*s.option);
    opt115200->setChecked(true);

    fmeMapset = named(new QGroupBox(QStringLiteral("Set Mapset Name"), this), "fmeMapset", at(5160, 5580, 2880, 1020));
    chkMapset = named(new QCheckBox(fmeMapset), "chkMapset", twips(120, 300, 255, 255));
    lblEnterMapset =
        named(new QLabel(QStringLiteral("Enter Name:"), fmeMapset), "lblEnterMapset", twips(420, 300, 1200, 255));
    txtMapset = named(new QLineEdit(fmeMapset), "txtMapset", twips(120, 600, 2640, 315));
    txtMapset->setMaxLength(std::numeric_limits<int>::max());  // no limit on the name
    chkMapset->setAccessibleName(QStringLiteral("Set Mapset Name"));
    txtMapset->setAccessibleName(QStringLiteral("Mapset Name"));

    chkCreateFile = named(new QCheckBox(QStringLiteral("Create File instead of Upload"), this), "chkCreateFile",
                          at(5160, 6660, 2880, 255));

    // The four action buttons share one place; at most one is visible.
    const QRect action = at(8160, 5820, 1815, 615);
    cmdUpload = named(new QPushButton(this), "cmdUpload", action);
    cmdCreateFile = named(new QPushButton(this), "cmdCreateFile", action);
    cmdCopyMaps = named(new QPushButton(this), "cmdCopyMaps", action);
    cmdDebug = named(new QPushButton(QStringLiteral("Show Trevask Command String"), this), "cmdDebug", action);
    cmdDebug->setToolTip(QStringLiteral("Debug Mode is On"));
    cmdUpload->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    cmdCreateFile->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    cmdCopyMaps->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    for (QPushButton* b : {cmdUpload, cmdCreateFile, cmdCopyMaps})
        b->setIconSize(QSize(32, 32));
    // The picture buttons have no caption: screen readers say their action, the pointer
    // shows a longer tooltip.
    const std::tuple<QPushButton*, const char*, const char*> pictureNames[] = {
        {cmdUpload, "Upload", "Upload maps to GPS"},
        {cmdCreateFile, "Create File", "Create GMAPSUPP.IMG"},
        {cmdCopyMaps, "Copy Maps", "Copy maps to folder or card"}};
    for (const auto& [button, name, tip] : pictureNames) {
        button->setAccessibleName(QString::fromLatin1(name));
        button->setToolTip(QString::fromLatin1(tip));
    }
    cmdDebug->setAccessibleName(QStringLiteral("Show Command"));

    cmdEraseGPS = named(new QPushButton(QStringLiteral("&Erase GPS"), this), "cmdEraseGPS", at(8160, 5100, 1815, 375));
    makeBold(cmdEraseGPS);
    cmdEraseGPS->setToolTip(
        QStringLiteral("Use this if GPS is jammed.  Don't worry, it will NOT erase the GPS base map."));
    lblAreYouSure =
        named(new QLabel(QStringLiteral("Are you Sure?"), this), "lblAreYouSure", at(8160, 4740, 1095, 255));
    // Yes and No sit in a widget of their own so they do not share a group with the port options.
    auto* sure = new QWidget(this);
    sure->setGeometry(at(9240, 4710, 1100, 300));
    optSureYes = named(new QRadioButton(QStringLiteral("&Yes"), sure), "optSureYes", twips(0, 30, 540, 255));
    optSureNo = named(new QRadioButton(QStringLiteral("&No"), sure), "optSureNo", twips(560, 30, 540, 255));
    for (QWidget* w : std::initializer_list<QWidget*>{lblAreYouSure, optSureYes, optSureNo}) {
        paintRed(w);
        w->hide();
    }

    cmdExit = named(new QPushButton(QStringLiteral("E&xit"), this), "cmdExit", at(8160, 6540, 1815, 375));
    makeBold(cmdExit);

    setFixedSize(pixelsOf(10440), pixelsOf(7080 - Top));
    // The panel shares its top strip with the map list's labels and buttons: it takes
    // only the right-hand corner there (Erase GPS and its question), and the rest of the
    // strip belongs to the list below it.
    const int listRight = pixelsOf(8100), listBottom = pixelsOf(5520 - Top);
    setMask(QRegion(listRight, 0, width() - listRight, listBottom) +
            QRegion(0, listBottom, width(), height() - listBottom));
    QMetaObject::connectSlotsByName(this);
}

UploadChoices UploaderPanel::choices() const
{
    UploadChoices c;
    c.uploader = uploader_;
    c.port = portKind();
    c.comPort = portName();
    c.speed = speed();
    c.createFile = chkCreateFile->isChecked();
    c.mapsetChecked = chkMapset->isChecked();
    c.mapsetName = txtMapset->text();
    return c;
}

PanelState UploaderPanel::state(int selectedCount, bool debugMode) const
{
    PanelState s;
    s.uploader = uploader_;
    s.port = portKind();
    s.createFileChecked = chkCreateFile->isChecked();
    s.mapsetChecked = chkMapset->isChecked();
    s.debugMode = debugMode;
    s.selectedCount = selectedCount;
    return s;
}

void UploaderPanel::apply(const PanelRules& r)
{
    optAuto->setEnabled(r.autoEnabled);
    optUSB->setEnabled(r.usbEnabled);
    optMem->setEnabled(r.memEnabled);
    cboCOM->setEnabled(r.portListEnabled);
    enable(
        {fmeSpeed, opt115200, opt57600, opt38400, opt19200, opt9600, lbl115200, lbl57600, lbl38400, lbl19200, lbl9600},
        r.speedEnabled);
    enable({fmeMapset, chkMapset}, r.mapsetEnabled);
    enable({lblEnterMapset, txtMapset}, r.mapsetNameEnabled);
    // The name box shows the menu colour while it takes a name, the 3-D light one while not.
    QPalette p = txtMapset->palette();
    p.setColor(QPalette::Base, r.mapsetNameEnabled ? QApplication::palette().color(QPalette::Base)
                                                   : QApplication::palette().color(QPalette::Midlight));
    txtMapset->setPalette(p);
    chkCreateFile->setVisible(r.createFileVisible);
    cmdUpload->setVisible(r.mode == ActionMode::Upload);
    cmdCreateFile->setVisible(r.mode == ActionMode::CreateFile);
    cmdCopyMaps->setVisible(r.mode == ActionMode::CopyToFolder);
    cmdDebug->setVisible(r.mode == ActionMode::Debug);
    enable({cmdUpload, cmdCreateFile, cmdCopyMaps, cmdDebug}, r.actionsEnabled);
    cmdEraseGPS->setEnabled(r.eraseEnabled);
}

void UploaderPanel::setUploader(Uploader uploader)
{
    const PanelState next = state(0, false).withUploader(uploader);
    uploader_ = uploader;
    if (next.port == PortKind::None && portKind() != PortKind::None)
        uncheck({optAuto, optCOM, optUSB, optMem});
    // trevask20 finds its port itself: Auto is its starting choice.
    if (uploader == Uploader::Trevask20)
        optAuto->setChecked(true);
}

void UploaderPanel::applyListHeader(const ListHeader& header)
{
    switch (header.portKind) {
    case PortKind::Auto:
        optAuto->setChecked(true);
        break;
    case PortKind::Com: {
        optCOM->setChecked(true);
        int index = cboCOM->findData(header.comPort);
        if (index < 0)
            index = cboCOM->findText(header.comPort, Qt::MatchFixedString);
        // A port this machine does not list now (an adapter not plugged in) is still the
        // one the list was saved for: it goes in as typed text.
        if (index >= 0)
            cboCOM->setCurrentIndex(index);
        else
            cboCOM->setEditText(header.comPort);
        break;
    }
    case PortKind::Usb:
        optUSB->setChecked(true);
        break;
    case PortKind::Mem:
        optMem->setChecked(true);
        break;
    case PortKind::None:
        break;
    }
    if (header.mapsetCheck && *header.mapsetCheck <= 1)
        chkMapset->setChecked(*header.mapsetCheck == 1);
    if (header.mapsetName)
        txtMapset->setText(*header.mapsetName);
}

QString UploaderPanel::listHeaderLine() const
{
    return ::listHeaderLine(portKind(), portName(), chkMapset->isChecked(), txtMapset->text());
}

void UploaderPanel::addPorts(const QList<SerialPortEntry>& ports)
{
    for (const SerialPortEntry& port : ports) {
        const QString text =
            port.description.isEmpty() ? port.name : QStringLiteral("%1 (%2)").arg(port.name, port.description);
        cboCOM->addItem(text, port.name);
    }
}

void UploaderPanel::resetPort()
{
    cboCOM->setCurrentIndex(0);
}

PortKind UploaderPanel::portKind() const
{
    if (optAuto->isChecked())
        return PortKind::Auto;
    if (optCOM->isChecked())
        return PortKind::Com;
    if (optUSB->isChecked())
        return PortKind::Usb;
    if (optMem->isChecked())
        return PortKind::Mem;
    return PortKind::None;
}

QString UploaderPanel::portName() const
{
    // Ports found on this machine carry their description in the list; the name is kept
    // beside it.
    const int index = cboCOM->findText(cboCOM->currentText());
    const QVariant name = index >= 0 ? cboCOM->itemData(index) : QVariant();
    return name.isValid() ? name.toString() : cboCOM->currentText().trimmed();
}

int UploaderPanel::speed() const
{
    if (opt9600->isChecked())
        return 9600;
    if (opt19200->isChecked())
        return 19200;
    if (opt38400->isChecked())
        return 38400;
    if (opt57600->isChecked())
        return 57600;
    return 115200;
}

void UploaderPanel::on_optAuto_toggled(bool on)
{
    if (on)
        emit portChosen(PortKind::Auto);
}
void UploaderPanel::on_optCOM_toggled(bool on)
{
    if (on)
        emit portChosen(PortKind::Com);
}
void UploaderPanel::on_optUSB_toggled(bool on)
{
    if (on)
        emit portChosen(PortKind::Usb);
}
void UploaderPanel::on_optMem_toggled(bool on)
{
    if (on)
        emit portChosen(PortKind::Mem);
}

void UploaderPanel::on_chkCreateFile_toggled(bool)
{
    emit choicesChanged();
}

void UploaderPanel::on_chkMapset_toggled(bool on)
{
    emit choicesChanged();
    if (on)
        txtMapset->setFocus();
}

void UploaderPanel::on_cmdUpload_clicked()
{
    emit uploadRequested();
}
void UploaderPanel::on_cmdCreateFile_clicked()
{
    emit uploadRequested();
}
void UploaderPanel::on_cmdDebug_clicked()
{
    emit uploadRequested();
}
void UploaderPanel::on_cmdCopyMaps_clicked()
{
    emit copyRequested();
}

void UploaderPanel::on_cmdEraseGPS_clicked()
{
    for (QWidget* w : std::initializer_list<QWidget*>{lblAreYouSure, optSureYes, optSureNo})
        w->show();
}

void UploaderPanel::hideEraseConfirmation()
{
    // Neither answer stays chosen, so either can be chosen again next time.
    uncheck({optSureYes, optSureNo});
    for (QWidget* w : std::initializer_list<QWidget*>{lblAreYouSure, optSureYes, optSureNo})
        w->hide();
}

void UploaderPanel::on_optSureYes_clicked()
{
    emit eraseConfirmed();
    hideEraseConfirmation();
}

void UploaderPanel::on_optSureNo_clicked()
{
    hideEraseConfirmation();
}

void UploaderPanel::on_cmdExit_clicked()
{
    emit exitRequested();
}
