#include "kelvane/forms/port_box_accessible.h"

#include <QComboBox>
#include <QLineEdit>

PortBoxAccessible::PortBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

QAccessibleInterface* PortBoxAccessible::create(const QString& className, QObject* object)
{
    if (className == QLatin1String("QComboBox") && object && object->objectName() == QLatin1String("cboCOM"))
        return new PortBoxAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}

QComboBox* PortBoxAccessible::box() const
{
    return static_cast<QComboBox*>(widget());
}

QString PortBoxAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return widget()->accessibleName();
    case QAccessible::Value:
        return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State PortBoxAccessible::state() const
{
    QAccessible::State st = QAccessibleWidget::state();
    st.editable = box()->isEditable();
    st.expandable = true;
    return st;
}

QStringList PortBoxAccessible::actionNames() const
{
    return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
}

void PortBoxAccessible::doAction(const QString& actionName)
{
    if (actionName == showMenuAction())
        box()->showPopup();
    else
        QAccessibleWidget::doAction(actionName);
}
