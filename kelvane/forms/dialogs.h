#pragma once
// Every dialog and message box Kelvane's windows show goes through this one interface, so
// tests answer them without a display and without blocking.

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

struct FileDialogRequest {
    QString title;
    QString initialName;
    QList<QPair<QString, QStringList>> filters;  // label and patterns
    bool save = false;
    bool confirmOverwrite = false;
};

enum class MessageIcon { None, Information, Exclamation, Critical };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen file name, or empty when the user cancelled.
    virtual QString fileName(const FileDialogRequest& request) = 0;
    virtual void message(MessageIcon icon, const QString& title, const QString& text) = 0;
    // The chosen folder, or empty when the user cancelled.
    virtual QString folder(const QString& title) = 0;
    // Shows `dialog` modally and returns when it is hidden again.
    virtual void showModal(QDialog& dialog) = 0;
    // A message with a button for each of `buttons`, the first the default: the index of
    // the one pressed, or -1 when the box was closed without one. A Dialogs that offers no
    // choices answers -1.
    virtual int choose(MessageIcon icon, const QString& title, const QString& text, const QStringList& buttons)
    {
        Q_UNUSED(icon);
        Q_UNUSED(title);
        Q_UNUSED(text);
        Q_UNUSED(buttons);
        return -1;
    }
    // A line of text asked for under `label`, starting from `initial`: what the user gave, or
    // empty when cancelled. A Dialogs that asks nothing answers empty.
    virtual QString text(const QString& title, const QString& label, const QString& initial)
    {
        Q_UNUSED(title);
        Q_UNUSED(label);
        Q_UNUSED(initial);
        return QString();
    }
};

// The real thing: Qt's file dialog and message box.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    QString fileName(const FileDialogRequest& request) override;
    void message(MessageIcon icon, const QString& title, const QString& text) override;
    QString folder(const QString& title) override;
    void showModal(QDialog& dialog) override;
    int choose(MessageIcon icon, const QString& title, const QString& text, const QStringList& buttons) override;
    QString text(const QString& title, const QString& label, const QString& initial) override;

    // The message box message() shows. Its text is plain, never rich: messages quote names
    // read from files (a GDB product name), which must not be taken for markup.
    static std::unique_ptr<QMessageBox> messageBox(MessageIcon icon, const QString& title, const QString& text,
                                                   QWidget* parent = nullptr);

private:
    QWidget* parent_;
};
