#include "engine/SafeReplace.h"

#include "engine/PathNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brackenhue {
namespace {

constexpr char kScratchMarker[] = ".brackenhue-";
constexpr int kScratchRandomLength = 12;
constexpr char kScratchSuffix[] = ".mp3";

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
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

// The live scratch files: each with the descriptor that holds its lock. Commits, discards and
// the removal of them all take the mutex, so a file is never renamed after it was removed.
struct LiveScratch {
    QByteArray path;
    int lock = -1;
};

std::mutex& LiveMutex()
{
    static auto* const mutex = new std::mutex; // never destroyed: used until the very end
    return *mutex;
}

std::vector<LiveScratch>& LiveFiles()
{
    static auto* const files = new std::vector<LiveScratch>;
    return *files;
}

std::vector<LiveScratch>::iterator FindLive(const QByteArray& path)
{
    auto& files = LiveFiles();
    return std::find_if(files.begin(), files.end(),
                        [&path](const LiveScratch& live) { return live.path == path; });
}

// Forgets a live file, releasing its lock. Called with the mutex held.
void Forget(std::vector<LiveScratch>::iterator live)
{
    ::close(live->lock);
    LiveFiles().erase(live);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a name is one this program gives its scratch files.
bool IsScratchName(const QByteArray& name)
{
    const qsizetype marker = name.lastIndexOf(kScratchMarker);
    const qsizetype randomStart = marker + qsizetype(sizeof kScratchMarker) - 1;
    if (!name.startsWith('.') || marker < 1 || !name.endsWith(kScratchSuffix) ||
        name.size() != randomStart + kScratchRandomLength + qsizetype(sizeof kScratchSuffix) - 1)
        return false;
    for (qsizetype i = randomStart; i < randomStart + kScratchRandomLength; ++i) {
        const char c = name.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes the scratch files in a folder whose lock is free: their process has ended without
// committing or removing them. A file is removed only while this process holds its lock and
// only if its name still names the file that was locked. Each folder is swept once.
void SweepDeadScratchFiles(const QByteArray& folder)
{
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    struct stat folderInfo { };
    {
        static auto* const swept = new std::set<std::pair<dev_t, ino_t>>;
        static auto* const sweptMutex = new std::mutex;
        const std::lock_guard<std::mutex> guard(*sweptMutex);
        if (::fstat(folderFd, &folderInfo) != 0 ||
            !swept->insert({folderInfo.st_dev, folderInfo.st_ino}).second) {
            ::close(folderFd);
            return;
        }
    }
    DIR* listing = ::fdopendir(::dup(folderFd));
    if (!listing) {
        ::close(folderFd);
        return;
    }
    std::vector<QByteArray> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (IsScratchName(name))
            candidates.push_back(name);
    }
    ::closedir(listing);
    for (const QByteArray& name : candidates) {
        const int fd = ::openat(folderFd, name.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened { };
        struct stat named { };
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(opened, named))
            ::unlinkat(folderFd, name.constData(), 0);
        ::close(fd);
    }
    ::close(folderFd);
}

// Letters and digits of the final name, so the scratch name is short and plain whatever the
// final name holds.
QString PlainBase(const QString& finalName)
{
    QString base;
    for (const QChar c : StripExtension(finalName)) {
        if (base.size() == 40)
            break;
        if (c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'-' || c == u'_'))
            base += c;
    }
    return base;
}

QByteArray RandomLetters()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray letters;
    for (int i = 0; i < kScratchRandomLength; ++i)
        letters += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)];
    return letters;
}

void SyncFolder(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The rename has happened; a file system that cannot sync folders keeps it all the same.
    ::fsync(fd);
    ::close(fd);
}

// Gives the scratch file its owner and mode: see CommitOptions.
void SetOwnerAndMode(int fd, const CommitOptions& options)
{
    struct stat input { };
    const bool haveInput = !options.input.isEmpty() &&
                           ::stat(QFile::encodeName(options.input).constData(), &input) == 0;
    mode_t mode = NewFileMode();
    if (haveInput && options.replacesInput) {
        mode = input.st_mode & 07777;
        // Changing the owner first: a change of owner clears the setuid and setgid bits, which
        // the mode below then gives back when the owner and group are the input's.
        if (::fchown(fd, input.st_uid, input.st_gid) != 0)
            ::fchown(fd, uid_t(-1), input.st_gid);
        struct stat result { };
        if (::fstat(fd, &result) != 0 || result.st_uid != input.st_uid ||
            result.st_gid != input.st_gid)
            mode &= 0777;
    } else if (haveInput) {
        mode &= input.st_mode & 0777;
    }
    // A file system that keeps no modes leaves the scratch file's own, 0600: never more.
    ::fchmod(fd, mode);
}

} // namespace

