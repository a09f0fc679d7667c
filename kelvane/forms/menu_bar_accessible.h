#pragma once
// What assistive tools see of a title on the menu bar (" &File ", " &Search "): a menu item
// named by its text without the blanks that only space the titles out on screen, and
// without the mnemonic's "&". Pressing it does what a click does: opens its menu or runs
// its command. Qt's own item keeps the blanks in the name.

#include <QAccessibleInterface>
#include <QPointer>

class QAction;
class QMenuBar;

class MenuTitleAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MenuTitleAccessible(QMenuBar* bar, QAction* action);
    // For QAccessible::installFactory: an action shown on a menu bar.
    static QAccessibleInterface* create(const QString& className, QObject* object);
    // The name an assistive tool reads for a title's text.
    static QString nameOf(const QString& title);

    bool isValid() const override { return bar_ && action_; }
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QMenuBar> bar_;
    QPointer<QAction> action_;
};
