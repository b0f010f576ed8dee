#include "cli/CommandLineRun.h"

#include "engine/Bitrate.h"
#include "engine/PathNames.h"

#include <QDir>
#include <QStringList>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brackenhue::cli {
namespace {

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool SameOpenFile(int a, int b)
{
    struct stat first { };
    struct stat second { };
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

int TerminalColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

QString Elapsed(qint64 milliseconds)
{
    const qint64 seconds = milliseconds / 1000;
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                                          .arg(seconds % 60, 2, 10, QChar(u'0'));
    return seconds < 3600 ? minutesAndSeconds
                          : QStringLiteral("%1:%2").arg(seconds / 3600).arg(minutesAndSeconds);
}

// SIGINT and SIGTERM reach the event loop through a pipe: a signal handler may do next to
// nothing, and stopping a tool and removing its scratch file is more than that.
int interruptionPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(interruptionPipe[1], &byte, 1);
}

bool CatchInterruptions()
{
    if (::pipe2(interruptionPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

} // namespace

QString SummaryLine(const RunTotals& totals, qint64 milliseconds)
{
    QStringList routes;
    for (const auto& [route, count] : totals.routes)
        routes << QStringLiteral("%1 %2").arg(RouteName(route)).arg(count);
    return QStringLiteral("summary: %1 converted, %2 failed; routes: %3; %4 s\n")
        .arg(totals.converted)
        .arg(totals.failures.size())
        .arg(routes.isEmpty() ? QStringLiteral("none") : routes.join(QStringLiteral(", ")))
        .arg(double(milliseconds) / 1000.0, 0, 'f', 2);
}

void WriteText(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

CommandLineRun::CommandLineRun(const Options& options)
    : options_(options)
    , progressWanted_(::isatty(STDERR_FILENO) == 1)
    , outputIsErrorStream_(SameOpenFile(STDOUT_FILENO, STDERR_FILENO))
{
    if (CatchInterruptions()) {
        interruption_ =
            std::make_unique<QSocketNotifier>(interruptionPipe[0], QSocketNotifier::Read);
        QObject::connect(interruption_.get(), &QSocketNotifier::activated, interruption_.get(),
                         [this] { onInterrupted(); });
    }
    ticker_.setInterval(1000);
    QObject::connect(&ticker_, &QTimer::timeout, &ticker_, [this] { drawProgress(); });
}

CommandLineRun::~CommandLineRun() = default;

int CommandLineRun::exec()
{
    runClock_.start();
    deploying_ = std::make_unique<QObject>();
    FindTools(deploying_.get(), [this](const ToolPaths& tools) { onToolsDeployed(tools); });
    if (!ended_)
        loop_.exec();
    return exitStatus_;
}

void CommandLineRun::showErrorReport(const QString& text)
{
    printError(DisplayText(text) + u'\n');
}

void CommandLineRun::onToolsDeployed(const ToolPaths& tools)
{
    if (!tools.ready()) {
        // Nothing can be converted; say what to install instead of failing file after file.
        printError(
            QStringLiteral("%1: %2\n").arg(QString::fromLatin1(kProgramName), tools.problem));
        return end(kNothingConverted);
    }
    QList<QueuedFile> files;
    for (const QString& input : std::as_const(options_.inputs)) {
        QueuedFile file;
        file.input = input;
        file.output = OutputPathFor(options_.outputFolderText, input);
        // Empty for "same": each input's own rate is asked of FFmpeg when its turn comes.
        if (options_.bitrateIndex != kSameBitrateIndex)
            file.bitrate = ChooseBitrate(options_.bitrateText, input).text;
        else
            file.lossless = !options_.reencode;
        files << file;
    }
    run_ = std::make_unique<ConversionScheduler>(tools, files, options_.jobs);
    ConversionScheduler* run = run_.get();
    QObject::connect(run, &ConversionScheduler::fileStarted, run,
                     [this](int index, const QString& input) { onFileStarted(index, input); });
    QObject::connect(
        run, &ConversionScheduler::fileFinished, run,
        [this](int index, const FileOutcome& outcome) { onFileFinished(index, outcome); });
    QObject::connect(run, &ConversionScheduler::finished, run,
                     [this](const RunTotals& totals) { onFinished(totals); });
    run->start();
}

void CommandLineRun::onFileStarted(int index, const QString& input)
{
    running_[index] = Running{FileNameOf(input), {}};
    running_[index].clock.start();
    if (progressWanted_) {
        drawProgress();
        // Restarted, so the shown seconds tick over when the first file's clock does.
        if (running_.begin()->first == index)
            ticker_.start();
    }
}

void CommandLineRun::onFileFinished(int index, const FileOutcome& outcome)
{
    running_.erase(index);
    if (outcome.converted) {
        if (!options_.quiet)
            printResult(
                QStringLiteral("converted: %1 -> %2 (%3)\n")
                    .arg(Shown(outcome.input), Shown(outcome.output), RouteName(outcome.route)));
    } else {
        reportFailure(outcome.input, outcome.reason);
    }
    drawProgress();
}

void CommandLineRun::reportFailure(const QString& input, const QString& reason)
{
    const QString line = QStringLiteral("failed: %1: %2\n").arg(Shown(input), reason);
    if (!options_.quiet)
        printResult(line);
    if (options_.quiet || !outputIsErrorStream_)
        printError(line);
}

void CommandLineRun::onFinished(const RunTotals& totals)
{
    ticker_.stop();
    clearProgress();
    const qsizetype failed = totals.failures.size();
    if (!options_.quiet)
        printResult(SummaryLine(totals, runClock_.elapsed()));
    if (failed > 0)
        printError(QStringLiteral("%1: %2 of %3 files could not be converted.\n")
                       .arg(QString::fromLatin1(kProgramName))
                       .arg(failed)
                       .arg(totals.attempted));
    end(failed == 0 ? kAllConverted : kSomeFailed);
}

void CommandLineRun::onInterrupted()
{
    if (interrupted_ || ended_)
        return;
    interrupted_ = true;
    ticker_.stop();
    running_.clear();
    clearProgress();
    const auto interrupted = [this] {
        printError(QStringLiteral("%1: interrupted; the conversions under way were stopped and "
                                  "their unfinished output removed.\n")
                       .arg(QString::fromLatin1(kProgramName)));
        end(kInterrupted);
    };
    deploying_.reset();
    if (!run_)
        return interrupted();
    QObject::connect(run_.get(), &ConversionScheduler::stopped, run_.get(), interrupted);
    run_->stop();
}

void CommandLineRun::end(int exitStatus)
{
    exitStatus_ = exitStatus;
    ended_ = true;
    loop_.quit();
}

void CommandLineRun::drawProgress()
{
    if (!progressWanted_)
        return;
    if (running_.empty())
        return clearProgress();
    const auto& [index, first] = *running_.begin();
    QString label =
        QStringLiteral("[%1/%2] %3").arg(index + 1).arg(options_.inputs.size()).arg(first.name);
    if (running_.size() > 1)
        label += QStringLiteral(" +%1 more").arg(running_.size() - 1);
    const QString time = Elapsed(first.clock.elapsed());
    // A line wider than the terminal wraps, and "\r" would then only redraw its last part.
    const qsizetype room = TerminalColumns() - 1 - 2 - time.size();
    if (label.size() > room && room > 3)
        label = label.left(room - 3) + QStringLiteral("...");
    WriteText(stderr, QStringLiteral("\r\x1b[K%1  %2").arg(label, time));
    progressShown_ = true;
}

void CommandLineRun::clearProgress()
{
    if (!progressShown_)
        return;
    WriteText(stderr, QStringLiteral("\r\x1b[K"));
    progressShown_ = false;
}

void CommandLineRun::printResult(const QString& line)
{
    clearProgress();
    WriteText(stdout, line);
}

void CommandLineRun::printError(const QString& text)
{
    clearProgress();
    WriteText(stderr, text);
}

} // namespace brackenhue::cli
