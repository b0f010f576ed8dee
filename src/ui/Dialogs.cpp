/*
 * Implements the real dialogs with Qt's standard modal boxes and desktop services. Each call
 * builds a dialog, blocks in exec() until the user answers, and returns the answer as a plain
 * value, so callers never handle a Qt dialog type. Message texts pass through DisplayText before
 * they are shown.
 */
#include "ui/Dialogs.h"

#include "shared/ErrorReport.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace brackenhue {

void MessageBoxDialogs::message(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, DisplayText(text), QMessageBox::Ok, parent);
    // Plain-text format stops Qt from treating text that looks like markup as rich text, so a name
    // with angle brackets shows as typed.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MessageBoxDialogs::errorReport(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kErrorReportCaption),
                    DisplayText(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool MessageBoxDialogs::askYesNo(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, DisplayText(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Any answer other than Yes gives false, including closing the box.
    return box.exec() == QMessageBox::Yes;
}

QString MessageBoxDialogs::inputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& defaultText)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, DisplayText(prompt),
                                                 QLineEdit::Normal, defaultText, &ok);
    // On cancel, ok stays false and a null text is returned instead of whatever getText produced.
    return ok ? answer : QString();
}

QStringList MessageBoxDialogs::openFiles(QWidget* parent, const QString& title,
                                         const QString& filter)
{
    // An empty start folder lets the file dialog choose where to open. Cancel gives an empty list.
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

QString MessageBoxDialogs::browseForFolder(QWidget* parent, const QString& prompt,
                                           const QString& startFolder)
{
    // A start folder that is not an existing directory falls back to the home folder. An empty
    // text or a file path such as "/tmp/x.mp3" both start at home.
    const QString start = QFileInfo(startFolder).isDir() ? startFolder : QDir::homePath();
    const QString chosen = QFileDialog::getExistingDirectory(parent, prompt, start);
    if (chosen.isEmpty())
        return chosen;
    // cleanPath removes doubled and trailing separators: "/music//rock/" becomes "/music/rock",
    // while "/" stays "/". A cancel has already returned empty.
    return QDir::cleanPath(chosen);
}

bool MessageBoxDialogs::doneMessage(QWidget* parent, const QString& caption, const QString& text,
                                    bool warning, const QString& details)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption,
                    DisplayText(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* open =
        box.addButton(QString::fromLatin1(kOpenOutputFolderButton), QMessageBox::ActionRole);
    // Ok is the default, so Enter dismisses the box rather than opening the output folder.
    box.setDefaultButton(QMessageBox::Ok);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
    // An ActionRole button's click is not told apart by exec()'s return value, so clickedButton()
    // is compared instead.
    return box.clickedButton() == open;
}

void MessageBoxDialogs::openUrl(const QUrl& url)
{
    // openUrl's result is ignored, so a failure to open shows nothing.
    QDesktopServices::openUrl(url);
}

} // namespace brackenhue
