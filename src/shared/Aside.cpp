#include "shared/Aside.h"

namespace brackenhue {
namespace {

class Lane final : public QThreadPool {
public:
    explicit Lane(int threads) { setMaxThreadCount(threads); }
    // Reached only when a program forgot WaitForWorkAside(): still, let nothing be cut off.
    ~Lane() override { waitForDone(); }
};

} // namespace

QThreadPool& AsidePool(AsideLane lane)
{
    // Files: work that mostly waits for the disk, so a few more than the cores.
    static Lane files(qMax(4, QThread::idealThreadCount() + 2));
    static Lane scans(1);
    return lane == AsideLane::Files ? static_cast<QThreadPool&>(files)
                                    : static_cast<QThreadPool&>(scans);
}

void WaitForWorkAside()
{
    AsidePool(AsideLane::Files).waitForDone();
    AsidePool(AsideLane::Scans).waitForDone();
}

} // namespace brackenhue
