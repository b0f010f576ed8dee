#pragma once

#include <QString>

#include <optional>

namespace brackenhue {

// What the window tells the desktop over the session bus, outside its own frame. Without a
// session bus, or with nobody listening, each call does nothing; none of them waits.

// The run's progress on the program's task-bar or dock entry (the launcher-entry signal that
// KDE's task manager and the GNOME dock extensions show): a share from 0 to 1, or nothing to
// hide the bar.
void ShowTaskbarProgress(std::optional<double> share);

// A desktop notification of one line under the program's name.
void ShowDesktopNotification(const QString& line);

} // namespace brackenhue
