#include "engine/ProcessRunner.h"

#include "engine/RunnerProgress.h"

#include <QFileInfo>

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

ToolRun* ToolRun::ShellAndWait(const ToolCommand& command, ProgressSink* bar, QObject* parent,
                               Done done)
{
    auto* run = new ToolRun(Mode::Plain, command, bar, parent, std::move(done));
    run->start();
    return run;
}

ToolRun* ToolRun::ShellAndWaitProgress(const ToolCommand& command, ProgressSink* bar,
                                       const QString& baseCaption, int baseValue, int itemCount,
                                       QObject* parent, Done done)
{
    auto* run = new ToolRun(Mode::Progress, command, bar, parent, std::move(done));
    run->baseCaption_ = baseCaption;
    run->baseValue_ = baseValue;
    run->itemCount_ = itemCount < 1 ? 1 : itemCount;
    run->start();
    return run;
}

ToolRun* ToolRun::Quiet(const ToolCommand& command, QObject* parent, Done done)
{
    auto* run = new ToolRun(Mode::Quiet, command, nullptr, parent, std::move(done));
    run->start();
    return run;
}

ToolRun::ToolRun(Mode mode, const ToolCommand& command, ProgressSink* bar, QObject* parent,
                 Done done)
    : QObject(parent)
    , mode_(mode)
    , command_(command)
    , bar_(bar)
    , done_(std::move(done))
{
    pollTimer_.setInterval(kPollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &ToolRun::onPoll);
    connect(&process_, &QProcess::started, this, &ToolRun::onStarted);
    connect(&process_, &QProcess::finished, this, &ToolRun::onFinished);
    connect(&process_, &QProcess::errorOccurred, this, &ToolRun::onError);
}

ToolRun::~ToolRun()
{
    // Only an owner that goes away mid-run gets here with the tool still running (the program
    // is closing). Stop the tool rather than leave it writing a scratch file nobody will
    // clean up.
    if (process_.state() != QProcess::NotRunning) {
        process_.disconnect(this);
        process_.kill();
        // A killed process ends at once; reap it here rather than leave that to QProcess.
        process_.waitForFinished(2000);
    }
}

void ToolRun::start()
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
}

void ToolRun::onStarted()
{
    if (mode_ == Mode::Plain) {
        polls_ = 1;
        if (bar_)
            bar_->setCaption(PlainRunnerCaption(polls_));
    }
    if (mode_ != Mode::Quiet)
        pollTimer_.start();
}

void ToolRun::onPoll()
{
    ++polls_;
    if (!bar_)
        return;
    if (mode_ == Mode::Plain) {
        bar_->setCaption(PlainRunnerCaption(polls_));
        return;
    }
    if (const auto caption = ProgressRunnerCaption(baseCaption_, polls_))
        bar_->setCaption(*caption);
    if (const auto value = ProgressRunnerValue(baseValue_, itemCount_, polls_))
        bar_->setValue(*value);
}

void ToolRun::onFinished(int exitCode, QProcess::ExitStatus status)
{
    pollTimer_.stop();
    ToolResult result;
    result.started = true;
    result.crashed = status == QProcess::CrashExit;
    result.exitCode = exitCode;
    result.standardOutput = process_.readAllStandardOutput();
    result.standardError = process_.readAllStandardError();
    if (bar_) {
        if (mode_ == Mode::Plain)
            bar_->setCaption(QString::fromLatin1(kIdleCaption));
        else if (mode_ == Mode::Progress)
            bar_->setCaption(ProgressRunnerEndCaption(baseCaption_));
    }
    deliver(result);
}

void ToolRun::onError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return; // crashes and read errors end in finished()
    pollTimer_.stop();
    ToolResult result;
    const QFileInfo program(command_.program);
    result.startErrorNumber = program.exists() ? kErrorPermissionDenied : kErrorFileNotFound;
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
