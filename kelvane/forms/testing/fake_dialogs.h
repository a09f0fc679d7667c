#pragma once
// Answers Kelvane's dialogs in widget tests, without a display and without blocking, and
// keeps what was asked and said.

#include <deque>
#include <functional>

#include "kelvane/forms/dialogs.h"

struct ShownMessage {
    MessageIcon icon;
    QString title;
    QString text;
};

class FakeDialogs : public Dialogs {
public:
    std::deque<QString> answers;        // one per file dialog, in order
    std::deque<QString> folderAnswers;  // one per folder dialog; none left means cancelled
    QList<FileDialogRequest> requests;
    QStringList folderTitles;
    QList<ShownMessage> messages;
    std::function<void(QDialog&)> onModal = [](QDialog&) {};
    std::function<void()> whileFolderDialogOpen = [] {};

    QString fileName(const FileDialogRequest& request) override
    {
        requests.append(request);
        if (answers.empty())
            return QString();
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
    void message(MessageIcon icon, const QString& title, const QString& text) override
    {
        messages.append({icon, title, text});
    }
    QString folder(const QString& title) override
    {
        folderTitles.append(title);
        whileFolderDialogOpen();
        if (folderAnswers.empty())
            return QString();
        QString a = folderAnswers.front();
        folderAnswers.pop_front();
        return a;
    }
    void showModal(QDialog& dialog) override { onModal(dialog); }
};
