#include "kelvane/forms/menu_bar_accessible.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>

MenuTitleAccessible::MenuTitleAccessible(QMenuBar* bar, QAction* action) : bar_(bar), action_(action) {}

QAccessibleInterface* MenuTitleAccessible::create(const QString& className, QObject* object)
{
    if (className != QLatin1String("QAction") || !object)
        return nullptr;
    auto* action = static_cast<QAction*>(object);
    for (QObject* shownOn : action->associatedObjects())
        if (auto* bar = qobject_cast<QMenuBar*>(shownOn))
            return new MenuTitleAccessible(bar, action);
    return nullptr;
}

QString MenuTitleAccessible::nameOf(const QString& title)
{
    QString name;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == u'&' && i + 1 < title.size())
            ++i;  // "&F" reads F, "&&" reads &
        name += title[i];
    }
    return name.trimmed();
}

QObject* MenuTitleAccessible::object() const
{
    return action_.data();
}

QWindow* MenuTitleAccessible::window() const
{
    return bar_ ? bar_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* MenuTitleAccessible::parent() const
{
    return QAccessible::queryAccessibleInterface(bar_.data());
}

QAccessibleInterface* MenuTitleAccessible::child(int index) const
{
    if (index == 0 && isValid() && action_->menu())
        return QAccessible::queryAccessibleInterface(action_->menu());
    return nullptr;
}

int MenuTitleAccessible::childCount() const
{
    return isValid() && action_->menu() ? 1 : 0;
}

int MenuTitleAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    return child && isValid() && action_->menu() && child->object() == action_->menu() ? 0 : -1;
}

QAccessibleInterface* MenuTitleAccessible::childAt(int x, int y) const
{
    QAccessibleInterface* menu = child(0);
    return menu && menu->rect().contains(x, y) ? menu : nullptr;
}

QString MenuTitleAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return {};
    if (t == QAccessible::Name)
        return nameOf(action_->text());
    if (t == QAccessible::Accelerator) {
        const qsizetype amp = action_->text().indexOf(u'&');
        if (amp >= 0 && amp + 1 < action_->text().size() && action_->text()[amp + 1] != u'&')
            return QStringLiteral("Alt+") + action_->text()[amp + 1].toUpper();
    }
    return {};
}

QRect MenuTitleAccessible::rect() const
{
    if (!isValid())
        return {};
    return bar_->actionGeometry(action_).translated(bar_->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State MenuTitleAccessible::state() const
{
    QAccessible::State st;
    if (!isValid()) {
        st.invalid = true;
        return st;
    }
    st.invisible = !bar_->isVisible() || !action_->isVisible();
    st.disabled = !action_->isEnabled();
    st.focused = bar_->activeAction() == action_;
    st.checked = action_->isChecked();
    return st;
}

void* MenuTitleAccessible::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList MenuTitleAccessible::actionNames() const
{
    if (!isValid())
        return {};
    return {action_->menu() ? showMenuAction() : pressAction()};
}

void MenuTitleAccessible::doAction(const QString& actionName)
{
    if (!isValid() || !action_->isEnabled())
        return;
    if (actionName == pressAction() && !action_->menu()) {
        action_->trigger();
    } else if (actionName == showMenuAction() && action_->menu()) {
        if (action_->menu()->isVisible())
            action_->menu()->hide();
        else
            bar_->setActiveAction(action_);
    }
}
