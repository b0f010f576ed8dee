#include "cli/Inputs.h"

#include "cli/Quoting.h"
#include "engine/ConversionScheduler.h"
#include "engine/PathNames.h"
#include "filelist/FolderScan.h"
#include "shared/FileChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace brackenhue::cli {
namespace {

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// One input before its output is known: where it came from decides its place below the
// output folder with --keep-tree.
struct Found {
    QString input;
    QString subfolder; // below the output folder, without "/" at either end; empty for none
};

// The folder part of a relative PATH, kept with --keep-tree; none for a path that climbs out
// of the current folder or is absolute.
QString SubfolderOfGivenFile(const QString& text)
{
    if (QDir::isAbsolutePath(text))
        return QString();
    const QString folder = QFileInfo(QDir::cleanPath(text)).path();
    if (folder == QStringLiteral(".") || folder == QStringLiteral("..") ||
        folder.startsWith(QStringLiteral("../")))
        return QString();
    return folder;
}

// The name under which a path reaches a file, the same however its folder is spelled: the
// folder with its links resolved when it exists, and the file's name.
class PathKeys {
public:
    QString key(const QString& path)
    {
        const QFileInfo info(path);
        const QString folder = info.absolutePath();
        auto found = folders_.constFind(folder);
        if (found == folders_.cend()) {
            const QString canonical = QFileInfo(folder).canonicalFilePath();
            found =
                folders_.insert(folder, canonical.isEmpty() ? QDir::cleanPath(folder) : canonical);
        }
        const QString& base = found.value();
        return base.endsWith(u'/') ? base + info.fileName() : base + u'/' + info.fileName();
    }

private:
    QHash<QString, QString> folders_;
};

// Creates one folder and those above it that are missing; answers why it could not.
std::optional<QString> MakeFolders(const QByteArray& folder)
{
    struct stat info { };
    if (::stat(folder.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return std::nullopt;
        return QStringLiteral("The output folder \"%1\" cannot be made: %2")
            .arg(Shown(QFile::decodeName(folder)), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    }
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash > 0) {
        if (auto problem = MakeFolders(folder.left(slash)))
            return problem;
    }
    // Another run sharing the output folder may make it at the same moment.
    if (::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST)
        return QStringLiteral("The output folder \"%1\" cannot be made: %2")
            .arg(Shown(QFile::decodeName(folder)), QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

} // namespace

InputPlan PlanInputs(const Options& options, const QList<GivenPath>& paths)
{
    InputPlan plan;
    const bool currentFolderUsable = CurrentFolderSurvivesDecoding();
    std::vector<Found> found;
    for (const GivenPath& given : paths) {
        if (!given.usable()) {
            plan.refused.push_back(
                {given.bytes, QStringLiteral("The name is not valid UTF-8, and this program can "
                                             "only pass on names that are; rename the file.")});
            continue;
        }
        if (!currentFolderUsable && QDir::isRelativePath(given.text)) {
            plan.refused.push_back(
                {given.bytes, QStringLiteral("The current folder's name is not valid UTF-8; give "
                                             "the path in full.")});
            continue;
        }
        const QString absolute = QFileInfo(given.text).absoluteFilePath();
        if (!FolderExists(absolute)) {
            found.push_back(
                {absolute, options.keepTree ? SubfolderOfGivenFile(given.text) : QString()});
            continue;
        }
        const QString folder = QDir::cleanPath(absolute);
        std::vector<SkippedEntry> skipped;
        const ScanResult tree =
            ScanFolderTree(folder, PatternForExtension(options.extension), nullptr, &skipped);
        for (SkippedEntry& each : skipped)
            plan.skipped.push_back({std::move(each.path), each.reason});
        for (const WalkFailure& failure : std::as_const(tree.failures))
            plan.warnings << failure.description;
        const QDir top(folder);
        for (const QString& entry : std::as_const(tree.entries)) {
            QString subfolder;
            if (options.keepTree) {
                subfolder = top.relativeFilePath(QFileInfo(entry).path());
                if (subfolder == QStringLiteral("."))
                    subfolder.clear();
            }
            found.push_back({entry, subfolder});
        }
    }

    // A PATH given twice, or a file reached twice through the folders given, is converted once.
    PathKeys keys;
    QHash<QString, bool> inputsTaken;
    QList<QueuedFile> queued;
    for (const Found& each : found) {
        const QString inputKey = keys.key(each.input);
        if (inputsTaken.contains(inputKey)) {
            plan.skipped.push_back({QFile::encodeName(each.input),
                                    QStringLiteral("It is already in this run; a file is "
                                                   "converted once.")});
            continue;
        }
        inputsTaken.insert(inputKey, true);
        const QString folder = each.subfolder.isEmpty()
                                   ? options.outputFolderText
                                   : options.outputFolderText + each.subfolder + u'/';
        QueuedFile file;
        file.input = each.input;
        file.output = OutputPathFor(folder, each.input);
        queued << file;
    }

    // Which results would replace another input or take a name taken in the run: the engine's
    // own rules, judged here already so that a dry run foretells them.
    const RunPlan run = PlanRun(queued);
    for (qsizetype i = 0; i < queued.size(); ++i) {
        PlannedFile file;
        file.input = queued.at(i).input;
        file.output = queued.at(i).output;
        if (const QString& refusal = run.refusals[size_t(i)]; !refusal.isEmpty()) {
            file.failure = refusal;
            if (run.nameTaken[size_t(i)] && !options.keepTree)
                *file.failure += QStringLiteral(" Give --keep-tree to keep the results of "
                                                "different folders apart.");
        }
        plan.files << file;
    }
    return plan;
}

void CreateOutputFolders(QList<PlannedFile>& files)
{
    QHash<QString, std::optional<QString>> made;
    for (PlannedFile& file : files) {
        if (file.failure)
            continue;
        const QString folder = QFileInfo(file.output).absolutePath();
        auto found = made.constFind(folder);
        if (found == made.cend())
            found = made.insert(folder, MakeFolders(QFile::encodeName(folder)));
        if (found.value())
            file.failure = found.value();
    }
}

} // namespace brackenhue::cli
