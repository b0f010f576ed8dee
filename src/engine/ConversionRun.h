#pragma once

#include "engine/Conversion.h"
#include "engine/ProgressSink.h"
#include "engine/Tools.h"
#include "shared/ErrorReport.h"
#include "shared/PointerCode.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace brackenhue {

inline constexpr char kNoFilesMessage[] = "No files added.";
inline constexpr char kNoFolderMessage[] = "Folder does not exist. Please select another folder.";
inline constexpr char kDoneMessage[] = "Done.";

// What a run needs of its front end. Every value is read at the moment the run needs it, so a
// change the user makes during a run (another output folder, another bit rate) applies from
// the next file on.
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
    // The message that closes a run: "Done." and the files that failed. A front end that has
    // already shown each file's outcome may leave it out.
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

// The conversion run behind "Start Converting": every queued file, first to last, gets a
// channel-exchanged copy in the output folder. The run never blocks the event loop: each tool
// runs asynchronously and the next step starts when it has ended.
class ConversionRun final : public QObject {
    Q_OBJECT
public:
    explicit ConversionRun(RunHost& host, QObject* parent = nullptr);

    // True from the start of a run to its end; a second start is refused meanwhile.
    bool isConverting() const { return converting_; }

    // Starts a run and returns at once; false when one is already going.
    bool start();

signals:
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

    struct Entry {
        int index = 0;
        QString input;
        QString output;
    };

    void onToolsDeployed(const ToolPaths& tools);
    void beginEntry(int index);
    void continueEntry(Entry entry);
    void probeEntry(const Entry& entry);
    void convertEntry(const Entry& entry, const QString& bitrate);
    void entryDone(int index, const FileOutcome& outcome);
    void endRun(RunSummary::End end);

    RunHost& host_;
    std::optional<StepGuard> guard_;
    bool converting_ = false;
    ToolPaths tools_;
    int loopBound_ = 0;
    RunSummary summary_;
};

} // namespace brackenhue
