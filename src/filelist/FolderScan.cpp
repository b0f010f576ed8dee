#include "filelist/FolderScan.h"

#include "filelist/PathCleanup.h"
#include "filelist/PathFacts.h"
#include "shared/ErrorReport.h"
#include "shared/FileChecks.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace brackenhue {
namespace {

// The walk's numbered steps, in the order they stand; a failure names its step as
// StepNumber(step). Only the looks at a folder can fail in a way the user is told about: the
// listing handles its own failures, and the other steps cannot fail.
enum WalkStep : int {
    kStartLevel,
    kCheckFolder,
    kReadFolderAttributes,
    kListSubfolders,
    kDescend,
    kCheckSubfolder,
    kReadSubfolderAttributes,
};

bool Stopped(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// A listing pattern as the expression that tests names: QDir's wildcard rules without
// character sets, so only "*" and "?" are special ("[" is made a set of its own), and "*.*"
// stands for every name, also those without a dot.
QRegularExpression NameFilterFor(const QString& pattern)
{
    QString wildcard = pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern;
    wildcard.replace(u'[', QStringLiteral("[[]"));
    return QRegularExpression::fromWildcard(wildcard, Qt::CaseInsensitive);
}

// Whether a name read from a folder leads back to the same entry: a name that is not valid in
// the file system's encoding (UTF-8) comes back from a QString as other bytes.
bool NamesAgain(const QString& name, const char* bytes)
{
    const bool ascii = std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c < u'\x80'; });
    return ascii || QFile::encodeName(name) == QByteArrayView(bytes);
}

// Notes what the walk could not take, when the caller asked for it.
class SkipList {
public:
    explicit SkipList(std::vector<SkippedEntry>* entries)
        : entries_(entries)
    {
    }

    bool wanted() const { return entries_ != nullptr; }

    void add(QByteArray path, const QString& reason) const
    {
        if (entries_)
            entries_->push_back({std::move(path), reason});
    }

    // A folder text of the walk without its closing "/".
    static QByteArray folderBytes(const QString& folder)
    {
        QByteArray bytes = QFile::encodeName(folder);
        if (bytes.size() > 1 && bytes.endsWith('/'))
            bytes.chop(1);
        return bytes;
    }

    static QByteArray entryBytes(const QString& folder, const char* name)
    {
        QByteArray bytes = QFile::encodeName(folder);
        if (!bytes.endsWith('/'))
            bytes += '/';
        return bytes + name;
    }

private:
    std::vector<SkippedEntry>* entries_;
};

QString NotUtf8Reason()
{
    return QStringLiteral("Its name is not valid UTF-8, so it cannot be passed on unchanged.");
}

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

enum class Listing {
    Complete,
    Removed, // the folder may not be read or is gone: it leaves the list
    Ended,   // another failure: what was found so far counts, the folder stays
};

Listing ListingFailure(int error)
{
    return error == EACCES || error == ENOENT ? Listing::Removed : Listing::Ended;
}

class FolderWalk {
public:
    FolderWalk(QList<WalkFailure>* failures, const std::atomic<bool>* cancel, SkipList skips)
        : failures_(failures)
        , cancel_(cancel)
        , skips_(skips)
    {
    }

    bool stopped() const { return Stopped(cancel_); }

    // A folder the walk starts from counts as met, so that a link back to it is not followed.
    void markStart(const QString& folder)
    {
        struct stat info { };
        if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            visited_.insert({info.st_dev, info.st_ino});
    }

    // The subfolders of one level's folders, in the order of their parents. Folders that
    // cannot be listed for want of permission, or that are gone, leave the level.
    QStringList listLevel(QStringList& level)
    {
        QStringList next;
        const QStringList folders = level;
        for (const QString& folder : folders) {
            if (stopped())
                break;
            if (!FolderExists(folder))
                continue;
            if (folder.size() >= kFolderPathLimit) {
                tellSubfoldersLeftOut(folder);
                continue;
            }
            // A folder that is hidden and a system folder would not be listed, but Linux has no
            // system flag; the look is made all the same, so that a folder that cannot be
            // looked at is told about.
            lookAt(folder, kReadFolderAttributes);
            if (listSubfolders(folder, next) == Listing::Removed)
                level.removeOne(folder);
        }
        return next;
    }

    // Whether a folder found below the start is kept once the levels below it are done.
    bool keep(const QString& folder)
    {
        if (!FolderExists(folder))
            return false;
        // As in listLevel: no folder here is hidden and a system folder.
        lookAt(folder, kReadSubfolderAttributes);
        return true;
    }

private:
    using Identity = std::pair<dev_t, ino_t>;

