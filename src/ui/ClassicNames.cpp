#include "ui/ClassicNames.h"

#include "filelist/PathCleanup.h"
#include "filelist/PathFacts.h"
#include "shared/ErrorReport.h"
#include "ui/Locations.h"

namespace brackenhue {
namespace {

QStringList ReportsOf(const QList<WalkFailure>& failures)
{
    QStringList reports;
    for (const WalkFailure& failure : failures)
        reports << ComposeErrorReport(failure.description,
                                      QString::fromLatin1(location::kGetSubDirectories2016),
                                      failure.step);
    return reports;
}

} // namespace

std::optional<int> AttributeValue(const QString& path)
{
    const std::optional<PathFacts> facts = ReadPathFacts(path);
    if (!facts)
        return std::nullopt;
    return (facts->readOnly ? attribute::kReadOnly : 0) | (facts->hidden ? attribute::kHidden : 0) |
           (facts->folder ? attribute::kFolder : 0) |
           (facts->regularFile ? attribute::kArchive : 0) |
           (facts->link ? attribute::kReparsePoint : 0);
}

QString CollapseBackslashes(const QString& path)
{
    return CollapseSeparators(path);
}

bool HasOddCharacters(const QString& name)
{
    return HasControlOrUnencodableCharacters(name);
}

QStringList ListFilesInFolder(const QString& folder, const QString& pattern)
{
    return ListMatchingFiles(folder, pattern);
}

void GetSubDirectories2016(QStringList& folders, bool recurse, QStringList* reports,
                           const std::atomic<bool>* cancel)
{
    QList<WalkFailure> failures;
    WalkFolderTree(folders, recurse, &failures, cancel);
    if (reports)
        *reports += ReportsOf(failures);
}

QStringList WalkReports(const ScanResult& result)
{
    return ReportsOf(result.failures);
}

} // namespace brackenhue
