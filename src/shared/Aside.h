#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace brackenhue {

// Work that may wait on the disk (a folder walk, exchanging frames, copying tags, fsync) runs on
// a worker thread, so neither the window nor the command line's event loop ever waits for it.
// Each kind of work has a lane of its own:
enum class AsideLane {
    Files, // exchanging, checking and placing results: as many at once as there are cores
    Scans, // folder walks: one at a time, so results come back in the order they were asked
};

QThreadPool& AsidePool(AsideLane lane);

// Blocks until every piece of work aside has ended. For a program's last moments: work cut off
// midway could leave a hidden scratch file behind.
void WaitForWorkAside();

// Runs work on a worker thread of the lane and hands its result to done on context's thread.
// The work belongs to context: when context is destroyed first, the work is told through its
// cancel flag (it may end early or run to its end, as it sees fit) and done is never called.
// The work must touch nothing but files and its own data. A work that throws gives done a
// default-made result.
// The same, for work that passes a milestone on its way (a result written, with only its
// placement left): the work calls reach() when it gets there, and reached then runs on
// context's thread, before done. Only the first call counts.
template <class Result>
void RunAsideWithMilestone(
    AsideLane lane, QObject* context,
    std::function<Result(const std::atomic<bool>& cancelled, const std::function<void()>& reach)>
        work,
    std::function<void()> reached, std::function<void(Result)> done)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto promise = std::make_shared<QPromise<Result>>();

    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QObject::destroyed, [cancel] { cancel->store(true); });
    if (reached) {
        // The milestone is the progress range's end, which the future hands on unthrottled.
        QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, watcher,
                         [reached = std::move(reached)](int value) {
                             if (value == 1)
                                 reached();
                         });
    }
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::move(done)]() mutable {
                         Result result =
                             watcher->future().resultCount() > 0 ? watcher->result() : Result{};
                         watcher->deleteLater();
                         // done may destroy context, and this connection with it.
                         auto deliver = std::move(done);
                         deliver(std::move(result));
                     });
    watcher->setFuture(promise->future());

    promise->start();
    promise->setProgressRange(0, 1);
    AsidePool(lane).start([promise, cancel, work = std::move(work)] {
        const std::function<void()> reach = [&promise] { promise->setProgressValue(1); };
        try {
            promise->addResult(work(*cancel, reach));
        } catch (...) {
            // Only running out of memory gets here; the promise then ends without a result.
        }
        promise->finish();
    });
}

template <class Result>
void RunAside(AsideLane lane, QObject* context,
              std::function<Result(const std::atomic<bool>& cancelled)> work,
              std::function<void(Result)> done)
{
    RunAsideWithMilestone<Result>(
        lane, context,
        [work = std::move(work)](const std::atomic<bool>& cancelled, const std::function<void()>&) {
            return work(cancelled);
        },
        {}, std::move(done));
}

} // namespace brackenhue
