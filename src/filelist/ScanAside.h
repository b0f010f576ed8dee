#pragma once

#include "filelist/FolderScan.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace brackenhue {

// Runs a folder walk on a worker thread, so that a window stays responsive over a tree of tens
// of thousands of files, and hands the result to done on context's thread. Walks run one at a
// time, in the order they were asked for, so their results arrive in that order too.
//
// The walk belongs to context: when context is destroyed first, the walk is told to stop (it
// ends at its next folder, without anyone waiting for it) and done is never called. To stop a
// walk without destroying its owner, give it a small QObject of its own and delete that. At
// the program's end the walks still held are waited for; those whose owner is gone end at their
// next folder.
using ScanWork = std::function<ScanResult(const std::atomic<bool>& cancel)>;
void RunScanAside(QObject* context, ScanWork work, std::function<void(ScanResult)> done);

// ScanFolderTree(folder, pattern) on a worker thread.
void StartFolderScan(QObject* context, const QString& folder, const QString& pattern,
                     std::function<void(ScanResult)> done);

// DropEntries(droppedPaths) on a worker thread.
void StartDropScan(QObject* context, const QStringList& droppedPaths,
                   std::function<void(ScanResult)> done);

} // namespace brackenhue
