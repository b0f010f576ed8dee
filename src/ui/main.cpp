#include "Version.h"
#include "engine/SafeReplace.h"
#include "engine/Tools.h"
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

    // SoX is asked what it can do while the window is built, not once "Start Converting" is
    // pressed: with --start that answer would otherwise stand between the launch and the
    // first conversion.
    auto toolsAhead = std::make_unique<brackenhue::ToolsAhead>();

    brackenhue::MessageBoxDialogs dialogs;
    brackenhue::WindowEnvironment environment = brackenhue::WindowEnvironment::OfThisProgram();
    environment.settings = std::make_shared<brackenhue::StoredSettings>();
    // Files named on the command line (an "Open with" from a file manager) start the queue;
    // with --start they are converted at once.
    const std::unique_ptr<brackenhue::MainWindow> window = brackenhue::OpenMainWindow(
        dialogs, environment, brackenhue::ParseStartOptions(QApplication::arguments().mid(1)));
    window->useToolsAhead(std::move(toolsAhead));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    const int status = QApplication::exec();
    // A result being put in place when the window closed is finished, not cut off.
    brackenhue::WaitForWorkAside();
    return status;
}
