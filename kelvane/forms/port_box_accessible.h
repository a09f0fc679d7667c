#pragma once
// What assistive tools see of the port box (cboCOM): an editable combo box named by its
// accessible name ("COM port number") with the port as its value. Qt's own interface names
// a combo box on Linux by its current text, so the box would read as "COM1".

#include <QAccessibleWidget>

class QComboBox;

class PortBoxAccessible : public QAccessibleWidget {
public:
    explicit PortBoxAccessible(QComboBox* box);
    // For QAccessible::installFactory: the combo box named cboCOM.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QComboBox* box() const;
};