    struct Candidate {
        QString name;
        Identity identity;
    };

    // The files of a folder whose path is that long are taken, but the walk goes no deeper.
    void tellSubfoldersLeftOut(const QString& folder)
    {
        if (!skips_.wanted())
            return;
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            return;
        std::vector<QByteArray> names;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArrayView name(entry->d_name);
            struct stat info { };
            if (name != "." && name != ".." &&
                ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode))
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const QByteArray& name : names)
            skips_.add(SkipList::entryBytes(folder, name.constData()),
                       QStringLiteral("The folder walk goes no deeper than paths of %1 characters.")
                           .arg(kFolderPathLimit));
    }

    void lookAt(const QString& folder, WalkStep step)
    {
        int error = 0;
        if (!ReadPathFacts(folder, &error) && failures_)
            failures_->append(
                {QStringLiteral("The attributes of the folder \"%1\" could not be read: %2")
                     .arg(QDir::toNativeSeparators(folder), qt_error_string(error)),
                 StepNumber(step)});
    }

    Listing listSubfolders(const QString& folder, QStringList& next)
    {
        const QByteArray native = QFile::encodeName(folder);
        DIR* dir = ::opendir(native.constData());
        if (!dir) {
            const int error = errno;
            skips_.add(
                SkipList::folderBytes(folder),
                QStringLiteral("The folder cannot be read: %1.").arg(SystemErrorText(error)));
            return ListingFailure(error);
        }

        std::vector<Candidate> found;
        Listing outcome = Listing::Complete;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) {
                    const int error = errno;
                    skips_.add(SkipList::folderBytes(folder),
                               QStringLiteral("The folder could not be read to its end: %1.")
                                   .arg(SystemErrorText(error)));
                    outcome = ListingFailure(error);
                }
                break;
            }
            // Regular files and the like need no further look.
            if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            const QByteArray bytes(entry->d_name);
            if (bytes == "." || bytes == "..")
                continue;
            const QString name = QFile::decodeName(bytes);
            const bool tooLong = name.size() >= kFolderPathLimit;
            const bool odd = HasControlOrUnencodableCharacters(name);
            const bool namesAgain = NamesAgain(name, entry->d_name);
            if (tooLong || odd || !namesAgain) {
                // Only folders are worth telling about; the file listing sees to the rest.
                struct stat info { };
                if (skips_.wanted() && ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 &&
                    S_ISDIR(info.st_mode)) {
                    const QString reason =
                        !namesAgain ? NotUtf8Reason()
                        : odd       ? QStringLiteral("The folder walk does not enter folders "
                                                           "whose name holds a control character.")
                                    : QStringLiteral("The folder walk does not enter folders "
                                                           "whose name reaches %1 characters.")
                                    .arg(kFolderPathLimit);
                    skips_.add(SkipList::entryBytes(folder, entry->d_name), reason);
                }
                continue;
            }
            struct stat info { };
            if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) != 0 || !S_ISDIR(info.st_mode))
                continue;
            found.push_back({name, {info.st_dev, info.st_ino}});
        }
        ::closedir(dir);

        std::sort(found.begin(), found.end(),
                  [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
        for (const Candidate& sub : found) {
            if (visited_.insert(sub.identity).second)
                next.append(folder + sub.name + u'/');
        }
        return outcome;
    }

    QList<WalkFailure>* failures_;
    const std::atomic<bool>* cancel_;
    SkipList skips_;
    std::set<Identity> visited_;
};

// A file ListMatchingFiles keeps, with what the listing told about it. The listing reads the
// folder itself rather than through QDir, so that the type each entry comes with spares a look
// at every plain file.
struct FolderFile {
    QString name;
    bool plain = false; // a regular file, not a link: no look was needed
};

