#include "kelvane/forms/search_dialog.h"

#include <QKeyEvent>

SearchDialog::SearchDialog(SearchSettings& settings, QWidget* parent) : QDialog(parent), settings_(settings)
{
    setObjectName(QStringLiteral("SearchDialog"));
    setWindowTitle(QStringLiteral("Enter (a part of) a Filename or Map Name"));
    setFixedSize(400, 120);
    auto make = [](auto* widget, const char* name, QRect geometry) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(geometry);
        return widget;
    };
    lblSearch = make(new QLabel(QStringLiteral("Search:"), this), "lblSearch", {10, 12, 50, 20});
    txtSearch = make(new QLineEdit(this), "txtSearch", {62, 10, 230, 22});
    txtSearch->setFont(QFont(QStringLiteral("Verdana"), 8));
    lblSearch->setBuddy(txtSearch);  // so screen readers name the box by its label
    cmdSearch = make(new QPushButton(QStringLiteral("&Search"), this), "cmdSearch", {302, 8, 88, 26});
    chkTickSearch =
        make(new QCheckBox(QStringLiteral("Select &All Search Results"), this), "chkTickSearch", {62, 40, 300, 20});
    chkSearchFileCol =
        make(new QCheckBox(QStringLiteral("Search in 'File' Column"), this), "chkSearchFileCol", {62, 62, 300, 20});
    chkSearchMapCol =
        make(new QCheckBox(QStringLiteral("Search in 'Map Name' Column"), this), "chkSearchMapCol", {62, 84, 300, 20});
    chkSearchFileCol->setChecked(true);
    chkSearchMapCol->setChecked(true);
    cmdSearch->setAutoDefault(false);
    QMetaObject::connectSlotsByName(this);
    txtSearch->installEventFilter(this);
}

void SearchDialog::on_cmdSearch_clicked()
{
    settings_.text = txtSearch->text();
    settings_.tickResults = chkTickSearch->isChecked();
    settings_.fileColumn = chkSearchFileCol->isChecked();
    settings_.mapColumn = chkSearchMapCol->isChecked();
    txtSearch->clear();
    txtSearch->setFocus();
    accept();  // hides the window; it is shown again next time
}

bool SearchDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == txtSearch && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            on_cmdSearch_clicked();
            return true;  // Enter confirms; it never reaches the text box
        }
    }
    return QDialog::eventFilter(watched, event);
}
