#include "Version.h"
#include "engine/SafeReplace.h"
#include "shared/AppInfo.h"
#include "shared/Aside.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"
#include "ui/StartOptions.h"

#include <QApplication>
#include <QScreen>

#include <memory>

int main(int argc, char* argv[])
{
    brackenhue::IgnoreFileSizeLimitSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(brackenhue::kProductName));
    QApplication::setOrganizationName(QString::fromLatin1(brackenhue::kMakerName));
    QApplication::setApplicationVersion(QString::fromLatin1(brackenhue::kVersion));
    QApplication::setDesktopFileName(QStringLiteral("brackenhue"));

    brackenhue::MessageBoxDialogs dialogs;
    brackenhue::WindowEnvironment environment = brackenhue::WindowEnvironment::OfThisProgram();
    environment.settings = std::make_shared<brackenhue::StoredSettings>();
    // Files named on the command line (an "Open with" from a file manager) start the queue;
    // with --start they are converted at once.
    const std::unique_ptr<brackenhue::MainWindow> window = brackenhue::OpenMainWindow(
        dialogs, environment, brackenhue::ParseStartOptions(QApplication::arguments().mid(1)));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    const int status = QApplication::exec();
    // A result being put in place when the window closed is finished, not cut off.
    brackenhue::WaitForWorkAside();
    return status;
}
