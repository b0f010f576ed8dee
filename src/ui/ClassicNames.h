#pragma once

#include "filelist/FolderScan.h"

#include <QString>
#include <QStringList>

namespace brackenhue {

// The file list's procedures that the window calls under the classic names its procedures have
// always had (the names its error reports show), as thin wrappers over the core functions that
// do the work. Only the window uses these names; the core's say what the code does.

// CollapseSeparators.
QString CollapseBackslashes(const QString& path);

// The error reports of a folder walk's failures, in the order they arose, each naming the
// walk's location ("...GetSubDirectories2016") and the step that failed.
QStringList WalkReports(const ScanResult& result);

} // namespace brackenhue
