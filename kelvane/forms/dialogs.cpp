#include "kelvane/forms/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

QString QtDialogs::fileName(const FileDialogRequest& request)
{
    QFileDialog dialog(parent_, request.title);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly, false);
    QStringList filters;
    for (const auto& [label, patterns] : request.filters) {
        // Qt reads the patterns from the parentheses, so the label carries all of them.
        QString name = label.left(label.indexOf(u'(')).trimmed();
        filters.append(QStringLiteral("%1 (%2)").arg(name, patterns.join(u' ')));
    }
    dialog.setNameFilters(filters);
    if (!request.initialName.isEmpty())
        dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

std::unique_ptr<QMessageBox> QtDialogs::messageBox(MessageIcon icon, const QString& title, const QString& text,
                                                   QWidget* parent)
{
    QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
    switch (icon) {
    case MessageIcon::Information:
        qtIcon = QMessageBox::Information;
        break;
    case MessageIcon::Exclamation:
        qtIcon = QMessageBox::Warning;
        break;
    case MessageIcon::Critical:
        qtIcon = QMessageBox::Critical;
        break;
    case MessageIcon::None:
        break;
    }
    auto box = std::make_unique<QMessageBox>(qtIcon, title, QString(), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

void QtDialogs::message(MessageIcon icon, const QString& title, const QString& text)
{
    messageBox(icon, title, text, parent_)->exec();
}

int QtDialogs::choose(MessageIcon icon, const QString& title, const QString& text, const QStringList& buttons)
{
    auto box = messageBox(icon, title, text, parent_);
    box->setStandardButtons(QMessageBox::NoButton);
    QList<QAbstractButton*> pressable;
    for (const QString& label : buttons)
        pressable.append(
            box->addButton(label, pressable.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (!pressable.isEmpty())
        box->setDefaultButton(qobject_cast<QPushButton*>(pressable.first()));
    box->exec();
    return static_cast<int>(pressable.indexOf(box->clickedButton()));
}

void QtDialogs::showModal(QDialog& dialog)
{
    dialog.exec();
}

QString QtDialogs::folder(const QString& title)
{
    return QFileDialog::getExistingDirectory(parent_, title, QDir::homePath());
}

QString QtDialogs::text(const QString& title, const QString& label, const QString& initial)
{
    return QInputDialog::getText(parent_, title, label, QLineEdit::Normal, initial);
}
