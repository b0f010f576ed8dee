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
    return StatPath(a, first) && StatPath(b, second) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::optional<QByteArray> ReadRegularFile(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status { };
    std::optional<QByteArray> bytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.emplace(qsizetype(status.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes->size()) {
            const ssize_t got = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
            if (got <= 0)
                break;
            done += got;
        }
        bytes->truncate(done);
    }
    ::close(fd);
    return bytes;
}

} // namespace brackenhue
