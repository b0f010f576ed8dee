#pragma once

#include "engine/ProgressSink.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace brackenhue {

// A tool started by absolute path with an argument vector; never through a shell.
struct ToolCommand {
    QString program;
    QStringList arguments;
};

// Added to an error number when a tool cannot be started, so the result can never be taken
// for an exit code.
inline constexpr int kStartFailureBase = -2147221504;
inline constexpr int kErrorFileNotFound = 53;
inline constexpr int kErrorPermissionDenied = 70;

struct ToolResult {
    bool started = false;
    bool crashed = false;
    int exitCode = 0;
    int startErrorNumber = 0;
    QString startErrorText;
    QByteArray standardOutput;
    QByteArray standardError;

    // The tool's exit code, or kStartFailureBase plus the error number when it never started.
    int code() const { return started ? exitCode : kStartFailureBase + startErrorNumber; }
    bool succeeded() const { return started && !crashed && exitCode == 0; }
};

// The environment a tool runs in: only what it needs to find its libraries and speak the
// user's language. Variables such as SOX_OPTS, LAMEOPT or FFREPORT would change what a tool
// does behind the program's back.
QProcessEnvironment CleanToolEnvironment(const QProcessEnvironment& from);

// One tool run that waits without blocking: the end of the tool is noticed the moment it
// happens, while a 100 ms timer drives the counts and captions on the bar. The run deletes
// itself after it has handed its result to the callback.
class ToolRun final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const ToolResult&)>;

    // The plain runner: counts "Please wait.. N" on the bar from 1 and leaves "Progress Bar".
    static ToolRun* ShellAndWait(const ToolCommand& command, ProgressSink* bar, QObject* parent,
                                 Done done);

    // The runner with progress: keeps the caller's caption, adds a count after about five
    // seconds and pushes the bar a little every fifteen seconds, within one entry's share.
    static ToolRun* ShellAndWaitProgress(const ToolCommand& command, ProgressSink* bar,
                                         const QString& baseCaption, int baseValue, int itemCount,
                                         QObject* parent, Done done);

    // A run that shows nothing; for quick look-ups around the real work.
    static ToolRun* Quiet(const ToolCommand& command, QObject* parent, Done done);

    ~ToolRun() override;

private:
    enum class Mode { Quiet, Plain, Progress };

    ToolRun(Mode mode, const ToolCommand& command, ProgressSink* bar, QObject* parent, Done done);
    void start();
    void onStarted();
    void onPoll();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void deliver(const ToolResult& result);

    Mode mode_;
    ToolCommand command_;
    ProgressSink* bar_;
    Done done_;
    QString baseCaption_;
    int baseValue_ = 0;
    int itemCount_ = 1;
    int polls_ = 0;
    bool delivered_ = false;
    QProcess process_;
    QTimer pollTimer_;
};

} // namespace brackenhue
