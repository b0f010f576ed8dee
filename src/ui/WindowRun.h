#pragma once

#include "engine/Bitrate.h"
#include "engine/ConversionScheduler.h"
#include "engine/ProgressSink.h"
#include "engine/Tools.h"
#include "shared/ErrorReport.h"
#include "ui/PointerCode.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace brackenhue {

inline constexpr char kNoFilesMessage[] = "No files added.";
inline constexpr char kNoFolderMessage[] = "Folder does not exist. Please select another folder.";
inline constexpr char kDoneMessage[] = "Done.";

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
    // The message that closes a run: "Done." and the files that failed.
    virtual void showDone(const QString& text) { showMessage(text); }
    virtual ProgressSink& progressBar() = 0;
    virtual ErrorReporter& errorReporter() = 0;
};

struct RunSummary {
    enum class End { NoFiles, NoFolder, ToolsMissing, Done };
    End end = End::Done;
    int attempted = 0;
    int converted = 0;
    int keptOriginalAudio = 0; // converted files that took the lossless route
    QList<FileOutcome> failures;
    QString toolsProblem;
};

// The caption while an entry is worked on.
QString ProcessingCaption(const QString& inputPath);

// "Done.", followed, when files kept their original audio, by how many of the converted ones
// did, and, when files failed, by how many and, for each, the file and the reason. A message box
// has to fit on the screen, so a long list is cut after the first few.
inline constexpr int kDoneMessageFailuresShown = 12;
QString ComposeDoneMessage(int attempted, const QList<FileOutcome>& failures,
                           int keptOriginalAudio = 0);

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

signals:
    // index counts from 1, as the list's entries do.
    void entryStarted(int index, int count, const QString& inputPath);
    void fileFinished(int index, const brackenhue::FileOutcome& outcome);
    void finished(const brackenhue::RunSummary& summary);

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
    void onFileFinished(int index, const FileOutcome& outcome);
    void onAllFinished();
    void beginWait(Wait wait);
    void endWait();
    void onPoll();
    void endRun(RunSummary::End end);

    RunHost& host_;
    std::optional<StepGuard> guard_;
    std::unique_ptr<QObject> toolLookup_;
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
};

} // namespace brackenhue
