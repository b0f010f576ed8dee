/*
 * Classic-named wrappers: one forwards to CollapseSeparators, and the other turns a walk's
 * failures into error reports.
 */
#include "ui/ClassicNames.h"

#include "filelist/PathCleanup.h"
#include "shared/ErrorReport.h"
#include "ui/Locations.h"

namespace brackenhue {

QString CollapseBackslashes(const QString& path)
{
    return CollapseSeparators(path);
}

QStringList WalkReports(const ScanResult& result)
{
    QStringList reports;
    // Each failure keeps its own step number, and every report shares the kGetSubDirectories2016
    // location.
    for (const WalkFailure& failure : result.failures)
        reports << ComposeErrorReport(failure.description,
                                      QString::fromLatin1(location::kGetSubDirectories2016),
                                      failure.step);
    return reports;
}

} // namespace brackenhue
