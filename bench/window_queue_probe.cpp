// The window's side of a folder scan, for bench/folder_scan.sh: a folder tree dropped on the
// real window (offscreen), timed from the drop until every file stands in the queue, with the
// longest time the window went without handling its events meanwhile.
//
//   window_queue_probe DIR

#include "ui/Dialogs.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// The scan shows no dialog; anything asked is declined.
class NoDialogs final : public brackenhue::Dialogs {
public:
    void message(QWidget*, const QString&, const QString&) override { }
    void errorReport(QWidget*, const QString&) override { }
    bool askYesNo(QWidget*, const QString&, const QString&) override { return false; }
    QString inputText(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    QStringList openFiles(QWidget*, const QString&, const QString&) override { return {}; }
    QString browseForFolder(QWidget*, const QString&, const QString&) override { return {}; }
    void openUrl(const QUrl&) override { }
    bool doneMessage(QWidget*, const QString&, const QString&, bool, const QString&) override
    {
        return false;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_queue_probe DIR\n");
        return 2;
    }
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    NoDialogs dialogs;
    brackenhue::MainWindow window(dialogs,
                                  {QCoreApplication::applicationDirPath(), [] { return 1; }});
    window.show();

    // A timer that should fire every 5 ms: the longest gap between its ticks is the longest
    // the window could not answer the user.
    QElapsedTimer sinceTick;
    qint64 longestPause = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestPause = std::max(longestPause, sinceTick.restart()); });

    QElapsedTimer took;
    QObject::connect(&window, &brackenhue::MainWindow::scanFinished, &app, [&] {
        const qint64 ms = took.elapsed();
        longestPause = std::max(longestPause, sinceTick.elapsed());
        std::printf("queued %lld files in %lld ms; longest pause of the window: %lld ms\n",
                    static_cast<long long>(window.entries().size()), static_cast<long long>(ms),
                    static_cast<long long>(longestPause));
        QCoreApplication::quit();
    });
    QTimer::singleShot(0, &app, [&] {
        ticker.start();
        sinceTick.start();
        took.start();
        window.ListView1_OLEDragDrop({QString::fromLocal8Bit(argv[1])});
    });
    return QApplication::exec();
}
