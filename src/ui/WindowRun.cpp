/*
 * Turns one press of "Start Converting" into a conversion run and into what the window shows of
 * it. start() checks the list and the output folder, then gets the tool paths, either from the
 * look-up begun at launch or from a fresh one. onToolsFound() then fixes the run's settings into a
 * queue and hands it to a ConversionScheduler. The scheduler's signals drive onFileStarted,
 * onFilePhase and onFileFinished, and finally onAllFinished or onStopped; both go through
 * finishRun to endRun. Every host access sits inside guard_ under a numbered step, and guard_
 * lives from start() until endRun().
 */
#include "ui/WindowRun.h"

#include "engine/Bitrate.h"
#include "engine/PathNames.h"
#include "engine/RunnerProgress.h"
#include "shared/FileChecks.h"
#include "ui/Locations.h"

#include <QDir>
#include <QThread>

namespace brackenhue {

namespace {

// The failures one by one, as many as a message box can show.
QString FailureLines(const QList<FileOutcome>& failures)
{
    QString message;
    // qMin needs both arguments of one type, hence the cast; with 15 failures, 12 are listed and
    // then "... and 3 more."
    const qsizetype shown = qMin(failures.size(), qsizetype(kDoneMessageFailuresShown));
    for (qsizetype i = 0; i < shown; ++i)
        message += QStringLiteral("\n\n%1\n%2")
                       .arg(QDir::toNativeSeparators(failures.at(i).input), failures.at(i).reason);
    if (failures.size() > shown)
        message += QStringLiteral("\n\n... and %1 more.").arg(failures.size() - shown);
    return message;
}

} // namespace

QString ProcessingCaption(const QString& inputPath)
{
    return QStringLiteral("Processing: ") + FileNameOf(inputPath);
}

QString ComposeDoneMessage(int attempted, const QList<FileOutcome>& failures, int keptOriginalAudio)
{
    QString message = QString::fromLatin1(kDoneMessage);
    // Example: 10 attempted with 2 failures gives 8 converted; 8 kept reads "Every converted
    // file…", and 5 kept reads "5 of 8 converted files…".
    const qsizetype converted = attempted - failures.size();
    // With no file on the lossless route, no audio sentence is added.
    if (keptOriginalAudio > 0)
        message += keptOriginalAudio == converted
                       ? QStringLiteral("\n\nEvery converted file kept its original audio (no "
                                        "re-encoding).")
                       : QStringLiteral("\n\n%1 of %2 converted files kept their original audio "
                                        "(no re-encoding); the others were re-encoded.")
                             .arg(keptOriginalAudio)
                             .arg(converted);
    // Without failures the message ends after "Done." and the optional audio sentence.
    if (failures.isEmpty())
        return message;
    message += QStringLiteral("\n\n%1 of %2 files could not be converted:")
                   .arg(failures.size())
                   .arg(attempted);
    return message + FailureLines(failures);
}

QString ComposeStoppedMessage(int converted, int total, const QList<FileOutcome>& failures)
{
    QString message = QStringLiteral("Stopped.\n\n%1 of %2 files were converted before the stop; "
                                     "the files not yet started were left as they are.")
                          .arg(converted)
                          .arg(total);
    if (failures.isEmpty())
        return message;
    // Unlike the done message, this one gives no "of N", since files not yet started were never
    // attempted.
    message += QStringLiteral("\n\n%1 files could not be converted:").arg(failures.size());
    return message + FailureLines(failures);
}

// Unlike FailureLines this is not cut off, so the copyable details always carry every failure.
QString FailureDetails(const QList<FileOutcome>& failures)
{
    QStringList lines;
    for (const FileOutcome& failure : failures)
        lines << QDir::toNativeSeparators(failure.input) + u'\n' + failure.reason;
    return lines.join(QStringLiteral("\n\n"));
}

QString RunProgressTitle(const RunProgress& progress, const QString& caption)
{
    // ended counts every file that has ended, whether converted, failed or stopped.
    QString title = QStringLiteral("%1 of %2").arg(progress.ended).arg(progress.total);
    if (progress.secondsLeft) {
        const qint64 seconds = *progress.secondsLeft;
        if (seconds < 60)
            title += QStringLiteral(" · less than a minute left");
        else if (seconds < 90 * 60)
            title += QStringLiteral(" · about %1 min left").arg((seconds + 30) / 60);
        else
            title += QStringLiteral(" · about %1 h left").arg((seconds + 1800) / 3600);
    }
    return title + QStringLiteral(" — ") + caption;
}

QString EntryStatusText(const FileOutcome& outcome)
{
    // The order matters: a stopped outcome reads "stopped" whatever its other fields say, and a
    // failure is named before any route.
    if (outcome.stopped)
        return QStringLiteral("stopped");
    if (!outcome.converted)
        return QStringLiteral("failed: ") + outcome.reason;
    if (outcome.route == Route::Lossless)
        return QStringLiteral("converted (lossless)");
    // A re-encode gives its reason only when the outcome carries one.
    if (!outcome.reencodeReason.isEmpty())
        return QStringLiteral("converted (re-encoded: %1)").arg(outcome.reencodeReason);
    return QStringLiteral("converted (re-encoded)");
}

QString RunEndLine(const RunSummary& summary)
{
    QString line = summary.end == RunSummary::End::Stopped
                       ? QStringLiteral("Stopped. %1 of %2 files were converted before the stop.")
                       : QStringLiteral("Done. %1 of %2 files converted.");
    // Both templates take the converted count first and the total second.
    line = line.arg(summary.converted).arg(summary.total);
    if (!summary.failures.isEmpty())
        line += QStringLiteral(" %1 could not be converted.").arg(summary.failures.size());
    return line;
}

QString SeveralFilesCaption(const QString& inputPath, int others)
{
    const QString caption = ProcessingCaption(inputPath);
    // With no other file running, the caption is the plain processing caption.
    return others > 0 ? caption + QStringLiteral(" (+%1 more)").arg(others) : caption;
}

void GetBitrateOfMP3(const QStringList& garbledLines, ErrorReporter& reporter)
{
    StepGuard guard(location::kGetBitrateOfMP3, reporter);
    // Every audio line without a bit rate is reported on its own, under step 2 of the probe's
    // location; an empty list reports nothing.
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
    // Starts as no probe with the fallback rate, and it is returned as such unless the guarded
    // ChooseBitrate call assigns it.
    BitrateChoice choice{false, QString::fromLatin1(kFallbackBitrate)};
    guard.run(StepNumber(1), [&] { choice = ChooseBitrate(entryText, inputPath); });
    return choice;
}

WindowRun::WindowRun(RunHost& host, QObject* parent)
    : QObject(parent)
    , host_(host)
{
    // The poll timer is only started and stopped by the wait and caption methods; each timeout
    // runs onPoll.
    pollTimer_.setInterval(kPollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &WindowRun::onPoll);
}

WindowRun::~WindowRun() = default;

bool WindowRun::start()
{
    if (converting_)
        return false;
    // converting_ is set before any modal message, so a second start() pressed while such a box is
    // up returns false.
    converting_ = true;
    stopAsked_ = false;
    guard_.emplace(location::kPushButton2Click, host_.errorReporter());
    // Each run begins with an empty summary and its own guard, under the button's location.
    summary_ = RunSummary{};

    bool empty = false;
    guard_->run(kCheckList, [&] { empty = host_.entryCount() == 0; });
    if (empty) {
        host_.showMessage(QString::fromLatin1(kNoFilesMessage));
        endRun(RunSummary::End::NoFiles);
        // A run refused for an empty list still counts as started: endRun emits finished() with
        // End::NoFiles.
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
    std::optional<ToolPaths> foundAhead;
    guard_->run(kDeployTools, [&] {
        // The look-up begun at the program's start has mostly answered by now: the files then
        // start at once, not after the window's first paint.
        if (toolsAhead_ && (foundAhead = toolsAhead_->answered())) {
            toolsAhead_.reset();
            return;
        }
        toolLookup_ = std::make_unique<QObject>();
        auto found = [this](const ToolPaths& tools) { onToolsFound(tools); };
        if (toolsAhead_)
            toolsAhead_.release()->answer(toolLookup_.get(), std::move(found));
        else
            FindTools(toolLookup_.get(), std::move(found));
    });
    // onToolsFound is called outside the guarded step, and only while the run is still going.
    if (foundAhead && converting_)
        onToolsFound(*foundAhead);
    return true;
}

bool WindowRun::stop()
{
    // Refused while no run is going, after the closing message is up (closing_), or when a stop
    // was already asked.
    if (!isWorking() || stopAsked_)
        return false;
    stopAsked_ = true;
    // Before the tools are found nothing has started; the run ends when they are.
    if (scheduler_)
        scheduler_->stop();
    return true;
}

RunProgress WindowRun::progress() const
{
    RunProgress progress{ended_, summary_.total, std::nullopt};
    if (ended_ > 0 && clock_.isValid()) {
        const qint64 elapsed = clock_.elapsed() / 1000;
        // Estimates from the mean time per ended file; 4 of 20 ended after 60 s gives 60 × 16 / 4
        // = 240 s. Elapsed time is in whole seconds.
        progress.secondsLeft = elapsed * (summary_.total - ended_) / ended_;
    }
    return progress;
}

void WindowRun::onToolsFound(const ToolPaths& tools)
{
    if (!tools.ready()) {
        // Nothing can be converted; say what to install instead of failing file after file.
        summary_.toolsProblem = tools.problem;
        // Undoes the busy pointer set at kShowBusy. endRun is called directly, so neither showDone
        // nor the progress reset runs.
        host_.setPointer(PointerCode::Default);
        host_.showMessage(tools.problem);
        endRun(RunSummary::End::ToolsMissing);
        return;
    }
    // Entries added after this point are not taken by this run.
    guard_->run(kFixLoopBound, [&] { loopBound_ = host_.entryCount(); });
    // The settings of the moment the run starts hold for the whole run, so typing in the
    // output box or picking another rate meanwhile cannot give a run mixed results.
    QString folder;
    guard_->run(kFormOutputPath, [&] { folder = host_.outputFolderText(); });
    summary_.outputFolder = folder;
    summary_.total = loopBound_;
    if (stopAsked_)
        return finishRun(ComposeStoppedMessage(0, loopBound_, {}), RunSummary::End::Stopped);
    // Indices above kSameBitrateIndex pick a fixed rate. Otherwise choice stays probe, so each
    // file keeps its own rate.
    const bool fixedRate = host_.bitrateIndex() > kSameBitrateIndex;
    const QString rateText = host_.bitrateText();
    const bool lossless = host_.keepOriginalAudio();
    QList<QueuedFile> files;
    // Counts from 1, as entryText expects.
    for (int index = 1; index <= loopBound_; ++index) {
        QueuedFile file;
        guard_->run(kReadEntry, [&] { file.input = host_.entryText(index); });
        file.output = OutputPathFor(folder, file.input);
        BitrateChoice choice{true, QString()};
        guard_->run(kChooseBitrate, [&] {
            if (fixedRate)
                choice = GetBitrateCombo(rateText, file.input, host_.errorReporter());
        });
        // ChooseBitrate can itself answer probe. Only then does keepOriginalAudio apply; a fixed
        // rate sets bitrate instead.
        if (choice.probe)
            file.lossless = lossless;
        else
            file.bitrate = choice.text;
        files << file;
    }
    // As many files at once as the machine has processors, like the command line. A single
    // job goes file by file, first to last, with the bar showing the one file it works on.
    const int jobs = qMin(jobs_ > 0 ? jobs_ : QThread::idealThreadCount(), int(files.size()));
    several_ = jobs > 1;
    underWay_.clear();
    namedFile_ = -1;
    ended_ = 0;
    // Started just before the scheduler, so the time-left estimate measures conversions, not the
    // tool look-up.
    clock_.start();
    scheduler_ = std::make_unique<ConversionScheduler>(
        tools, files, qMax(1, jobs),
        several_ ? ConversionScheduler::SlotRelease::AfterEncoding
                 : ConversionScheduler::SlotRelease::AtItsEnd);
    ConversionScheduler* scheduler = scheduler_.get();
    // The connections are made before start(), so a signal emitted from within start() is not
    // missed.
    connect(scheduler, &ConversionScheduler::fileStarted, this, &WindowRun::onFileStarted);
    connect(scheduler, &ConversionScheduler::filePhase, this,
            [this](int, FilePhase phase) { onFilePhase(phase); });
    connect(scheduler, &ConversionScheduler::fileFinished, this, &WindowRun::onFileFinished);
    connect(scheduler, &ConversionScheduler::finished, this, [this] { onAllFinished(); });
    connect(scheduler, &ConversionScheduler::stopped, this, [this] { onStopped(); });
    // Emitted before any file starts, so every status exists before its entryStarted.
    emit filesTaken(loopBound_);
    scheduler->start();
    emit progressChanged();
}

void WindowRun::onFileStarted(int index, const QString& input)
{
    // The scheduler counts from 0, the list from 1.
    const int entry = index + 1;
    emit entryStarted(entry, loopBound_, input);
    if (several_) {
        underWay_[index] = input;
        showSeveralCaption();
    } else {
        guard_->run(kSetProgressValue, [&] {
            // The share of the entry being worked on, of the list as it is now.
            const double share = double(entry) / double(host_.entryCount()) * 100.0;
            // Shares the entry out of the list's current count, rounded half to even: entry 3 of 8
            // is 37.5, which gives 38.
            host_.progressBar().setValue(RoundHalfEven(share));
        });
        guard_->run(kSetProgressCaption,
                    [&] { host_.progressBar().setCaption(ProcessingCaption(input)); });
    }
    // A handler that ran in the meantime may have reset the pointer.
    guard_->run(kShowBusyAgain, [&] { host_.setPointer(PointerCode::Busy); });
    emit progressChanged();
}

// With several files under way the caption names the first of them; the runners' slow count
// follows that file from its start, and the bar shows the share of the run's files ended.
void WindowRun::showSeveralCaption()
{
    // When the last running file has ended, the count stops and no file is named.
    if (underWay_.empty()) {
        pollTimer_.stop();
        namedFile_ = -1;
        return;
    }
    // underWay_ is ordered by index, so the caption names the lowest running file; naming a new
    // one restarts its count at 0.
    if (underWay_.begin()->first != namedFile_) {
        namedFile_ = underWay_.begin()->first;
        polls_ = 0;
    }
    const QString base = SeveralFilesCaption(underWay_.begin()->second, int(underWay_.size()) - 1);
    // When ProgressRunnerCaption gives nothing, the bare base caption is shown.
    host_.progressBar().setCaption(ProgressRunnerCaption(base, polls_).value_or(base));
    if (!pollTimer_.isActive())
        pollTimer_.start();
}

void WindowRun::onFilePhase(FilePhase phase)
{
    // With several files, phases are ignored, since the caption follows showSeveralCaption
    // instead.
    if (several_)
        return;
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
    // Closes the previous wait first, so its caption is put back and the timer restarts cleanly.
    endWait();
    wait_ = wait;
    ProgressSink& bar = host_.progressBar();
    if (wait == Wait::Probe) {
        // The probe's count starts at 1 and is shown at once, before the first poll.
        polls_ = 1;
        bar.setCaption(PlainRunnerCaption(polls_));
    } else {
        polls_ = 0;
        // The conversion wait builds on the caption and value shown when it began; itemCount_ is
        // never 0.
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
    // After Wait::None the caption is left as it is, so calling endWait repeatedly is harmless.
    if (wait_ == Wait::Probe)
        bar.setCaption(QString::fromLatin1(kIdleCaption));
    else if (wait_ == Wait::Conversion)
        bar.setCaption(ProgressRunnerEndCaption(baseCaption_));
    wait_ = Wait::None;
}

void WindowRun::onPoll()
{
    // In several mode polls_ counts from the start of the named file, since showSeveralCaption
    // resets it.
    ++polls_;
    if (several_) {
        showSeveralCaption();
        return;
    }
    ProgressSink& bar = host_.progressBar();
    if (wait_ == Wait::Probe) {
        bar.setCaption(PlainRunnerCaption(polls_));
        return;
    }
    // Either optional may be empty, and then that part of the bar is left unchanged.
    if (const auto caption = ProgressRunnerCaption(baseCaption_, polls_))
        bar.setCaption(*caption);
    if (const auto value = ProgressRunnerValue(baseValue_, itemCount_, polls_))
        bar.setValue(*value);
}

void WindowRun::onFileFinished(int index, const FileOutcome& outcome)
{
    // Counts every ended file, failed and stopped included; progress() divides by it.
    ++ended_;
    if (several_) {
        underWay_.erase(index);
        host_.progressBar().setValue(
            RoundHalfEven(double(ended_) / double(qMax(1, loopBound_)) * 100.0));
        showSeveralCaption();
    } else {
        endWait();
    }
    // The probe's unreadable lines are reported, and the outcome is still recorded.
    if (!outcome.garbledProbeLines.isEmpty())
        GetBitrateOfMP3(outcome.garbledProbeLines, host_.errorReporter());
    guard_->run(kRecordOutcome, [&] {
        // attempted counts every ended file; a stopped one counts neither as converted nor as
        // failed.
        ++summary_.attempted;
        if (outcome.stopped) {
            ++summary_.stopped;
            return;
        }
        if (!outcome.converted) {
            summary_.failures << outcome;
            return;
        }
        ++summary_.converted;
        if (outcome.route == Route::Lossless)
            ++summary_.keptOriginalAudio;
    });
    emit fileFinished(index + 1, outcome);
    emit progressChanged();
}

void WindowRun::onAllFinished()
{
    finishRun(ComposeDoneMessage(summary_.attempted, summary_.failures, summary_.keptOriginalAudio),
              RunSummary::End::Done);
}

void WindowRun::onStopped()
{
    finishRun(ComposeStoppedMessage(summary_.converted, summary_.total, summary_.failures),
              RunSummary::End::Stopped);
}

void WindowRun::finishRun(const QString& message, RunSummary::End end)
{
    // From here isWorking() is false, so stop() is refused while the modal closing message is up.
    closing_ = true;
    pollTimer_.stop();
    wait_ = Wait::None;
    guard_->run(kShowDefaultPointer, [&] { host_.setPointer(PointerCode::Default); });
    guard_->run(kResetProgress, [&] {
        host_.progressBar().setValue(0);
        host_.progressBar().setCaption(QString::fromLatin1(kIdleCaption));
    });
    // end is set before showDone, so the host already sees how the run ended.
    summary_.end = end;
    guard_->run(kShowDone, [&] { host_.showDone(message, summary_); });
    endRun(end);
}

void WindowRun::endRun(RunSummary::End end)
{
    summary_.end = end;
    // Clears every flag before finished(), so a handler of that signal can start the next run.
    converting_ = false;
    stopAsked_ = false;
    closing_ = false;
    guard_.reset();
    // Called from the scheduler's own signal: it goes once that has returned.
    if (scheduler_)
        scheduler_.release()->deleteLater();
    if (toolLookup_)
        toolLookup_.release()->deleteLater();
    // finished() comes last, after the scheduler and the look-up object are scheduled for
    // deletion.
    emit finished(summary_);
}

} // namespace brackenhue
