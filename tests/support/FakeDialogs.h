#pragma once

#include "ui/Dialogs.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace testing_support {

// Stands in for the user at every modal dialog and for the desktop: answers come from the
// queues below (an empty queue answers "cancel"), and everything shown is recorded.
class FakeDialogs final : public brackenhue::Dialogs {
public:
    void message(QWidget*, const QString& caption, const QString& text) override
    {
        captions << caption;
        messages << text;
    }
    void errorReport(QWidget*, const QString& text) override { reports << text; }
    bool askYesNo(QWidget*, const QString& caption, const QString& text) override
    {
        captions << caption;
        questions << text;
        return answerYes;
    }
    QString inputText(QWidget*, const QString& caption, const QString& prompt,
                      const QString& defaultText) override
    {
        captions << caption;
        prompts << prompt;
        defaults << defaultText;
        return textAnswers.isEmpty() ? QString() : textAnswers.takeFirst();
    }
    QStringList openFiles(QWidget*, const QString& title, const QString& filter) override
    {
        titles << title;
        filters << filter;
        return fileAnswers.isEmpty() ? QStringList() : fileAnswers.takeFirst();
    }
    QString browseForFolder(QWidget*, const QString& prompt, const QString& startFolder) override
    {
        prompts << prompt;
        startFolders << startFolder;
        return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
    }
    void openUrl(const QUrl& url) override { opened << url; }
    bool doneMessage(QWidget*, const QString& caption, const QString& text, bool warning,
                     const QString& details) override
    {
        captions << caption;
        messages << text;
        doneWarnings << warning;
        doneDetails << details;
        return answerOpenFolder;
    }

    // Answers.
    bool answerYes = false;
    bool answerOpenFolder = false;
    QStringList textAnswers;
    QList<QStringList> fileAnswers;
    QStringList folderAnswers;
    // What the program showed or asked.
    QStringList captions;
    QStringList messages;
    QStringList reports;
    QStringList questions;
    QStringList prompts;
    QStringList defaults;
    QStringList titles;
    QStringList filters;
    QStringList startFolders;
    QList<QUrl> opened;
    QList<bool> doneWarnings; // per closing message: whether it had the warning icon
    QStringList doneDetails;
};

} // namespace testing_support
