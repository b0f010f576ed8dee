#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace brackenhue {

// Runs file work that may wait on the disk (copying, fsync) on a thread of its own and hands
// the result to done on the context's thread. The work must touch nothing but files and its
// own data. If the context goes away first, the work still runs to its end and done is dropped.
template <class Result>
void RunAside(QObject* context, std::function<Result()> work, std::function<void(Result)> done)
{
    auto result = std::make_shared<Result>();
    QThread* thread = QThread::create([work = std::move(work), result] { *result = work(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, context,
                     [result, done = std::move(done)] { done(std::move(*result)); });
    thread->start();
}

} // namespace brackenhue
