#include "filelist/PathFacts.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace brackenhue {
namespace {

// The path without the separators that end it; "/" and "//" come out as "/".
QString WithoutTrailingSeparators(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    return path.left(end);
}

} // namespace

std::optional<PathFacts> ReadPathFacts(const QString& path, int* error)
{
    if (path.isEmpty()) {
        if (error)
            *error = ENOENT;
        return std::nullopt;
    }
    // Without the trailing separators, so that a link to a folder is seen as a link.
    const QString trimmed = WithoutTrailingSeparators(path);
    const QByteArray native = QFile::encodeName(trimmed);
    struct stat info { };
    if (::lstat(native.constData(), &info) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    PathFacts facts;
    if (S_ISLNK(info.st_mode)) {
        facts.link = true;
        struct stat target { };
        if (::stat(native.constData(), &target) == 0)
            info = target;
        else
            info.st_mode = S_IFLNK | S_IWUSR; // dangling: nothing but the link and its name
    }
    const QStringView name = QStringView(trimmed).mid(trimmed.lastIndexOf(u'/') + 1);
    facts.hidden = name.startsWith(u'.');
    facts.readOnly = (info.st_mode & S_IWUSR) == 0;
    facts.folder = S_ISDIR(info.st_mode);
    facts.regularFile = S_ISREG(info.st_mode);
    // "file/" names no file (the system answers "not a folder").
    facts.existingFile = facts.regularFile && trimmed.size() == path.size();
    return facts;
}

bool IsPlainHiddenFile(const PathFacts& facts)
{
    return facts.hidden && facts.regularFile && !facts.readOnly && !facts.link;
}

} // namespace brackenhue
