/*
 * Turns the command line into files to queue and a start flag, then opens the window with them.
 * OpenMainWindow queues each file by its absolute path and, with --start, defers the run to a
 * zero-delay timer tied to the window, so it begins only once the event loop turns.
 */
#include "ui/StartOptions.h"

#include <QFileInfo>
#include <QTimer>

namespace brackenhue {

StartOptions ParseStartOptions(const QStringList& arguments)
{
    StartOptions options;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // Only the first "--" ends the options; any later "--" is queued as a file.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument == QLatin1String(kStartOption)) {
            options.startNow = true;
            continue;
        }
        options.files << argument;
    }
    return options;
}

std::unique_ptr<MainWindow> OpenMainWindow(Dialogs& dialogs, WindowEnvironment environment,
                                           const StartOptions& options)
{
    // With no home page, a draw of 7 opens nothing.
    if (options.startNow)
        environment.homePage.clear();
    auto window = std::make_unique<MainWindow>(dialogs, std::move(environment));
    for (const QString& file : options.files)
        window->AddEntry(QFileInfo(file).absoluteFilePath());
    if (options.startNow) {
        MainWindow* started = window.get();
        QTimer::singleShot(0, started, [started] { started->startNow(); });
    }
    return window;
}

} // namespace brackenhue
