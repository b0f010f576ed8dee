#pragma once

#include "cli/CommandLine.h"
#include "engine/ConversionRun.h"
#include "engine/ProgressSink.h"
#include "shared/ErrorReport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace brackenhue::cli {

// Writes the text in the terminal's encoding and flushes at once, so lines on the two streams
// keep their order on a shared screen.
void WriteText(std::FILE* stream, const QString& text);

// The conversion run with the terminal as its front end: the queue is the command line's files,
// messages and error reports go to standard error, and each file's outcome is one line of
// standard output. The conversion itself is the window's, line for line.
class CommandLineRun final : private RunHost, private ErrorReporter {
public:
    explicit CommandLineRun(const Options& options);
    ~CommandLineRun() override;

    CommandLineRun(const CommandLineRun&) = delete;
    CommandLineRun& operator=(const CommandLineRun&) = delete;

    // Converts every file and answers the exit status. Needs an application object.
    int exec();

private:
    // RunHost
    int entryCount() const override;
    QString entryText(int index) const override;
    QString outputFolderText() const override { return options_.outputFolderText; }
    int bitrateIndex() const override { return options_.bitrateIndex; }
    QString bitrateText() const override { return options_.bitrateText; }
    void setPointer(PointerCode) override { }
    void showMessage(const QString& text) override;
    void showDone(const QString&) override { } // each file's line has said it already
    ProgressSink& progressBar() override { return bar_; }
    ErrorReporter& errorReporter() override { return *this; }
    // ErrorReporter
    void showErrorReport(const QString& text) override;

    void onEntryStarted(int index, int count, const QString& input);
    void onFileFinished(int index, const FileOutcome& outcome);
    void onFinished(const RunSummary& summary);
    void onInterrupted();
    void reportFailure(const QString& input, const QString& reason);

    void drawProgress();
    void clearProgress();
    void printResult(const QString& line);
    void printError(const QString& text);

    Options options_;
    MemoryProgressSink bar_;
    // Dropped on an interruption: that stops the running tool and removes its scratch file.
    std::unique_ptr<ConversionRun> run_;
    QEventLoop loop_;
    bool ended_ = false;
    int exitStatus_ = kNothingConverted;
    std::unique_ptr<QSocketNotifier> interruption_;

    // The progress line, drawn only when standard error is a terminal.
    bool progressWanted_ = false;
    bool progressShown_ = false;
    QString progressLabel_;
    QElapsedTimer fileClock_;
    QTimer ticker_;
    // Failures already seen on standard output need not be seen twice on one screen.
    bool outputIsErrorStream_ = false;
};

} // namespace brackenhue::cli
