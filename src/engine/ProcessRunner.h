#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

namespace brackenhue {

// A tool started by absolute path with an argument vector; never through a shell.
struct ToolCommand {
    QString program;
    QStringList arguments;
};

struct ToolResult {
    bool started = false;
    bool crashed = false;  // ended by a signal (a timeout ends it by one too)
    bool timedOut = false; // stopped because it ran past its time limit
    int exitCode = 0;
    QString startErrorText; // why it could not be started
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return started && !crashed && !timedOut && exitCode == 0; }
};

// The environment a tool runs in: only what it needs to find its libraries and speak the
// user's language. Variables such as SOX_OPTS, LAMEOPT or FFREPORT would change what a tool
// does behind the program's back.
QProcessEnvironment CleanToolEnvironment(const QProcessEnvironment& from);

// One run of a tool, without blocking: the tool's end is noticed the moment it happens and
// handed to the callback on the parent's thread. The tool gets no input, a clean environment,
// and dies with the program. Deleting the run (or its parent) before the tool has ended stops
// the tool and drops the callback. The run deletes itself once it has delivered its result.
class ToolRun final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const ToolResult&)>;
    static constexpr std::chrono::milliseconds kNoTimeLimit{0};

    // Starts the tool. A tool still running after timeLimit is killed and its result marked
    // timedOut; kNoTimeLimit lets it run as long as it likes.
    static ToolRun* Start(const ToolCommand& command, QObject* parent,
                          std::chrono::milliseconds timeLimit, Done done);

    ~ToolRun() override;

    // When the tool has already ended, takes its end in now rather than when the event loop
    // next looks (which may be after a window's first paint): the callback runs before this
    // returns. Never waits; a tool still running is left to end as usual.
    void collectIfEnded();

private:
    ToolRun(const ToolCommand& command, QObject* parent, Done done);
    void start(std::chrono::milliseconds timeLimit);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void onTimeLimit();
    void deliver(const ToolResult& result);

    ToolCommand command_;
    Done done_;
    bool delivered_ = false;
    bool timedOut_ = false;
    QProcess process_;
    QTimer limit_;
};

} // namespace brackenhue
