/*
 * Hands folder walks to the Scans lane, whose single thread runs them in the order they were asked
 * for, and delivers each ScanResult to done on context's thread. The cancel flag passed to each
 * walk is set once context is destroyed.
 */
#include "filelist/ScanAside.h"

#include "shared/Aside.h"

#include <utility>

namespace brackenhue {

void RunScanAside(QObject* context, ScanWork work, std::function<void(ScanResult)> done)
{
    RunAside<ScanResult>(AsideLane::Scans, context, std::move(work), std::move(done));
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
