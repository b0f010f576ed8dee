#include "ui/WindowRun.h"

#include "engine/Bitrate.h"
#include "engine/PathNames.h"
#include "engine/RunnerProgress.h"
#include "shared/FileChecks.h"
#include "ui/Locations.h"

#include <QDir>

namespace brackenhue {

QString ProcessingCaption(const QString& inputPath)
{
    return QStringLiteral("Processing: ") + FileNameOf(inputPath);
}

QString ComposeDoneMessage(int attempted, const QList<FileOutcome>& failures, int keptOriginalAudio)
{
    QString message = QString::fromLatin1(kDoneMessage);
    const qsizetype converted = attempted - failures.size();
    if (keptOriginalAudio > 0)
        message += keptOriginalAudio == converted
                       ? QStringLiteral("\n\nEvery converted file kept its original audio (no "
                                        "re-encoding).")
                       : QStringLiteral("\n\n%1 of %2 converted files kept their original audio "
                                        "(no re-encoding); the others were re-encoded.")
                             .arg(keptOriginalAudio)
                             .arg(converted);
    if (failures.isEmpty())
        return message;
    message += QStringLiteral("\n\n%1 of %2 files could not be converted:")
                   .arg(failures.size())
                   .arg(attempted);
    const qsizetype shown = qMin(failures.size(), qsizetype(kDoneMessageFailuresShown));
    for (qsizetype i = 0; i < shown; ++i)
        message += QStringLiteral("\n\n%1\n%2")
                       .arg(QDir::toNativeSeparators(failures.at(i).input), failures.at(i).reason);
    if (failures.size() > shown)
        message += QStringLiteral("\n\n... and %1 more.").arg(failures.size() - shown);
    return message;
}

void GetBitrateOfMP3(const QStringList& garbledLines, ErrorReporter& reporter)
{
    StepGuard guard(location::kGetBitrateOfMP3, reporter);
    guard.run(StepNumber(2), [&] {
        for (const QString& line : garbledLines)
            guard.report(QStringLiteral("FFmpeg's description has an audio line without a bit "
                                        "rate: %1")
                             .arg(line.trimmed()));
    });
}

BitrateChoice GetBitrateCombo(const QString& entryText, const QString& inputPath,
                              ErrorReporter& reporter)
{
    StepGuard guard(location::kGetBitrateCombo, reporter);
    BitrateChoice choice{false, QString::fromLatin1(kFallbackBitrate)};
    guard.run(StepNumber(1), [&] { choice = ChooseBitrate(entryText, inputPath); });
    return choice;
}

WindowRun::WindowRun(RunHost& host, QObject* parent)
    : QObject(parent)
    , host_(host)
{
    pollTimer_.setInterval(kPollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &WindowRun::onPoll);
}

WindowRun::~WindowRun() = default;

bool WindowRun::start()
{
    if (converting_)
        return false;
    converting_ = true;
    guard_.emplace(location::kPushButton2Click, host_.errorReporter());
    summary_ = RunSummary{};

    bool empty = false;
    guard_->run(kCheckList, [&] { empty = host_.entryCount() == 0; });
    if (empty) {
        host_.showMessage(QString::fromLatin1(kNoFilesMessage));
        endRun(RunSummary::End::NoFiles);
        return true;
    }
    bool folderMissing = false;
    guard_->run(kCheckFolder, [&] { folderMissing = !FolderExists(host_.outputFolderText()); });
    if (folderMissing) {
        host_.showMessage(QString::fromLatin1(kNoFolderMessage));
        endRun(RunSummary::End::NoFolder);
        return true;
    }
    guard_->run(kShowBusy, [&] { host_.setPointer(PointerCode::Busy); });
    guard_->run(kDeployTools, [&] {
        toolLookup_ = std::make_unique<QObject>();
        FindTools(toolLookup_.get(), [this](const ToolPaths& tools) { onToolsFound(tools); });
    });
    return true;
}

void WindowRun::onToolsFound(const ToolPaths& tools)
{
    if (!tools.ready()) {
        // Nothing can be converted; say what to install instead of failing file after file.
        summary_.toolsProblem = tools.problem;
        host_.setPointer(PointerCode::Default);
        host_.showMessage(tools.problem);
        endRun(RunSummary::End::ToolsMissing);
        return;
    }
    guard_->run(kFixLoopBound, [&] { loopBound_ = host_.entryCount(); });
    // The settings of the moment the run starts hold for the whole run, so typing in the
    // output box or picking another rate meanwhile cannot give a run mixed results.
    QString folder;
    guard_->run(kFormOutputPath, [&] { folder = host_.outputFolderText(); });
    const bool fixedRate = host_.bitrateIndex() > kSameBitrateIndex;
    const QString rateText = host_.bitrateText();
    const bool lossless = host_.keepOriginalAudio();
    QList<QueuedFile> files;
    for (int index = 1; index <= loopBound_; ++index) {
        QueuedFile file;
        guard_->run(kReadEntry, [&] { file.input = host_.entryText(index); });
        file.output = OutputPathFor(folder, file.input);
        BitrateChoice choice{true, QString()};
        guard_->run(kChooseBitrate, [&] {
            if (fixedRate)
                choice = GetBitrateCombo(rateText, file.input, host_.errorReporter());
        });
        if (choice.probe)
            file.lossless = lossless;
        else
            file.bitrate = choice.text;
        files << file;
    }
    // One file at a time, first to last, as the bar and its captions show one file.
    scheduler_ = std::make_unique<ConversionScheduler>(tools, files, 1,
                                                       ConversionScheduler::SlotRelease::AtItsEnd);
    ConversionScheduler* scheduler = scheduler_.get();
    connect(scheduler, &ConversionScheduler::fileStarted, this, &WindowRun::onFileStarted);
    connect(scheduler, &ConversionScheduler::filePhase, this,
            [this](int, FilePhase phase) { onFilePhase(phase); });
    connect(scheduler, &ConversionScheduler::fileFinished, this, &WindowRun::onFileFinished);
    connect(scheduler, &ConversionScheduler::finished, this, [this] { onAllFinished(); });
    scheduler->start();
}

void WindowRun::onFileStarted(int index, const QString& input)
{
    const int entry = index + 1;
    emit entryStarted(entry, loopBound_, input);
    guard_->run(kSetProgressValue, [&] {
        // The share of the entry being worked on, of the list as it is now.
        const double share = double(entry) / double(host_.entryCount()) * 100.0;
        host_.progressBar().setValue(RoundHalfEven(share));
    });
    guard_->run(kSetProgressCaption,
                [&] { host_.progressBar().setCaption(ProcessingCaption(input)); });
    // A handler that ran in the meantime may have reset the pointer.
    guard_->run(kShowBusyAgain, [&] { host_.setPointer(PointerCode::Busy); });
}

void WindowRun::onFilePhase(FilePhase phase)
{
    switch (phase) {
    case FilePhase::Probing:
        return beginWait(Wait::Probe);
    case FilePhase::Encoding:
        return beginWait(Wait::Conversion);
    case FilePhase::Checking:
    case FilePhase::Placing:
    case FilePhase::Swapping:
        return endWait();
    }
}

void WindowRun::beginWait(Wait wait)
{
    endWait();
    wait_ = wait;
    ProgressSink& bar = host_.progressBar();
    if (wait == Wait::Probe) {
        polls_ = 1;
        bar.setCaption(PlainRunnerCaption(polls_));
    } else {
        polls_ = 0;
        baseCaption_ = bar.caption();
        baseValue_ = bar.value();
        itemCount_ = qMax(1, host_.entryCount());
    }
    pollTimer_.start();
}

void WindowRun::endWait()
{
    pollTimer_.stop();
    ProgressSink& bar = host_.progressBar();
    if (wait_ == Wait::Probe)
        bar.setCaption(QString::fromLatin1(kIdleCaption));
    else if (wait_ == Wait::Conversion)
        bar.setCaption(ProgressRunnerEndCaption(baseCaption_));
    wait_ = Wait::None;
}

void WindowRun::onPoll()
{
    ++polls_;
    ProgressSink& bar = host_.progressBar();
    if (wait_ == Wait::Probe) {
        bar.setCaption(PlainRunnerCaption(polls_));
        return;
    }
    if (const auto caption = ProgressRunnerCaption(baseCaption_, polls_))
        bar.setCaption(*caption);
    if (const auto value = ProgressRunnerValue(baseValue_, itemCount_, polls_))
        bar.setValue(*value);
}

void WindowRun::onFileFinished(int index, const FileOutcome& outcome)
{
    endWait();
    if (!outcome.garbledProbeLines.isEmpty())
        GetBitrateOfMP3(outcome.garbledProbeLines, host_.errorReporter());
    guard_->run(kRecordOutcome, [&] {
        ++summary_.attempted;
        if (!outcome.converted) {
            summary_.failures << outcome;
            return;
        }
        ++summary_.converted;
        if (outcome.route == Route::Lossless)
            ++summary_.keptOriginalAudio;
    });
    emit fileFinished(index + 1, outcome);
}

void WindowRun::onAllFinished()
{
    guard_->run(kShowDefaultPointer, [&] { host_.setPointer(PointerCode::Default); });
    guard_->run(kResetProgress, [&] {
        host_.progressBar().setValue(0);
        host_.progressBar().setCaption(QString::fromLatin1(kIdleCaption));
    });
    guard_->run(kShowDone, [&] {
        host_.showDone(
            ComposeDoneMessage(summary_.attempted, summary_.failures, summary_.keptOriginalAudio));
    });
    endRun(RunSummary::End::Done);
}

void WindowRun::endRun(RunSummary::End end)
{
    summary_.end = end;
    converting_ = false;
    guard_.reset();
    // Called from the scheduler's own signal: it goes once that has returned.
    if (scheduler_)
        scheduler_.release()->deleteLater();
    if (toolLookup_)
        toolLookup_.release()->deleteLater();
    emit finished(summary_);
}

} // namespace brackenhue
