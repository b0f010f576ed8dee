#pragma once

#include "cli/CommandLine.h"
#include "cli/Inputs.h"
#include "cli/Reports.h"
#include "engine/ConversionScheduler.h"
#include "engine/Tools.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace brackenhue::cli {

// A run of the command line's files with the terminal as its front end (see Reporter for what
// it prints). The conversion is the engine's, several files at a time; with --dry-run nothing
// is converted and each file's route is foretold instead.
//
// SIGINT, SIGTERM and SIGHUP stop the run: every running tool is stopped and its scratch file
// removed. A second one ends the program at once. SIGPIPE is ignored, so a reader that goes
// away makes a write fail, and that ends the run the same way.
class CommandLineRun final {
public:
    // toolsAhead, when given, is a tool look-up begun before the run, which it then takes.
    CommandLineRun(const Options& options, InputPlan plan,
                   std::unique_ptr<ToolsAhead> toolsAhead = nullptr);
    ~CommandLineRun();

    CommandLineRun(const CommandLineRun&) = delete;
    CommandLineRun& operator=(const CommandLineRun&) = delete;

    // Converts every file and answers the exit status. Needs an application object.
    int exec();

private:
    void onToolsFound(const ToolPaths& tools);
    void tellKnownOutcomes();
    void planNext(qsizetype position);

    // Everything that speaks to the engine's scheduler.
    void startConversions(const ToolPaths& tools);
    void stopConversions(std::function<void()> stopped);

    void onFileStarted(qsizetype position);
    void onFileFinished(qsizetype position, const FileOutcome& outcome);
    void onAllFinished();
    void onSignals();
    void stop(int exitStatus, const QString& message);
    void tell(const FileRecord& record);
    void end(int exitStatus);

    void drawProgress();
    void clearProgress();

    Options options_;
    InputPlan plan_;
    Reporter reporter_;
    Totals totals_;
    QElapsedTimer runClock_;
    // The context of the tools' look-up, and then the run. Dropping them stops their tools.
    std::unique_ptr<QObject> finding_;
    std::unique_ptr<ToolsAhead> toolsAhead_;
    std::unique_ptr<ConversionScheduler> run_;
    std::vector<qsizetype> runFiles_; // the scheduler's index: the position in plan_.files
    QEventLoop loop_;
    bool ended_ = false;
    bool stopping_ = false;
    int signalsSeen_ = 0;
    int exitStatus_ = kNothingConverted;
    std::unique_ptr<QSocketNotifier> signalNotifier_;

    // The progress line, drawn only when standard error is a terminal: the first of the files
    // being worked on, how many more there are, and how long that file has taken so far.
    struct Running {
        QString name;
        QElapsedTimer clock;
    };
    bool progressWanted_ = false;
    bool progressShown_ = false;
    std::map<qsizetype, Running> running_;
    QTimer ticker_;
};

} // namespace brackenhue::cli
