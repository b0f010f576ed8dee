#include "cli/CommandLineRun.h"

#include "engine/PathNames.h"

#include <QDir>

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

void WriteText(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

CommandLineRun::CommandLineRun(const Options& options)
    : options_(options)
    , run_(std::make_unique<ConversionRun>(static_cast<RunHost&>(*this)))
    , progressWanted_(::isatty(STDERR_FILENO) == 1)
    , outputIsErrorStream_(SameOpenFile(STDOUT_FILENO, STDERR_FILENO))
{
    ConversionRun* run = run_.get();
    QObject::connect(run, &ConversionRun::entryStarted, run,
                     [this](int index, int count, const QString& input) {
                         onEntryStarted(index, count, input);
                     });
    QObject::connect(
        run, &ConversionRun::fileFinished, run,
        [this](int index, const FileOutcome& outcome) { onFileFinished(index, outcome); });
    QObject::connect(run, &ConversionRun::finished, run,
                     [this](const RunSummary& summary) { onFinished(summary); });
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
    run_->start();
    // A run refused before its first tool ends inside start().
    if (!ended_)
        loop_.exec();
    return exitStatus_;
}

int CommandLineRun::entryCount() const
{
    return int(options_.inputs.size());
}

QString CommandLineRun::entryText(int index) const
{
    return options_.inputs.at(index - 1);
}

void CommandLineRun::showMessage(const QString& text)
{
    printError(QStringLiteral("%1: %2\n").arg(QString::fromLatin1(kProgramName), text));
}

void CommandLineRun::showErrorReport(const QString& text)
{
    printError(DisplayText(text) + u'\n');
}

void CommandLineRun::onEntryStarted(int index, int count, const QString& input)
{
    progressLabel_ = QStringLiteral("[%1/%2] %3").arg(index).arg(count).arg(FileNameOf(input));
    fileClock_.start();
    if (progressWanted_) {
        drawProgress();
        // Restarted, so the shown seconds tick over when the file's clock does.
        ticker_.start();
    }
}

void CommandLineRun::onFileFinished(int, const FileOutcome& outcome)
{
    if (outcome.converted) {
        if (!options_.quiet)
            printResult(QStringLiteral("converted: %1 -> %2\n")
                            .arg(Shown(outcome.input), Shown(outcome.output)));
        return;
    }
    reportFailure(outcome.input, outcome.reason);
}

void CommandLineRun::reportFailure(const QString& input, const QString& reason)
{
    const QString line = QStringLiteral("failed: %1: %2\n").arg(Shown(input), reason);
    if (!options_.quiet)
        printResult(line);
    if (options_.quiet || !outputIsErrorStream_)
        printError(line);
}

void CommandLineRun::onFinished(const RunSummary& summary)
{
    ticker_.stop();
    clearProgress();
    switch (summary.end) {
    case RunSummary::End::NoFiles:
    case RunSummary::End::NoFolder:
    case RunSummary::End::ToolsMissing:
        // The run has said why through showMessage().
        exitStatus_ = kNothingConverted;
        break;
    case RunSummary::End::Done: {
        const qsizetype failed = summary.failures.size();
        if (failed > 0)
            printError(QStringLiteral("%1: %2 of %3 files could not be converted.\n")
                           .arg(QString::fromLatin1(kProgramName))
                           .arg(failed)
                           .arg(summary.attempted));
        exitStatus_ = failed == 0 ? kAllConverted : kSomeFailed;
        break;
    }
    }
    ended_ = true;
    loop_.quit();
}

void CommandLineRun::onInterrupted()
{
    ticker_.stop();
    run_.reset();
    printError(QStringLiteral("%1: interrupted; the file being converted was left as it was.\n")
                   .arg(QString::fromLatin1(kProgramName)));
    exitStatus_ = kInterrupted;
    ended_ = true;
    loop_.quit();
}

void CommandLineRun::drawProgress()
{
    if (!progressWanted_ || progressLabel_.isEmpty())
        return;
    const QString time = Elapsed(fileClock_.elapsed());
    QString label = progressLabel_;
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