Scratch CreateScratchBeside(const QString& finalPath)
{
    const QFileInfo target(finalPath);
    const QString folder = target.absolutePath();
    const QByteArray nativeFolder = QFile::encodeName(folder);
    SweepDeadScratchFiles(nativeFolder);
    // Near the system's limit on path lengths the name gives up its part of the final name.
    const qsizetype fixedLength = nativeFolder.size() + 2 + qsizetype(sizeof kScratchMarker) - 1 +
                                  kScratchRandomLength + qsizetype(sizeof kScratchSuffix) - 1;
    const QByteArray base = QFile::encodeName(PlainBase(target.fileName()))
                                .left(std::max<qsizetype>(0, PATH_MAX - 1 - fixedLength));
    const QByteArray prefix = nativeFolder + "/." + base + kScratchMarker;
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = prefix + RandomLetters() + kScratchSuffix;
        const int fd = ::open(path.constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        // Another process sweeping the folder may have taken the lock of the new file first
        // and removed it: then the name no longer names it, and another name is tried.
        struct stat opened { };
        struct stat named { };
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            ::lstat(path.constData(), &named) == 0 && SameFile(opened, named)) {
            const std::lock_guard<std::mutex> guard(LiveMutex());
            LiveFiles().push_back({path, fd});
            return {QFile::decodeName(path), QString()};
        }
        error = EEXIST;
        ::close(fd);
    }
    return {QString(), QStringLiteral("Cannot create a file in the output folder \"%1\": %2")
                           .arg(Shown(folder), SystemError(error))};
}

std::optional<QString> CommitScratch(const QString& scratchPath, const QString& finalPath,
                                     const CommitOptions& options)
{
    const QByteArray scratch = QFile::encodeName(scratchPath);
    const QByteArray target = QFile::encodeName(finalPath);
    if (StopRequested(options.stop)) {
        const auto kept = DiscardScratch(scratchPath);
        return kept ? StoppedReason() + u' ' + *kept : StoppedReason();
    }

    // The lock's own descriptor when the file is live; one of its own otherwise.
    bool live = false;
    int fd = -1;
    {
        const std::lock_guard<std::mutex> guard(LiveMutex());
        const auto found = FindLive(scratch);
        if (found != LiveFiles().end()) {
            live = true;
            fd = ::fcntl(found->lock, F_DUPFD_CLOEXEC, 0);
        }
    }
    if (!live)
        fd = ::open(scratch.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("The converted file \"%1\" has gone: %2")
            .arg(Shown(scratchPath), SystemError(errno));
    SetOwnerAndMode(fd, options);
    // Without this a crash right after the rename could leave an empty file under the name.
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    struct stat written { };
    const bool known = ::fstat(fd, &written) == 0;
    ::close(fd);
    if (!synced)
        return QStringLiteral("The converted file \"%1\" could not be written to the disk: %2")
            .arg(Shown(scratchPath), SystemError(syncError));

    {
        const std::lock_guard<std::mutex> guard(LiveMutex());
        const auto found = FindLive(scratch);
        if (live && found == LiveFiles().end())
            return QStringLiteral("The converted file \"%1\" was removed before it took its "
                                  "name.")
                .arg(Shown(scratchPath));
        if (StopRequested(options.stop)) {
            const int removed = ::unlink(scratch.constData()) == 0 ? 0 : errno;
            if (found != LiveFiles().end())
                Forget(found);
            if (removed != 0 && removed != ENOENT)
                return StoppedReason() +
                       QStringLiteral(" The unfinished file \"%1\" could not be removed: %2")
                           .arg(Shown(scratchPath), SystemError(removed));
            return StoppedReason();
        }
        // The name must still name the file that was checked and flushed.
        struct stat named { };
        if (!known || ::lstat(scratch.constData(), &named) != 0 || !SameFile(written, named))
            return QStringLiteral("The converted file \"%1\" was replaced by another file "
                                  "before it took its name.")
                .arg(Shown(scratchPath));
        if (std::rename(scratch.constData(), target.constData()) != 0)
            return QStringLiteral("The converted file could not take the name \"%1\": %2")
                .arg(Shown(finalPath), SystemError(errno));
        if (found != LiveFiles().end())
            Forget(found);
    }
    // A result reported converted stays under its name after a power loss.
    SyncFolder(QFile::encodeName(QFileInfo(finalPath).absolutePath()));
    return std::nullopt;
}

std::optional<QString> DiscardScratch(const QString& scratchPath)
{
    if (scratchPath.isEmpty())
        return std::nullopt;
    const QByteArray scratch = QFile::encodeName(scratchPath);
    const std::lock_guard<std::mutex> guard(LiveMutex());
    const int removed = ::unlink(scratch.constData()) == 0 ? 0 : errno;
    const auto found = FindLive(scratch);
    // Its lock goes even when it stays: a later run may then remove it.
    if (found != LiveFiles().end())
        Forget(found);
    if (removed == 0 || removed == ENOENT)
        return std::nullopt;
    return QStringLiteral("The unfinished file \"%1\" could not be removed: %2")
        .arg(Shown(scratchPath), SystemError(removed));
}

void RemoveLiveScratchFiles()
{
    const std::lock_guard<std::mutex> guard(LiveMutex());
    for (const LiveScratch& live : LiveFiles()) {
        ::unlink(live.path.constData());
        ::close(live.lock);
    }
    LiveFiles().clear();
}

std::optional<QString> WriteShortfallCause(const QString& path, qint64 neededBytes)
{
    if (neededBytes <= 0)
        return std::nullopt;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SystemError(errno);
    const int error = ::posix_fallocate(fd, 0, off_t(neededBytes));
    ::close(fd);
    // A file system that cannot reserve space says nothing about the cause.
    if (error == 0 || error == EOPNOTSUPP || error == EINVAL)
        return std::nullopt;
    return SystemError(error);
}

void IgnoreFileSizeLimitSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace brackenhue
