#include "engine/SafeReplace.h"

#include "engine/PathNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brackenhue {
namespace {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The mode a new file of the user's gets. umask() can only be read by setting it, which would
// race with files created on other threads meanwhile; the kernel also reports it here.
mode_t NewFileMode()
{
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            bool ok = false;
            const mode_t value = mode_t(line.mid(6).trimmed().toUInt(&ok, 8));
            if (line.startsWith("Umask:") && ok) {
                mask = value;
                break;
            }
        }
    }
    return 0666 & ~mask;
}

} // namespace

Scratch CreateScratchBeside(const QString& finalPath)
{
    const QFileInfo target(finalPath);
    const QString folder = target.absolutePath();
    // Short enough that any name fits the file system's limit, whatever its characters.
    const QString base = StripExtension(target.fileName()).left(40);
    QTemporaryFile file(folder + QStringLiteral("/.") + base +
                        QStringLiteral(".brackenhue-XXXXXX.mp3"));
    file.setAutoRemove(false);
    if (!file.open())
        return {QString(), QStringLiteral("Cannot create a file in the output folder \"%1\": %2")
                               .arg(QDir::toNativeSeparators(folder), file.errorString())};
    return {file.fileName(), QString()};
}

std::optional<QString> CommitScratch(const QString& scratchPath, const QString& finalPath,
                                     const QString& permissionsFrom)
{
    const QByteArray scratch = QFile::encodeName(scratchPath);
    mode_t mode = NewFileMode();
    struct stat original { };
    if (!permissionsFrom.isEmpty() &&
        ::stat(QFile::encodeName(permissionsFrom).constData(), &original) == 0)
        mode = original.st_mode & 07777;

    const int fd = ::open(scratch.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("The converted file has gone: %1").arg(SystemError(errno));
    ::fchmod(fd, mode);
    // Without this a crash right after the rename could leave an empty file under the name.
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced)
        return QStringLiteral("The converted file could not be written to the disk: %1")
            .arg(SystemError(syncError));

    if (std::rename(scratch.constData(), QFile::encodeName(finalPath).constData()) != 0)
        return QStringLiteral("The converted file could not take the name \"%1\": %2")
            .arg(QDir::toNativeSeparators(finalPath), SystemError(errno));
    return std::nullopt;
}

void RemoveLiveScratchFiles()
{
}

} // namespace brackenhue
