/*
 * Answers existence and identity questions with stat(), which follows links. Each check treats any
 * stat failure, including an empty path, as false.
 */
#include "shared/FileChecks.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brackenhue {
namespace {

bool StatPath(const QString& path, struct stat& info)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &info) == 0;
}

} // namespace

bool FileExists(const QString& path)
{
    struct stat info { };
    return StatPath(path, info);
}

bool FolderExists(const QString& path)
{
    struct stat info { };
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool IsExistingFile(const QString& path)
{
    struct stat info { };
    return StatPath(path, info) && S_ISREG(info.st_mode);
}

bool IsSameFile(const QString& a, const QString& b)
{
    struct stat first { };
    struct stat second { };
    // The same device and inode means one file, for example a hard link and its original, or a
    // path that goes through a linked folder.
    return StatPath(a, first) && StatPath(b, second) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace brackenhue
