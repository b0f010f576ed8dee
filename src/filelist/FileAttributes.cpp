#include "filelist/FileAttributes.h"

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
    int value = 0;
    if (S_ISLNK(info.st_mode)) {
        value |= attribute::kReparsePoint;
        struct stat target { };
        if (::stat(native.constData(), &target) == 0)
            info = target;
        else
            info.st_mode = S_IFLNK | S_IWUSR; // dangling: nothing but the link and its name
    }
    const QStringView name = QStringView(trimmed).mid(trimmed.lastIndexOf(u'/') + 1);
    if (name.startsWith(u'.'))
        value |= attribute::kHidden;
    if ((info.st_mode & S_IWUSR) == 0)
        value |= attribute::kReadOnly;
    if (S_ISDIR(info.st_mode))
        value |= attribute::kFolder;
    if (S_ISREG(info.st_mode))
        value |= attribute::kArchive;
    // "file/" names no file (the system answers "not a folder").
    return PathFacts{value, S_ISREG(info.st_mode) && trimmed.size() == path.size()};
}

std::optional<int> AttributeValue(const QString& path, int* error)
{
    const std::optional<PathFacts> facts = ReadPathFacts(path, error);
    return facts ? std::optional<int>(facts->attributes) : std::nullopt;
}

} // namespace brackenhue
