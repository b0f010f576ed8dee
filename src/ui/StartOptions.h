#pragma once

#include "ui/MainWindow.h"

#include <QStringList>

#include <memory>

namespace brackenhue {

inline constexpr char kStartOption[] = "--start";

// What the window's command line asks: files to queue (an "Open with" from a file manager), and
// with --start, to convert them at once with the stored settings. "--" ends the options, so a
// file named "--start" can be queued.
struct StartOptions {
    bool startNow = false;
    QStringList files; // as given
};
StartOptions ParseStartOptions(const QStringList& arguments); // without the program's name

// The window as the program opens it: the files queued by their absolute paths and, with
// --start, the run begun as soon as the event loop turns. A run begun that way never opens the
// maker's home page.
std::unique_ptr<MainWindow> OpenMainWindow(Dialogs& dialogs, WindowEnvironment environment,
                                           const StartOptions& options);

} // namespace brackenhue
