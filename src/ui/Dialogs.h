#pragma once

#include <QString>

class QWidget;

namespace brackenhue {

// Every modal dialog the window opens goes through here, so tests can stand in for the user
// without a modal window ever blocking them.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A message with an OK button only and no icon.
    virtual void message(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The "Application Error" report: warning icon, OK only.
    virtual void errorReport(QWidget* parent, const QString& text) = 0;
};

// The real dialogs, as message boxes.
class MessageBoxDialogs final : public Dialogs {
public:
    void message(QWidget* parent, const QString& caption, const QString& text) override;
    void errorReport(QWidget* parent, const QString& text) override;
};

} // namespace brackenhue
