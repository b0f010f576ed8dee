#pragma once

#include "cli/CommandLine.h"
#include "engine/ConversionScheduler.h"
#include "engine/Tools.h"
#include "shared/ErrorReport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>

namespace brackenhue::cli {

// Writes the text in the terminal's encoding and flushes at once, so lines on the two streams
// keep their order on a shared screen.
void WriteText(std::FILE* stream, const QString& text);

// The line that closes a run: how many files were converted and failed, the routes the
// converted ones took, and the time the whole run took.
QString SummaryLine(const RunTotals& totals, qint64 milliseconds);

// A run of the command line's files with the terminal as its front end: messages and error
// reports go to standard error, each file's outcome is one line of standard output as soon as
// the file has ended, and a summary closes the run. The conversion is the engine's, run
// several files at a time (ConversionScheduler).
class CommandLineRun final : private ErrorReporter {
public:
    explicit CommandLineRun(const Options& options);
    ~CommandLineRun() override;

    CommandLineRun(const CommandLineRun&) = delete;
    CommandLineRun& operator=(const CommandLineRun&) = delete;

    // Converts every file and answers the exit status. Needs an application object.
    int exec();

private:
    // ErrorReporter
    void showErrorReport(const QString& text) override;

    void onToolsDeployed(const ToolPaths& tools);
    void onFileStarted(int index, const QString& input);
    void onFileFinished(int index, const FileOutcome& outcome);
    void onFinished(const RunTotals& totals);
    void onInterrupted();
    void end(int exitStatus);
    void reportFailure(const QString& input, const QString& reason);

    void drawProgress();
    void clearProgress();
    void printResult(const QString& line);
    void printError(const QString& text);

    Options options_;
    QElapsedTimer runClock_;
    // The context of the tools' look-up, and then the run. Dropping them stops their tools.
    std::unique_ptr<QObject> deploying_;
    std::unique_ptr<ConversionScheduler> run_;
    QEventLoop loop_;
    bool ended_ = false;
    bool interrupted_ = false;
    int exitStatus_ = kNothingConverted;
    std::unique_ptr<QSocketNotifier> interruption_;

    // The progress line, drawn only when standard error is a terminal: the first of the files
    // being worked on, how many more there are, and how long that file has taken so far.
    struct Running {
        QString name;
        QElapsedTimer clock;
    };
    bool progressWanted_ = false;
    bool progressShown_ = false;
    std::map<int, Running> running_;
    QTimer ticker_;
    // Failures already seen on standard output need not be seen twice on one screen.
    bool outputIsErrorStream_ = false;
};

} // namespace brackenhue::cli
