#pragma once

#include <QString>

#include <atomic>
#include <memory>

namespace brackenhue {

// Set once by whoever stops a run, and read by the work of each of its files on any thread.
// Work that sees it set commits nothing more: a result not yet under its final name never gets
// there.
class StopFlag {
public:
    void set() { stopped_.store(true, std::memory_order_release); }
    bool isSet() const { return stopped_.load(std::memory_order_acquire); }

private:
    std::atomic_bool stopped_{false};
};

// A run's flag, shared by the work of its files; none means the work cannot be stopped.
using SharedStopFlag = std::shared_ptr<StopFlag>;

inline SharedStopFlag MakeStopFlag()
{
    return std::make_shared<StopFlag>();
}

inline bool StopRequested(const StopFlag* flag)
{
    return flag && flag->isSet();
}

inline bool StopRequested(const SharedStopFlag& flag)
{
    return StopRequested(flag.get());
}

// The reason of a file whose result was dropped because its run was stopped.
inline QString StoppedReason()
{
    return QStringLiteral("Stopped before it was finished.");
}

} // namespace brackenhue
