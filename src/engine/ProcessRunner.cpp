#include "engine/ProcessRunner.h"

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace brackenhue {

QProcessEnvironment CleanToolEnvironment(const QProcessEnvironment& from)
{
    QProcessEnvironment clean;
    for (const char* name : {"PATH", "HOME", "LANG", "TMPDIR"}) {
        const QString key = QString::fromLatin1(name);
        if (from.contains(key))
            clean.insert(key, from.value(key));
    }
    return clean;
}

ToolRun* ToolRun::Start(const ToolCommand& command, QObject* parent,
                        std::chrono::milliseconds timeLimit, Done done)
{
    auto* run = new ToolRun(command, parent, std::move(done));
    run->start(timeLimit);
    return run;
}

ToolRun::ToolRun(const ToolCommand& command, QObject* parent, Done done)
    : QObject(parent)
    , command_(command)
    , done_(std::move(done))
{
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, &ToolRun::onTimeLimit);
    connect(&process_, &QProcess::finished, this, &ToolRun::onFinished);
    connect(&process_, &QProcess::errorOccurred, this, &ToolRun::onError);
}

ToolRun::~ToolRun()
{
    // Only an owner that goes away mid-run gets here with the tool still running (a stop, or
    // the program closing). Stop the tool rather than leave it writing a scratch file nobody
    // will clean up.
    if (process_.state() != QProcess::NotRunning) {
        process_.disconnect(this);
        process_.kill();
        // A killed process ends at once; reap it here rather than leave that to QProcess.
        process_.waitForFinished(2000);
    }
}

void ToolRun::start(std::chrono::milliseconds timeLimit)
{
    process_.setProgram(command_.program);
    process_.setArguments(command_.arguments);
    process_.setProcessEnvironment(CleanToolEnvironment(QProcessEnvironment::systemEnvironment()));
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // The tool dies with the program, however the program ends: a killed or hung-up program
    // leaves no SoX writing on. The signal comes when the thread that started the tool ends,
    // which for the main thread is the program's end. Should the program have ended before
    // the signal was asked for, the tool does not start at all.
    const pid_t parent = ::getpid();
    process_.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    process_.start(QIODevice::ReadOnly);
    if (timeLimit > kNoTimeLimit)
        limit_.start(timeLimit);
}

void ToolRun::collectIfEnded()
{
    // A zero wait only reads what the pipes hold and reaps a child that has exited; it
    // reports a timeout (ignored by onError) when the tool is still at work.
    if (!delivered_ && process_.state() != QProcess::NotRunning)
        process_.waitForFinished(0);
}

void ToolRun::onTimeLimit()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    timedOut_ = true;
    process_.kill(); // finished() follows
}

void ToolRun::onFinished(int exitCode, QProcess::ExitStatus status)
{
    limit_.stop();
    ToolResult result;
    result.started = true;
    result.crashed = status == QProcess::CrashExit;
    result.timedOut = timedOut_;
    result.exitCode = exitCode;
    result.standardOutput = process_.readAllStandardOutput();
    result.standardError = process_.readAllStandardError();
    deliver(result);
}

void ToolRun::onError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return; // crashes and read errors end in finished()
    limit_.stop();
    ToolResult result;
    result.startErrorText = process_.errorString();
    deliver(result);
}

void ToolRun::deliver(const ToolResult& result)
{
    if (delivered_)
        return;
    delivered_ = true;
    deleteLater();
    if (done_)
        done_(result);
}

} // namespace brackenhue
