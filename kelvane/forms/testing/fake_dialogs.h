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
    QStringList buttons;  // the choice offered; empty for a plain message
};

class FakeDialogs : public Dialogs {
public:
    std::deque<QString> answers;        // one per file dialog, in order
    std::deque<QString> folderAnswers;  // one per folder dialog; none left means cancelled
    std::deque<int> choiceAnswers;      // one per choice, the button's index; none left means closed (-1)
    std::deque<QString> textAnswers;    // one per text asked for; none left means cancelled
    QStringList textLabels;             // what each text question asked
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
        messages.append({icon, title, text, {}});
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
    int choose(MessageIcon icon, const QString& title, const QString& text, const QStringList& buttons) override
    {
        messages.append({icon, title, text, buttons});
        if (choiceAnswers.empty())
            return -1;
        const int a = choiceAnswers.front();
        choiceAnswers.pop_front();
        return a;
    }
    QString text(const QString& title, const QString& label, const QString& initial) override
    {
        Q_UNUSED(title);
        Q_UNUSED(initial);
        textLabels.append(label);
        if (textAnswers.empty())
            return QString();
        QString a = textAnswers.front();
        textAnswers.pop_front();
        return a;
    }
};
