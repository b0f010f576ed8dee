#include "filelist/FolderScan.h"

#include "filelist/FileAttributes.h"
#include "filelist/PathCleanup.h"
#include "shared/ErrorReport.h"
#include "shared/FileChecks.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace brackenhue {
namespace {

// The walk's numbered steps, in the order they stand; a report names its step as
// StepNumber(step). Only the attribute reads can fail in a way the user is told about: the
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

// "/" itself, also as the "//" that a scan of the root folder starts with.
bool IsRootFolder(const QString& folder)
{
    return !folder.isEmpty() &&
           std::all_of(folder.cbegin(), folder.cend(), [](QChar c) { return c == u'/'; });
}

bool IsHiddenSystemFolder(int value)
{
    return value == attribute::kHiddenSystemFolder || value == attribute::kHiddenSystemFolderLink;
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

// Keeps the walk's error reports for the caller instead of showing them.
class ReportCollector final : public ErrorReporter {
public:
    explicit ReportCollector(QStringList* texts)
        : texts_(texts)
    {
    }

    void showErrorReport(const QString& text) override
    {
        if (texts_)
            texts_->append(text);
    }

private:
    QStringList* texts_;
};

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
    FolderWalk(QStringList* reports, const std::atomic<bool>* cancel)
        : collector_(reports)
        , guard_(location::kGetSubDirectories2016, collector_)
        , cancel_(cancel)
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
            if (!FolderExists(folder) || folder.size() >= kFolderPathLimit)
                continue;
            const std::optional<int> value = readAttributes(folder, kReadFolderAttributes);
            if (value && IsHiddenSystemFolder(*value) && !IsRootFolder(folder))
                continue;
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
        const std::optional<int> value = readAttributes(folder, kReadSubfolderAttributes);
        return !(value && IsHiddenSystemFolder(*value)) || IsRootFolder(folder);
    }

private:
    using Identity = std::pair<dev_t, ino_t>;

    struct Candidate {
        QString name;
        Identity identity;
    };

    std::optional<int> readAttributes(const QString& folder, WalkStep step)
    {
        std::optional<int> value;
        guard_.run(StepNumber(step), [&] {
            int error = 0;
            value = AttributeValue(folder, &error);
            if (!value)
                throw StepFailure(
                    QStringLiteral("The attributes of the folder \"%1\" could not be read: %2")
                        .arg(QDir::toNativeSeparators(folder), qt_error_string(error)));
        });
        return value;
    }

    Listing listSubfolders(const QString& folder, QStringList& next)
    {
        const QByteArray native = QFile::encodeName(folder);
        DIR* dir = ::opendir(native.constData());
        if (!dir)
            return ListingFailure(errno);

        std::vector<Candidate> found;
        Listing outcome = Listing::Complete;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    outcome = ListingFailure(errno);
                break;
            }
            // Regular files and the like need no further look.
            if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            const QByteArray bytes(entry->d_name);
            if (bytes == "." || bytes == "..")
                continue;
            const QString name = QFile::decodeName(bytes);
            if (name.size() >= kFolderPathLimit || HasOddCharacters(name) ||
                !NamesAgain(name, entry->d_name))
                continue;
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

    ReportCollector collector_;
    StepGuard guard_;
    const std::atomic<bool>* cancel_;
    std::set<Identity> visited_;
};

// A file ListFilesInFolder keeps, with what the listing told about it. The listing reads the
// folder itself rather than through QDir, so that the type each entry comes with spares a look
// at every plain file.
struct FolderFile {
    QString name;
    bool plain = false; // a regular file, not a link: no look was needed
};

std::vector<FolderFile> ListFolderFiles(const QString& folder, const QRegularExpression& filter)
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
        if (!filter.match(name).hasMatch() || !NamesAgain(name, entry->d_name))
            continue;
        // IsExistingFile, answered by the listing for plain files; links and file systems
        // that do not tell the type need a look.
        const bool plain = entry->d_type == DT_REG;
        if (!plain) {
            struct stat info { };
            if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
                continue;
        }
        files.push_back({std::move(name), plain});
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    return files;
}

} // namespace

bool HasOddCharacters(const QString& name)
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

QStringList ListFilesInFolder(const QString& folder, const QString& pattern)
{
    QStringList names;
    for (FolderFile& file : ListFolderFiles(folder, NameFilterFor(pattern)))
        names.append(std::move(file.name));
    return names;
}

void GetSubDirectories2016(QStringList& folders, bool recurse, QStringList* reports,
                           const std::atomic<bool>* cancel)
{
    FolderWalk walk(reports, cancel);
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

std::optional<QString> FoundFileEntry(const QString& path)
{
    const std::optional<PathFacts> facts = ReadPathFacts(path);
    if (!facts || !facts->existingFile || facts->attributes == attribute::kHiddenArchive)
        return std::nullopt;
    return CollapseBackslashes(path);
}

ScanResult ScanFolderTree(const QString& folder, const QString& pattern,
                          const std::atomic<bool>* cancel)
{
    ScanResult result;
    if (folder.isEmpty())
        return result;
    QStringList folders{folder + u'/'};
    GetSubDirectories2016(folders, true, &result.reports, cancel);
    const QRegularExpression filter = NameFilterFor(pattern);
    for (const QString& each : folders) {
        if (Stopped(cancel))
            break;
        const QString path = each.chopped(1);
        for (const FolderFile& file : ListFolderFiles(path, filter)) {
            if (file.name.startsWith(u'~'))
                continue;
            const QString found = path + u'/' + file.name;
            // A plain file whose name does not make it hidden passes FoundFileEntry as the
            // listing found it: it exists, and without the hidden bit its value cannot be 34.
            if (file.plain && !file.name.startsWith(u'.'))
                result.entries.append(CollapseBackslashes(found));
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
        result.reports += tree.reports;
    }
    result.cancelled = Stopped(cancel);
    return result;
}

} // namespace brackenhue
