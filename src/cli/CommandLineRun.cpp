/*
 * Runs the planned files against the terminal and exits with one of the ExitStatus values. exec()
 * starts a tool look-up, either the one begun before the run or a new one, and spins its own event
 * loop until end() quits it. When the tools are found, outcomes already known are reported. A dry
 * run then foretells one file per event-loop turn; otherwise the files go to the engine's
 * ConversionScheduler, with runFiles_ mapping its indices back to plan positions. Signals arrive
 * through a self-pipe: the first stops the run through stop(), and the second exits at once. A
 * progress line on standard error is redrawn each second and cleared before every report line.
 */
#include "cli/CommandLineRun.h"

#include "cli/Quoting.h"
#include "engine/PathNames.h"
#include "engine/RoutePlan.h"
#include "engine/SafeReplace.h"
#include "shared/FileChecks.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brackenhue::cli {
namespace {

// Compares device and inode, so two descriptors on the same file count as one (as with "2>&1"). If
// either fstat fails, the answer is false.
bool SameOpenFile(int a, int b)
{
    struct stat first { };
    struct stat second { };
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool ProgressLineFits()
{
    // An unset TERM gives an empty array, which is not "dumb", so it counts as fitting.
    const QByteArray terminal = qgetenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && terminal != "dumb";
}

int TerminalColumns()
{
    winsize size{};
    // Falls back to 80 columns when standard error is not a terminal or reports a width of 0.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

QString Elapsed(qint64 milliseconds)
{
    // For example, 75000 ms gives "01:15", and 3725000 ms gives "1:02:05": 3725 s is 1 hour, 62 %
    // 60 = 2 minutes and 5 seconds. Hours are never padded.
    const qint64 seconds = milliseconds / 1000;
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                                          .arg(seconds % 60, 2, 10, QChar(u'0'));
    return seconds < 3600 ? minutesAndSeconds
                          : QStringLiteral("%1:%2").arg(seconds / 3600).arg(minutesAndSeconds);
}

// SIGINT, SIGTERM and SIGHUP reach the event loop through a pipe, a byte a signal: a signal
// handler may do next to nothing, and stopping a tool and removing its scratch file is more
// than that.
int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    // write may change errno, and the code this handler interrupted may be about to read it.
    const int saved = errno;
    const char byte = 1;
    // The write end is non-blocking, so a full pipe drops the byte instead of hanging the handler.
    // A full pipe already holds unread bytes, so the notifier fires anyway.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool CatchSignals()
{
    // A reader that goes away makes writes fail with EPIPE instead of killing the program
    // before it could stop its tools.
    ::signal(SIGPIPE, SIG_IGN);
    // O_CLOEXEC keeps the pipe out of the tools started as child processes. O_NONBLOCK lets
    // DrainSignals stop when the pipe is empty. If this fails, no handler is installed and the
    // signals keep their default action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by a signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}

// How many signals arrived since the last look; the pipe is emptied, so its notifier rests.
int DrainSignals()
{
    int count = 0;
    char bytes[64];
    for (;;) {
        // Reads until read answers 0 or an error such as EAGAIN on the emptied pipe; each byte is
        // one signal.
        const ssize_t got = ::read(signalPipe[0], bytes, sizeof bytes);
        if (got > 0)
            count += int(got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return count;
    }
}

Reporter::Settings ReporterSettings(const Options& options)
{
    Reporter::Settings settings;
    settings.quiet = options.quiet;
    settings.json = options.json;
    settings.dryRun = options.dryRun;
    settings.outputIsErrorStream = SameOpenFile(STDOUT_FILENO, STDERR_FILENO);
    return settings;
}

QString RateText(const Options& options)
{
    // For example, 192 gives "192", while kSameRate gives an empty string.
    return options.bitrate == kSameRate ? QString() : QString::number(options.bitrate);
}

// Why a converted file was re-encoded: what the lossless route found, or what was asked for.
QString ReencodeReason(const FileOutcome& outcome, const Options& options)
{
    if (!outcome.reencodeReason.isEmpty())
        return outcome.reencodeReason;
    const QString rate = RateText(options);
    return rate.isEmpty() ? QStringLiteral("re-encoding was asked for")
                          : QStringLiteral("a fixed bit rate of %1 kbit/s was asked for").arg(rate);
}

} // namespace

CommandLineRun::CommandLineRun(const Options& options, InputPlan plan,
                               std::unique_ptr<ToolsAhead> toolsAhead)
    : options_(options)
    , plan_(std::move(plan))
    , reporter_(ReporterSettings(options))
    , toolsAhead_(std::move(toolsAhead))
    , progressWanted_(ProgressLineFits())
{
    // Without this, a report line would be printed onto the end of a partly drawn progress line.
    reporter_.beforeWrite = [this] { clearProgress(); };
    // errno is read when the reporter calls back, so it still holds the failed write's cause.
    reporter_.writeFailed = [this] {
        stop(kSomeFailed, QStringLiteral("The results could not be written out: %1; the "
                                         "conversions under way were stopped and their "
                                         "unfinished output removed.")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
    };
    // When the signals cannot be caught, there is no notifier, and an interruption ends the
    // program without stopping the tools.
    if (CatchSignals()) {
        signalNotifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, signalNotifier_.get(),
                         [this] { onSignals(); });
    }
    ticker_.setInterval(1000);
    QObject::connect(&ticker_, &QTimer::timeout, &ticker_, [this] { drawProgress(); });
}

CommandLineRun::~CommandLineRun() = default;

int CommandLineRun::exec()
{
    runClock_.start();
    // Dropping finding_ in stopConversions is what stops a look-up still under way.
    finding_ = std::make_unique<QObject>();
    auto found = [this](const ToolPaths& tools) { onToolsFound(tools); };
    // The run stops holding toolsAhead_ before its answer is asked for.
    if (toolsAhead_)
        toolsAhead_.release()->answer(finding_.get(), std::move(found));
    else
        FindTools(finding_.get(), std::move(found));
    // The answer can come before this line and have called end() already. A quit() given before
    // exec() would not end the loop, so exec is skipped then.
    if (!ended_)
        loop_.exec();
    return exitStatus_;
}

void CommandLineRun::onToolsFound(const ToolPaths& tools)
{
    if (!tools.ready()) {
        // Nothing can be converted; say what to install instead of failing file after file.
        reporter_.error(tools.problem);
        // Nothing is reported for the files themselves; only the tools' problem is shown.
        return end(kNothingConverted);
    }
    for (const QString& warning : std::as_const(plan_.warnings))
        reporter_.error(warning);
    // CreateOutputFolders can set a file's failure, so it must run before tellKnownOutcomes
    // reports those failures.
    if (!options_.dryRun)
        CreateOutputFolders(plan_.files);
    tellKnownOutcomes();
    // Reporting may have failed to write and called stop(), which now owns the ending.
    if (stopping_)
        return;
    if (options_.dryRun)
        return planNext(0);
    startConversions(tools);
}

void CommandLineRun::tellKnownOutcomes()
{
    // Refused paths count as failed. In a dry run, planned failures are told by planNext as
    // WouldFail instead, hence the return below.
    for (const LeftOut& refused : plan_.refused)
        tell({FileRecord::Status::Failed, refused.path, QString(), std::nullopt, refused.reason,
              std::nullopt, 0});
    for (const LeftOut& skipped : plan_.skipped)
        tell({FileRecord::Status::Skipped, skipped.path, QString(), std::nullopt, skipped.reason,
              std::nullopt, 0});
    if (options_.dryRun)
        return;
    for (const PlannedFile& file : std::as_const(plan_.files)) {
        if (file.failure)
            tell({FileRecord::Status::Failed, QFile::encodeName(file.input), file.output,
                  std::nullopt, *file.failure, std::nullopt, 0});
    }
}

void CommandLineRun::planNext(qsizetype position)
{
    if (stopping_)
        return;
    // This also covers an empty plan, which goes straight to the summary.
    if (position == plan_.files.size())
        return onAllFinished();
    // One file a turn of the event loop, so that a signal is heard between files.
    const PlannedFile& file = plan_.files.at(position);
    FileRecord record;
    record.input = QFile::encodeName(file.input);
    record.output = file.output;
    if (file.failure) {
        record.status = FileRecord::Status::WouldFail;
        record.reason = *file.failure;
    } else {
        // The route is kept lossless only for "same" without --reencode, matching what
        // startConversions hands the scheduler.
        const RoutePlan planned = PlanRoute(file.input, file.output, RateText(options_),
                                            options_.bitrate == kSameRate && !options_.reencode);
        record.route = planned.route;
        record.status =
            planned.failure ? FileRecord::Status::WouldFail : FileRecord::Status::WouldConvert;
        record.reason = planned.failure ? *planned.failure : planned.reason;
    }
    tell(record);
    QMetaObject::invokeMethod(
        &loop_, [this, position] { planNext(position + 1); }, Qt::QueuedConnection);
}

// The one place that knows the engine's scheduler: what it is given, and what it tells.
void CommandLineRun::startConversions(const ToolPaths& tools)
{
    QList<QueuedFile> files;
    // Failed files are left out, so indices shift. With plan positions 0, 1 and 2 where 1 failed,
    // runFiles_ is {0, 2}, and scheduler index 1 is position 2.
    for (qsizetype position = 0; position < plan_.files.size(); ++position) {
        const PlannedFile& planned = plan_.files.at(position);
        if (planned.failure)
            continue;
        QueuedFile file;
        file.input = planned.input;
        file.output = planned.output;
        // Empty for "same": each input's own rate is asked of FFmpeg when its turn comes.
        file.bitrate = RateText(options_);
        file.lossless = options_.bitrate == kSameRate && !options_.reencode;
        files << file;
        runFiles_.push_back(position);
    }
    // When every file failed already, the summary is given without starting the scheduler.
    if (files.isEmpty())
        return onAllFinished();
    run_ = std::make_unique<ConversionScheduler>(tools, files, options_.jobs);
    ConversionScheduler* run = run_.get();
    QObject::connect(
        run, &ConversionScheduler::fileStarted, run,
        [this](int index, const QString&) { onFileStarted(runFiles_.at(size_t(index))); });
    QObject::connect(run, &ConversionScheduler::fileFinished, run,
                     [this](int index, const FileOutcome& outcome) {
                         onFileFinished(runFiles_.at(size_t(index)), outcome);
                     });
    QObject::connect(run, &ConversionScheduler::finished, run,
                     [this](const RunTotals&) { onAllFinished(); });
    run->start();
}

void CommandLineRun::stopConversions(std::function<void()> stopped)
{
    finding_.reset();
    // With no scheduler yet, there is nothing to wait for, so the callback runs at once.
    if (!run_)
        return stopped();
    QObject::connect(run_.get(), &ConversionScheduler::stopped, run_.get(),
                     [stopped = std::move(stopped)](const RunTotals&) { stopped(); });
    run_->stop();
}

void CommandLineRun::onFileStarted(qsizetype position)
{
    // running_ is ordered by position, so begin() is always the lowest file still running.
    Running& running = running_[position];
    running.name = QuotedName(FileNameOf(plan_.files.at(position).input));
    running.clock.start();
    if (progressWanted_) {
        drawProgress();
        // Restarted, so the shown seconds tick over when the first file's clock does.
        if (running_.begin()->first == position)
            ticker_.start();
    }
}

void CommandLineRun::onFileFinished(qsizetype position, const FileOutcome& outcome)
{
    if (outcome.stopped) {
        // Stopped by an interruption: the closing message speaks for it.
        running_.erase(position);
        return;
    }
    FileRecord record;
    record.input = QFile::encodeName(outcome.input);
    record.output = outcome.output;
    // A time is recorded only when fileStarted was seen for this position.
    if (const auto found = running_.find(position); found != running_.end()) {
        record.seconds = double(found->second.clock.nsecsElapsed()) / 1e9;
        running_.erase(found);
    }
    if (outcome.converted) {
        record.status = FileRecord::Status::Converted;
        record.route = outcome.route;
        // The size is read from disk after the conversion, from the written output.
        record.bytes = QFileInfo(outcome.output).size();
        // The human line says why only when the frames could not be kept; JSON always does.
        if (outcome.route == Route::Reencode)
            record.reason =
                options_.json ? ReencodeReason(outcome, options_) : outcome.reencodeReason;
    } else {
        record.status = FileRecord::Status::Failed;
        record.reason = outcome.reason;
    }
    tell(record);
    drawProgress();
}

void CommandLineRun::onAllFinished()
{
    ticker_.stop();
    clearProgress();
    reporter_.summary(totals_, runClock_.elapsed());
    // While stopping, the callback given to stopConversions ends the run with the stop's own
    // status.
    if (stopping_)
        return;
    // Any failed or skipped file gives kSomeFailed, including ones refused before the run.
    end(totals_.failed + totals_.skipped == 0 ? kAllConverted : kSomeFailed);
}

void CommandLineRun::onSignals()
{
    const int count = DrainSignals();
    if (count == 0)
        return;
    signalsSeen_ += count;
    // Counts accumulate across drains, so two signals read in one drain also end the program at
    // once.
    if (signalsSeen_ >= 2) {
        // Asked twice: no waiting for the tools to stop, only what they were writing is
        // removed.
        RemoveLiveScratchFiles();
        clearProgress();
        WriteText(stderr, QStringLiteral("%1: interrupted again; stopped at once.\n")
                              .arg(QString::fromLatin1(kProgramName)));
        ::_exit(kInterrupted);
    }
    stop(kInterrupted, QStringLiteral("interrupted; the conversions under way were stopped and "
                                      "their unfinished output removed."));
}

void CommandLineRun::stop(int exitStatus, const QString& message)
{
    // Only the first cause counts: a write failure after an interruption keeps kInterrupted and
    // its message.
    if (stopping_ || ended_)
        return;
    stopping_ = true;
    ticker_.stop();
    // Cleared so that drawProgress, called from late fileFinished signals, finds nothing to draw.
    running_.clear();
    clearProgress();
    stopConversions([this, exitStatus, message] {
        reporter_.error(message);
        end(exitStatus);
    });
}

void CommandLineRun::tell(const FileRecord& record)
{
    // Totals are added before reporting, so the summary counts even a record whose line failed to
    // write.
    totals_.add(record);
    reporter_.file(record);
}

void CommandLineRun::end(int exitStatus)
{
    exitStatus_ = exitStatus;
    ended_ = true;
    // end may be reached before loop_.exec(); exec() checks ended_ for that case.
    loop_.quit();
}

void CommandLineRun::drawProgress()
{
    if (!progressWanted_)
        return;
    if (running_.empty())
        return clearProgress();
    const auto& [position, first] = *running_.begin();
    QString label =
        QStringLiteral("[%1/%2] %3").arg(position + 1).arg(plan_.files.size()).arg(first.name);
    if (running_.size() > 1)
        label += QStringLiteral(" +%1 more").arg(running_.size() - 1);
    const QString time = Elapsed(first.clock.elapsed());
    // A line wider than the terminal wraps, and "\r" would then only redraw its last part.
    const qsizetype room = TerminalColumns() - 1 - 2 - time.size();
    if (label.size() > room && room > 3)
        label = label.left(room - 3) + QStringLiteral("...");
    // "\r" returns to the line's start and "\x1b[K" erases the old text, so a shorter label leaves
    // nothing behind.
    WriteText(stderr, QStringLiteral("\r\x1b[K%1  %2").arg(label, time));
    progressShown_ = true;
}

void CommandLineRun::clearProgress()
{
    // Nothing is written unless a line is shown, so reports on a non-terminal get no escape codes.
    if (!progressShown_)
        return;
    progressShown_ = false;
    WriteText(stderr, QStringLiteral("\r\x1b[K"));
}

} // namespace brackenhue::cli
