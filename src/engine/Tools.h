#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

namespace brackenhue {

// The two tools the engine drives, found on the system rather than carried inside the program:
// an explicit override first, then a tools/ folder beside the executable, then PATH.
struct ToolPaths {
    QString sox;
    QString ffmpeg;
    // Empty when both were found and SoX can read and write MP3; otherwise what to install.
    QString problem;

    bool ready() const { return problem.isEmpty(); }
};

inline constexpr char kSoxOverrideVariable[] = "BRACKENHUE_SOX";
inline constexpr char kFfmpegOverrideVariable[] = "BRACKENHUE_FFMPEG";

// Looks a tool up without running it. Empty when it is not there; an override that names no
// executable program counts as not there (it is never silently bypassed).
QString FindTool(const QString& name, const char* overrideVariable,
                 const QProcessEnvironment& environment, const QString& programFolder);

// Whether "sox -h" lists mp3 among its audio file formats.
bool SoxListsMp3(const QString& helpText);

// The messages for a tool that is missing or unfit, each naming what to install.
QString MissingSoxMessage(const QString& overrideValue);
QString MissingFfmpegMessage(const QString& overrideValue);
QString SoxWithoutMp3Message(const QString& soxPath);

// Resolves both tools and checks that SoX speaks MP3; hands the outcome to done. Nothing is
// written or deleted for the tools. Asynchronous, since checking SoX means running it.
void FindTools(QObject* context, std::function<void(const ToolPaths&)> done);
void FindTools(const QProcessEnvironment& environment, const QString& programFolder,
               QObject* context, std::function<void(const ToolPaths&)> done);

// A FindTools asked before it is needed, so that its answer is there (or nearly) when the
// first run starts: a program starts one while it builds its window. It answers one asker.
class ToolsAhead final : public QObject {
    Q_OBJECT
public:
    explicit ToolsAhead(QObject* parent = nullptr);

    // Hands the answer to done: on the next turn of the event loop when it is already there,
    // otherwise when it comes. This object becomes context's child, so deleting context
    // cancels the answer as it would cancel a FindTools.
    void answer(QObject* context, std::function<void(const ToolPaths&)> done);

    // The answer, when it is there: SoX has often ended unnoticed while the program was busy
    // building itself, and its end is taken in now. Never waits.
    std::optional<ToolPaths> answered();

private:
    std::optional<ToolPaths> found_;
    std::function<void(const ToolPaths&)> done_;
};

// Deletes a file, read-only ones too; never reports, and a missing file is no error. Folders
// are never deleted.
void DeleteFileQuietly(const QString& path);

} // namespace brackenhue
