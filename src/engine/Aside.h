#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace brackenhue {

// The aside work still running, counted on the main thread. A program must not end while any
// is: work cut off midway could leave a half-written scratch file behind.
class AsideWork final : public QObject {
public:
    static AsideWork& instance()
    {
        // Never destroyed: work may still report in while static objects are torn down.
        static auto* const tracker = new AsideWork;
        return *tracker;
    }

    int running() const { return running_; }

    // Calls then on the context's thread once no aside work is running: on the next turn of
    // the event loop when none is. Dropped when the context goes away first.
    void whenIdle(QObject* context, std::function<void()> then)
    {
        if (running_ == 0)
            QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        else
            waiting_.emplace_back(context, std::move(then));
    }

    void started() { ++running_; }
    void ended()
    {
        if (--running_ > 0)
            return;
        for (auto& [context, then] : std::exchange(waiting_, {})) {
            if (context)
                QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        }
    }

private:
    AsideWork() = default;

    int running_ = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting_;
};

// Runs file work that may wait on the disk (copying, fsync) on a thread of its own and hands
// the result to done on the context's thread. The work must touch nothing but files and its
// own data. If the context goes away first, the work still runs to its end and done is dropped.
// Called on the main thread.
template <class Result>
void RunAside(QObject* context, std::function<Result()> work, std::function<void(Result)> done)
{
    auto result = std::make_shared<Result>();
    QThread* thread = QThread::create([work = std::move(work), result] { *result = work(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, context,
                     [result, done = std::move(done)] { done(std::move(*result)); });
    // Counted down after done has run, so whoever waits for idleness sees the result first.
    AsideWork& tracker = AsideWork::instance();
    tracker.started();
    QObject::connect(thread, &QThread::finished, &tracker, [&tracker] { tracker.ended(); });
    thread->start();
}

} // namespace brackenhue
