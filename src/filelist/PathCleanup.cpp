#include "filelist/PathCleanup.h"

namespace brackenhue {
namespace {

QString CollapsePairs(QString text)
{
    // QString::replace scans once from the left and does not rescan what it produced, which is
    // exactly the single pass the clean-up is defined by.
    return text.replace(QStringLiteral("//"), QStringLiteral("/"));
}

} // namespace

QString CollapseSeparators(const QString& path)
{
    if (!path.startsWith(u'/'))
        return CollapsePairs(path);
    qsizetype first = 1;
    while (first < path.size() && path.at(first) == u'/')
        ++first;
    return u'/' + CollapsePairs(path.mid(first));
}

QString OutputFolderForRun(const QString& folderText, bool namesFolder)
{
    if (!namesFolder || folderText.isEmpty() || folderText.endsWith(u'/'))
        return folderText;
    return folderText + u'/';
}

} // namespace brackenhue
