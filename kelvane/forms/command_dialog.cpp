#include "kelvane/forms/command_dialog.h"

#include <QFontDatabase>
#include <QVBoxLayout>

CommandDialog::CommandDialog(const QString& commandLine, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CommandDialog"));
    setWindowTitle(QStringLiteral("DOS Command String"));
    resize(560, 160);
    txtCommandString = new QPlainTextEdit(commandLine, this);
    txtCommandString->setObjectName(QStringLiteral("txtCommandString"));
    txtCommandString->setAccessibleName(QStringLiteral("Command line"));
    txtCommandString->setReadOnly(true);
    txtCommandString->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtCommandString->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(txtCommandString);
}