std::vector<FolderFile> ListFolderFiles(const QString& folder, const QRegularExpression& filter,
                                        SkipList skips = SkipList(nullptr))
{
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    DIR* dir = ::opendir(QFile::encodeName(base).constData());
    if (!dir)
        return {};
    std::vector<FolderFile> files;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_DIR)
            continue;
        QString name = QFile::decodeName(entry->d_name);
        if (!filter.match(name).hasMatch())
            continue;
        if (!NamesAgain(name, entry->d_name)) {
            skips.add(SkipList::entryBytes(base, entry->d_name), NotUtf8Reason());
            continue;
        }
        // IsExistingFile, answered by the listing for plain files; links and file systems
        // that do not tell the type need a look.
        const bool plain = entry->d_type == DT_REG;
        if (!plain) {
            struct stat info { };
            if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) != 0) {
                skips.add(SkipList::entryBytes(base, entry->d_name),
                          QStringLiteral("It cannot be read: %1.").arg(SystemErrorText(errno)));
                continue;
            }
            if (!S_ISREG(info.st_mode)) {
                if (!S_ISDIR(info.st_mode))
                    skips.add(SkipList::entryBytes(base, entry->d_name),
                              QStringLiteral("It is not a regular file."));
                continue;
            }
        }
        files.push_back({std::move(name), plain});
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    return files;
}

} // namespace

bool HasControlOrUnencodableCharacters(const QString& name)
{
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        if (code < 32 || (code >= 127 && code <= 159))
            return true;
    }
    return QFile::decodeName(QFile::encodeName(name)) != name;
}

QString PatternForExtension(const QString& extension)
{
    return QStringLiteral("*.") + extension;
}

QStringList ListMatchingFiles(const QString& folder, const QString& pattern)
{
    QStringList names;
    for (FolderFile& file : ListFolderFiles(folder, NameFilterFor(pattern)))
        names.append(std::move(file.name));
    return names;
}

namespace {

void WalkFolders(QStringList& folders, bool recurse, QList<WalkFailure>* failures,
                 const std::atomic<bool>* cancel, SkipList skips)
{
    FolderWalk walk(failures, cancel, skips);
    for (const QString& folder : folders)
        walk.markStart(folder);

    // One list per level, the given folders first. Listing a level takes out of it the folders
    // that cannot be listed, so each level is final once the next one has been made.
    std::vector<QStringList> levels{folders};
    while (!walk.stopped()) {
        QStringList next = walk.listLevel(levels.back());
        if (next.isEmpty())
            break;
        levels.push_back(std::move(next));
        if (!recurse)
            break;
    }

    QStringList result = std::move(levels.front());
    for (std::size_t depth = 1; depth < levels.size() && !walk.stopped(); ++depth) {
        for (const QString& folder : levels[depth]) {
            if (walk.keep(folder))
                result.append(folder);
        }
    }
    folders = std::move(result);
}

} // namespace

void WalkFolderTree(QStringList& folders, bool recurse, QList<WalkFailure>* failures,
                    const std::atomic<bool>* cancel)
{
    WalkFolders(folders, recurse, failures, cancel, SkipList(nullptr));
}

std::optional<QString> FoundFileEntry(const QString& path)
{
    const std::optional<PathFacts> facts = ReadPathFacts(path);
    if (!facts || !facts->existingFile || IsPlainHiddenFile(*facts))
        return std::nullopt;
    return CollapseSeparators(path);
}

ScanResult ScanFolderTree(const QString& folder, const QString& pattern,
                          const std::atomic<bool>* cancel, std::vector<SkippedEntry>* skipped)
{
    ScanResult result;
    if (folder.isEmpty())
        return result;
    const SkipList skips(skipped);
    QStringList folders{folder + u'/'};
    WalkFolders(folders, true, &result.failures, cancel, skips);
    const QRegularExpression filter = NameFilterFor(pattern);
    for (const QString& each : folders) {
        if (Stopped(cancel))
            break;
        const QString path = each.chopped(1);
        for (const FolderFile& file : ListFolderFiles(path, filter, skips)) {
            if (file.name.startsWith(u'~'))
                continue;
            const QString found = path + u'/' + file.name;
            // A plain file whose name does not make it hidden passes FoundFileEntry as the
            // listing found it: it exists, and it is no hidden file.
            if (file.plain && !file.name.startsWith(u'.'))
                result.entries.append(CollapseSeparators(found));
            else if (std::optional<QString> entry = FoundFileEntry(found))
                result.entries.append(std::move(*entry));
        }
    }
    result.cancelled = Stopped(cancel);
    return result;
}

ScanResult DropEntries(const QStringList& droppedPaths, const std::atomic<bool>* cancel)
{
    ScanResult result;
    for (const QString& path : droppedPaths) {
        if (Stopped(cancel))
            break;
        if (!FolderExists(path)) {
            result.entries.append(path);
            continue;
        }
        const ScanResult tree = ScanFolderTree(path, QStringLiteral("*.*"), cancel);
        result.entries += tree.entries;
        result.failures += tree.failures;
    }
    result.cancelled = Stopped(cancel);
    return result;
}

} // namespace brackenhue
