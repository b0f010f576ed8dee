#pragma once

#include <QString>
#include <QStringList>

class QUrl;
class QWidget;

namespace brackenhue {

// Every modal dialog the window opens, and every hand-over to the desktop, goes through here,
// so tests can stand in for the user without a modal window ever blocking them and without a
// browser or file manager opening.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A message with an OK button only and no icon.
    virtual void message(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The "Application Error" report: warning icon, OK only.
    virtual void errorReport(QWidget* parent, const QString& text) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A line of text; the empty text when the user cancels.
    virtual QString inputText(QWidget* parent, const QString& caption, const QString& prompt,
                              const QString& defaultText) = 0;
    // Existing files chosen in the open dialog, as full paths; none on cancel.
    virtual QStringList openFiles(QWidget* parent, const QString& title, const QString& filter) = 0;
    // A folder chosen in the folder picker, starting at the start folder when it exists; the
    // empty text on cancel. The answer has no trailing separator, except for "/".
    virtual QString browseForFolder(QWidget* parent, const QString& prompt,
                                    const QString& startFolder) = 0;
    // Hands an address (a folder, a web page) to the desktop to open; does not wait.
    virtual void openUrl(const QUrl& url) = 0;
    // The message that ends a run: OK and "Open Output Folder", the warning icon when files
    // failed, and the details (every failure) to copy when there are any. True when the user
    // asked for the output folder.
    virtual bool doneMessage(QWidget* parent, const QString& caption, const QString& text,
                             bool warning, const QString& details) = 0;
};

inline constexpr char kOpenOutputFolderButton[] = "Open Output Folder";

// The real dialogs and the real desktop.
class MessageBoxDialogs final : public Dialogs {
public:
    void message(QWidget* parent, const QString& caption, const QString& text) override;
    void errorReport(QWidget* parent, const QString& text) override;
    bool askYesNo(QWidget* parent, const QString& caption, const QString& text) override;
    QString inputText(QWidget* parent, const QString& caption, const QString& prompt,
                      const QString& defaultText) override;
    QStringList openFiles(QWidget* parent, const QString& title, const QString& filter) override;
    QString browseForFolder(QWidget* parent, const QString& prompt,
                            const QString& startFolder) override;
    void openUrl(const QUrl& url) override;
    bool doneMessage(QWidget* parent, const QString& caption, const QString& text, bool warning,
                     const QString& details) override;
};

} // namespace brackenhue
