#pragma once

#include "engine/Bitrate.h"
#include "engine/ConversionScheduler.h"
#include "engine/Tools.h"
#include "shared/ErrorReport.h"
#include "ui/PointerCode.h"
#include "ui/ProgressSink.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

namespace brackenhue {

inline constexpr char kNoFilesMessage[] = "No files added.";
inline constexpr char kNoFolderMessage[] = "Folder does not exist. Please select another folder.";
inline constexpr char kDoneMessage[] = "Done.";

struct RunSummary;

// What a run needs of the window. The queue, the output folder and the bit rate are read when
// the run starts; a change made during the run applies to the next one.
class RunHost {
public:
    virtual ~RunHost() = default;
    virtual int entryCount() const = 0;
    virtual QString entryText(int index) const = 0; // 1 to entryCount()
    virtual QString outputFolderText() const = 0;
    virtual int bitrateIndex() const = 0; // 0 "Same bit rate as input file", -1 none chosen
    virtual QString bitrateText() const = 0;
    // Whether a file that is to keep its bit rate takes the lossless route when it can.
    virtual bool keepOriginalAudio() const { return false; }
    virtual void setPointer(PointerCode code) = 0;
    // A modal message with an OK button and the application title; returns once acknowledged.
    virtual void showMessage(const QString& text) = 0;
    // The message that closes a run ("Done." and the files that failed, or what a stop left);
    // the summary carries the whole failure list and the run's output folder.
    virtual void showDone(const QString& text, const RunSummary& summary) = 0;
    virtual ProgressSink& progressBar() = 0;
    virtual ErrorReporter& errorReporter() = 0;
};

struct RunSummary {
    enum class End { NoFiles, NoFolder, ToolsMissing, Done, Stopped };
    End end = End::Done;
    int total = 0; // the files the run took
    int attempted = 0;
    int converted = 0;
    int stopped = 0;           // files under way when the run was stopped
    int keptOriginalAudio = 0; // converted files that took the lossless route
    QList<FileOutcome> failures;
    QString toolsProblem;
    QString outputFolder; // where the results went
};

// How far a run has come: files ended of the run's files, and the time left as far as the pace
// so far tells (nothing until the first file has ended).
struct RunProgress {
    int ended = 0;
    int total = 0;
    std::optional<qint64> secondsLeft;
};

// The window's caption during a run: "3 of 20 · about 1 min left — Brackenhue".
QString RunProgressTitle(const RunProgress& progress, const QString& caption);

// What the list's status column says of a file that has ended.
QString EntryStatusText(const FileOutcome& outcome);

// The end of a run in one line, for a desktop notification.
QString RunEndLine(const RunSummary& summary);

// The caption while several files are under way: the first of them, and how many more run.
QString SeveralFilesCaption(const QString& inputPath, int others);

// The caption while an entry is worked on.
QString ProcessingCaption(const QString& inputPath);

// "Done.", followed, when files kept their original audio, by how many of the converted ones
// did, and, when files failed, by how many and, for each, the file and the reason. A message box
// has to fit on the screen, so a long list is cut after the first few.
inline constexpr int kDoneMessageFailuresShown = 12;
QString ComposeDoneMessage(int attempted, const QList<FileOutcome>& failures,
                           int keptOriginalAudio = 0);

// What a stopped run leaves: how many of its files were converted before the stop, and the
// files that failed before it.
QString ComposeStoppedMessage(int converted, int total, const QList<FileOutcome>& failures);

// Every failure, each as the file and the reason, for the message's copyable details.
QString FailureDetails(const QList<FileOutcome>& failures);

// The probe's error trap: reports each audio line of FFmpeg's description that had no bit rate,
// with the probe's own location text. The conversion goes on regardless.
void GetBitrateOfMP3(const QStringList& garbledLines, ErrorReporter& reporter);

// What the bit-rate box asks of one file (ChooseBitrate), under the procedure's own trap.
BitrateChoice GetBitrateCombo(const QString& entryText, const QString& inputPath,
                              ErrorReporter& reporter);

// "Start Converting": the window's face of a run. It checks the list and the output folder,
// hands the queue to the engine's scheduler, and turns what the scheduler tells (file started,
// its phases, its outcome) into the window's bar, captions, pointer and closing message. The
// bar's captions follow the rhythm of the original tool's two waits: a count every 100 ms while
// FFmpeg describes a file, and the entry's caption with a slow count and push while SoX works.
class WindowRun final : public QObject {
    Q_OBJECT
public:
    explicit WindowRun(RunHost& host, QObject* parent = nullptr);
    ~WindowRun() override;

