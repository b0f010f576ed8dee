/*
 * Finds SoX and FFmpeg and checks that the SoX found can handle MP3, turning each shortfall into a
 * message that names what to install. FindTool applies a fixed order for one tool: the override
 * variable decides alone when it is set, then a tools folder beside the program, then PATH.
 * FindTools calls it for both tools and runs "sox -h" only when SoX was found, so its callback
 * always comes asynchronously. ToolsAhead starts FindTools when it is constructed and keeps the
 * answer until one asker collects it.
 */
#include "engine/Tools.h"

#include "engine/ProcessRunner.h"
#include "shared/ErrorReport.h"
#include "shared/FileChecks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <chrono>
#include <utility>

namespace brackenhue {
namespace {

bool IsExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return IsExistingFile(path) && info.isExecutable();
}

// Empty when no override is set, so the message reads "SoX was not found. Please…"; otherwise the
// note names the variable and its value.
QString OverrideNote(const QString& overrideValue, const char* variable)
{
    if (overrideValue.isEmpty())
        return QString();
    return QStringLiteral(" (%1 is set to \"%2\", which is not an executable program)")
        .arg(QString::fromLatin1(variable), overrideValue);
}

} // namespace

QString FindTool(const QString& name, const char* overrideVariable,
                 const QProcessEnvironment& environment, const QString& programFolder)
{
    // A set override is final: if it names nothing executable, the result is empty and the tools
    // folder and PATH are never tried. A relative value is resolved against the current folder.
    const QString override = environment.value(QString::fromLatin1(overrideVariable));
    if (!override.isEmpty()) {
        const QString absolute = QFileInfo(override).absoluteFilePath();
        return IsExecutableFile(absolute) ? absolute : QString();
    }
    if (!programFolder.isEmpty()) {
        const QString bundled = programFolder + QStringLiteral("/tools/") + name;
        if (IsExecutableFile(bundled))
            return bundled;
    }
    // The guard matters because QStandardPaths::findExecutable searches the system PATH when given
    // an empty list, which would ignore the environment passed in.
    const QStringList searchPath =
        environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    if (searchPath.isEmpty())
        return QString();
    return QStandardPaths::findExecutable(name, searchPath);
}

bool SoxListsMp3(const QString& helpText)
{
    // With MultilineOption, ^ and $ match at each line, so only the rest of that one line is
    // captured. For example, "AUDIO FILE FORMATS: wav mp3 flac" gives true, but a word such as
    // "mp3x" does not count.
    static const QRegularExpression formatsLine(QStringLiteral("^AUDIO FILE FORMATS:(.*)$"),
                                                QRegularExpression::MultilineOption);
    const auto match = formatsLine.match(helpText);
    return match.hasMatch() &&
           match.captured(1).split(u' ', Qt::SkipEmptyParts).contains(QStringLiteral("mp3"));
}

QString MissingSoxMessage(const QString& overrideValue)
{
    return QStringLiteral("SoX was not found%1. Please install the Debian packages \"sox\" and "
                          "\"libsox-fmt-mp3\" (sudo apt-get install sox libsox-fmt-mp3).")
        .arg(OverrideNote(overrideValue, kSoxOverrideVariable));
}

QString MissingFfmpegMessage(const QString& overrideValue)
{
    return QStringLiteral("FFmpeg was not found%1. Please install the Debian package \"ffmpeg\" "
                          "(sudo apt-get install ffmpeg).")
        .arg(OverrideNote(overrideValue, kFfmpegOverrideVariable));
}

QString SoxWithoutMp3Message(const QString& soxPath)
{
    return QStringLiteral("The SoX at \"%1\" cannot read and write MP3 files. Please install the "
                          "Debian packages \"sox\" and \"libsox-fmt-mp3\" "
                          "(sudo apt-get install sox libsox-fmt-mp3).")
        .arg(QDir::toNativeSeparators(soxPath));
}

void FindTools(QObject* context, std::function<void(const ToolPaths&)> done)
{
    FindTools(QProcessEnvironment::systemEnvironment(), QCoreApplication::applicationDirPath(),
              context, std::move(done));
}

void FindTools(const QProcessEnvironment& environment, const QString& programFolder,
               QObject* context, std::function<void(const ToolPaths&)> done)
{
    ToolPaths tools;
    tools.sox = FindTool(QStringLiteral("sox"), kSoxOverrideVariable, environment, programFolder);
    tools.ffmpeg =
        FindTool(QStringLiteral("ffmpeg"), kFfmpegOverrideVariable, environment, programFolder);
    QStringList problems;
    // Each message reads the raw override value again, so it can quote what the user set.
    if (tools.sox.isEmpty())
        problems << MissingSoxMessage(environment.value(QLatin1String(kSoxOverrideVariable)));
    if (tools.ffmpeg.isEmpty())
        problems << MissingFfmpegMessage(environment.value(QLatin1String(kFfmpegOverrideVariable)));
    // Without SoX there is nothing to run. Any FFmpeg message is joined to SoX's with newlines.
    if (tools.sox.isEmpty()) {
        tools.problem = problems.join(u'\n');
        // Answer on the next turn of the event loop, as when SoX is asked below.
        QMetaObject::invokeMethod(
            context, [done = std::move(done), tools] { done(tools); }, Qt::QueuedConnection);
        return;
    }
    // "sox -h" only prints; a SoX that hangs on it is as good as missing.
    constexpr std::chrono::seconds kHelpTimeLimit{30};
    // Output without the formats line, such as from a run that failed, counts as SoX lacking MP3.
    // That message is put before any FFmpeg message.
    ToolRun::Start({tools.sox, {QStringLiteral("-h")}}, context, kHelpTimeLimit,
                   [done = std::move(done), tools, problems](const ToolResult& result) mutable {
                       QStringList found = problems;
                       if (!SoxListsMp3(QString::fromLocal8Bit(result.standardOutput)))
                           found.prepend(SoxWithoutMp3Message(tools.sox));
                       tools.problem = found.join(u'\n');
                       done(tools);
                   });
}

ToolsAhead::ToolsAhead(QObject* parent)
    : QObject(parent)
{
    // found_ is always stored. A waiting asker is taken out of done_ before it is called, so it
    // runs only once.
    FindTools(this, [this](const ToolPaths& tools) {
        found_ = tools;
        if (done_)
            std::exchange(done_, nullptr)(tools);
    });
}

std::optional<ToolPaths> ToolsAhead::answered()
{
    // Until found_ is set, the SoX check may already have ended without being noticed; collecting
    // it now lets its callback fill found_ before found_ is returned.
    if (!found_) {
        // The check of SoX is this object's only child until it has answered.
        if (auto* check = findChild<ToolRun*>(QString(), Qt::FindDirectChildrenOnly))
            check->collectIfEnded();
    }
    return found_;
}

void ToolsAhead::answer(QObject* context, std::function<void(const ToolPaths&)> done)
{
    // Reparenting comes first, so deleting context also deletes this object and any answer still
    // queued on it. A second call replaces the earlier asker's done_.
    setParent(context);
    if (!answered()) {
        done_ = std::move(done);
        return;
    }
    QMetaObject::invokeMethod(
        this, [done = std::move(done), tools = *found_] { done(tools); }, Qt::QueuedConnection);
}

void DeleteFileQuietly(const QString& path)
{
    // An empty path, or one that names a folder, is left alone.
    if (path.isEmpty() || FolderExists(path))
        return;
    QFile file(path);
    if (file.remove())
        return;
    // Deleting needs write access to the folder, not to the file; give the file write access
    // anyway in case something in between insists on it, then try once more.
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    file.remove();
}

} // namespace brackenhue
