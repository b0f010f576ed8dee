#include "filelist/ScanAside.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace brackenhue {
namespace {

// One walk at a time: results come back in the order the walks were asked for (two folders
// dropped one after the other are queued in that order), and walks never compete for the disk.
// The pool waits at the program's end for the walk under way, which by then has been told to
// stop if its owner is gone.
class ScanPool final : public QThreadPool {
public:
    ScanPool() { setMaxThreadCount(1); }
    ~ScanPool() override { waitForDone(); }

    static ScanPool& instance()
    {
        static ScanPool pool;
        return pool;
    }
};

} // namespace

void RunScanAside(QObject* context, ScanWork work, std::function<void(ScanResult)> done)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto promise = std::make_shared<QPromise<ScanResult>>();

    // The watcher lives and dies with context: its end stops the walk and drops the result.
    auto* watcher = new QFutureWatcher<ScanResult>(context);
    QObject::connect(watcher, &QObject::destroyed, [cancel] { cancel->store(true); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::move(done)]() mutable {
                         // A walk that died (out of memory) leaves no result: nothing found.
                         ScanResult result =
                             watcher->future().resultCount() > 0 ? watcher->result() : ScanResult{};
                         watcher->deleteLater();
                         // done may destroy context, and this connection with it.
                         auto deliver = std::move(done);
                         deliver(std::move(result));
                     });
    watcher->setFuture(promise->future());

    promise->start();
    ScanPool::instance().start([promise, cancel, work = std::move(work)] {
        try {
            promise->addResult(work(*cancel));
        } catch (...) {
            // Only running out of memory gets here; the promise then ends without a result.
        }
        promise->finish();
    });
}

void StartFolderScan(QObject* context, const QString& folder, const QString& pattern,
                     std::function<void(ScanResult)> done)
{
    RunScanAside(
        context,
        [folder, pattern](const std::atomic<bool>& cancel) {
            return ScanFolderTree(folder, pattern, &cancel);
        },
        std::move(done));
}

void StartDropScan(QObject* context, const QStringList& droppedPaths,
                   std::function<void(ScanResult)> done)
{
    RunScanAside(
        context,
        [droppedPaths](const std::atomic<bool>& cancel) {
            return DropEntries(droppedPaths, &cancel);
        },
        std::move(done));
}

} // namespace brackenhue