    // True from the start of a run to its end; a second start is refused meanwhile.
    bool isConverting() const { return converting_; }

    // Starts a run and returns at once; false when one is already going.
    bool start();

    // A tool look-up begun ahead of time, at the program's start, that the next run takes
    // instead of asking anew; later runs ask again, so a tool installed meanwhile is found.
    void useToolsAhead(std::unique_ptr<ToolsAhead> ahead) { toolsAhead_ = std::move(ahead); }

    // Stops the run: every tool stops, unfinished scratch files go, files not yet started stay
    // untouched. finished() follows once the files under way have ended. False when no run is
    // going or it is already stopping.
    bool stop();
    bool isStopping() const { return converting_ && stopAsked_; }
    // Converting, and not yet at the closing message: there is something a stop would end.
    bool isWorking() const { return converting_ && !closing_; }

    // How many files are converted at once: 0 (the default) for one per processor. A run of
    // one file, or with one job, works file by file with the bar's per-entry rhythm.
    void setJobs(int jobs) { jobs_ = jobs; }

    RunProgress progress() const;

signals:
    // index counts from 1, as the list's entries do.
    void entryStarted(int index, int count, const QString& inputPath);
    void fileFinished(int index, const brackenhue::FileOutcome& outcome);
    void finished(const brackenhue::RunSummary& summary);
    // The run has taken the list's first count entries; their statuses start.
    void filesTaken(int count);
    // A file started or ended: progress() has moved.
    void progressChanged();

private:
    // The run's numbered steps, in the order they stand.
    enum Step : int {
        kRefuseSecondRun = StepNumber(1),
        kCheckList = StepNumber(2),
        kCheckFolder = StepNumber(3),
        kShowBusy = StepNumber(4),
        kDeployTools = StepNumber(5),
        kFixLoopBound = StepNumber(6),
        kReadEntry = StepNumber(7),
        kSetProgressValue = StepNumber(8),
        kSetProgressCaption = StepNumber(9),
        kShowBusyAgain = StepNumber(10),
        kFormOutputPath = StepNumber(11),
        kChooseBitrate = StepNumber(12),
        kConvert = StepNumber(13),
        kRecordOutcome = StepNumber(14),
        kShowDefaultPointer = StepNumber(15),
        kResetProgress = StepNumber(16),
        kShowDone = StepNumber(17),
    };

    // Which of the original tool's waits the bar is showing.
    enum class Wait { None, Probe, Conversion };

    void onToolsFound(const ToolPaths& tools);
    void onFileStarted(int index, const QString& input);
    void onFilePhase(FilePhase phase);
    void onStopped();
    void finishRun(const QString& message, RunSummary::End end);
    void showSeveralCaption();
    void onFileFinished(int index, const FileOutcome& outcome);
    void onAllFinished();
    void beginWait(Wait wait);
    void endWait();
    void onPoll();
    void endRun(RunSummary::End end);

    RunHost& host_;
    std::optional<StepGuard> guard_;
    std::unique_ptr<QObject> toolLookup_;
    std::unique_ptr<ToolsAhead> toolsAhead_;
    std::unique_ptr<ConversionScheduler> scheduler_;
    bool converting_ = false;
    int loopBound_ = 0;
    RunSummary summary_;

    Wait wait_ = Wait::None;
    int polls_ = 0;
    QString baseCaption_;
    int baseValue_ = 0;
    int itemCount_ = 1;
    QTimer pollTimer_;

    int jobs_ = 0;
    bool several_ = false; // more than one file may be under way
    bool stopAsked_ = false;
    bool closing_ = false;            // every file has ended; the closing message is up
    std::map<int, QString> underWay_; // index from 0 -> input, while several run
    int namedFile_ = -1;              // the file the caption names
    int ended_ = 0;
    QElapsedTimer clock_;
};

} // namespace brackenhue
