/*
 * Works through the host's list of files one entry at a time, without blocking the window. start
 * checks that there are files and an output folder, then deploys the tools; onToolsDeployed fixes
 * how many entries the run covers and begins with entry 1. Each entry hops through the event loop:
 * beginEntry updates the bar, continueEntry picks the bit rate and either converts directly,
 * probes the input's rate first, or tries the lossless route before falling back to probing. Every
 * path ends in entryDone, which adds the outcome to summary_ and schedules the next index. endRun
 * closes the run, and each host call meanwhile runs through guard_ under its own step name.
 */
#include "engine/ConversionRun.h"

#include "engine/Bitrate.h"
#include "engine/LosslessRoute.h"
#include "engine/PathNames.h"
#include "engine/RunnerProgress.h"
#include "shared/FileChecks.h"

#include <QDir>
#include <QTimer>

namespace brackenhue {

QString ProcessingCaption(const QString& inputPath)
{
    return QStringLiteral("Processing: ") + FileNameOf(inputPath);
}

// The converted count is what remains after the failures: with 10 attempted and 2 failed, 8 counts
// as converted. If all 8 kept their audio, the message says "Every converted file"; if 3 did, it
// says "3 of 8". Failures are listed up to kDoneMessageFailuresShown, and any beyond that are only
// counted.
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

ConversionRun::ConversionRun(RunHost& host, QObject* parent)
    : QObject(parent)
    , host_(host)
{
}

bool ConversionRun::start()
{
    // A second start while a run is in flight changes nothing and returns false.
    if (converting_)
        return false;
    converting_ = true;
    // guard_ exists only from here until endRun, and every later step dereferences it, so none of
    // them may run outside a run.
    guard_.emplace(location::kPushButton2Click, host_.errorReporter());
    summary_ = RunSummary{};

    bool empty = false;
    // If the guarded check itself fails, empty stays false and the run goes on.
    guard_->run(kCheckList, [&] { empty = host_.entryCount() == 0; });
    if (empty) {
        host_.showMessage(QString::fromLatin1(kNoFilesMessage));
        endRun(RunSummary::End::NoFiles);
        // Answers true because the run did start: it has ended and finished has been emitted.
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
    // Deployment answers later, so start returns before any file is touched; the run goes on in
    // onToolsDeployed.
    guard_->run(kDeployTools, [&] {
        DeployTools(this, [this](const ToolPaths& tools) { onToolsDeployed(tools); });
    });
    return true;
}

void ConversionRun::onToolsDeployed(const ToolPaths& tools)
{
    tools_ = tools;
    if (!tools.ready()) {
        // Nothing can be converted; say what to install instead of failing file after file.
        summary_.toolsProblem = tools.problem;
        // Undoes the busy pointer that start set, since no entry will follow.
        host_.setPointer(PointerCode::Default);
        host_.showMessage(tools.problem);
        endRun(RunSummary::End::ToolsMissing);
        return;
    }
    // The bound is fixed here, so entries added during the run are left out. The check in
    // beginEntry also stops early if entries are removed.
    guard_->run(kFixLoopBound, [&] { loopBound_ = host_.entryCount(); });
    beginEntry(1);
}

void ConversionRun::beginEntry(int index)
{
    if (index > loopBound_ || index > host_.entryCount()) {
        guard_->run(kShowDefaultPointer, [&] { host_.setPointer(PointerCode::Default); });
        guard_->run(kResetProgress, [&] {
            host_.progressBar().setValue(0);
            host_.progressBar().setCaption(QString::fromLatin1(kIdleCaption));
        });
        guard_->run(kShowDone, [&] {
            host_.showDone(ComposeDoneMessage(summary_.attempted, summary_.failures,
                                              summary_.keptOriginalAudio));
        });
        endRun(RunSummary::End::Done);
        return;
    }
    Entry entry;
    entry.index = index;
    guard_->run(kReadEntry, [&] { entry.input = host_.entryText(index); });
    emit entryStarted(index, loopBound_, entry.input);
    guard_->run(kSetProgressValue, [&] {
        // The share of the entry being worked on, of the list as it is now.
        const double share = double(index) / double(host_.entryCount()) * 100.0;
        host_.progressBar().setValue(RoundHalfEven(share));
    });
    guard_->run(kSetProgressCaption,
                [&] { host_.progressBar().setCaption(ProcessingCaption(entry.input)); });
    // Let the window catch up before the entry's work starts.
    QTimer::singleShot(0, this, [this, entry] { continueEntry(entry); });
}

void ConversionRun::continueEntry(Entry entry)
{
    // A handler that ran in the meantime may have reset the pointer.
    guard_->run(kShowBusyAgain, [&] { host_.setPointer(PointerCode::Busy); });
    guard_->run(kFormOutputPath,
                [&] { entry.output = OutputPathFor(host_.outputFolderText(), entry.input); });
    // An input that is missing, empty or not a regular file fails before any probe, with an empty
    // bit rate.
    if (const auto problem = InputProblem(entry.input)) {
        entryDone(entry.index, FailedOutcome(entry.input, entry.output, QString(), *problem));
        return;
    }
    // Probing is the default: at or below kSameBitrateIndex, or if the guarded step fails, the
    // input's own rate is probed.
    BitrateChoice choice{true, QString()};
    guard_->run(kChooseBitrate, [&] {
        if (host_.bitrateIndex() > kSameBitrateIndex)
            choice = GetBitrateCombo(host_.bitrateText(), entry.input);
    });
    if (!choice.probe) {
        convertEntry(entry, choice.text);
        return;
    }
    // Without keeping the original audio, the rate is probed and the file is re-encoded.
    if (!host_.keepOriginalAudio()) {
        probeEntry(entry);
        return;
    }
    // Keeping the input's bit rate, the frames themselves can often be kept: only a file that
    // does not allow it is probed and re-encoded.
    SwapFileAside(entry.input, entry.output, this, [this, entry](const LosslessAttempt& attempt) {
        // An outcome, whether a success or a failure, settles the file on the lossless route; no
        // outcome means it falls back to probing and re-encoding.
        if (attempt.outcome)
            entryDone(entry.index, *attempt.outcome);
        else
            probeEntry(entry);
    });
}

void ConversionRun::probeEntry(const Entry& entry)
{
    GetBitrateOfMP3(tools_.ffmpeg, entry.input, &host_.progressBar(), host_.errorReporter(), this,
                    [this, entry](const QString& rate) { convertEntry(entry, rate); });
}

void ConversionRun::convertEntry(const Entry& entry, const QString& bitrate)
{
    if (const auto problem = BitrateProblem(bitrate)) {
        entryDone(entry.index, FailedOutcome(entry.input, entry.output, bitrate, *problem));
        return;
    }
    ConversionRequest request;
    // run answers false when the guarded step failed; the file is then recorded as failed and the
    // report explains why.
    bool ready = guard_->run(kConvert, [&] {
        request.sox = tools_.sox;
        request.input = entry.input;
        request.output = entry.output;
        request.bitrate = bitrate;
        request.bar = &host_.progressBar();
        // After a probe the bar says "Progress Bar"; that is the caption the runner keeps.
        request.baseCaption = host_.progressBar().caption();
        request.baseValue = host_.progressBar().value();
        request.itemCount = host_.entryCount();
    });
    if (!ready) {
        entryDone(entry.index, FailedOutcome(entry.input, entry.output, bitrate,
                                             QStringLiteral("It was not converted; see the error "
                                                            "report.")));
        return;
    }
    const int index = entry.index;
    ConvertFile(request, this,
                [this, index](const FileOutcome& outcome) { entryDone(index, outcome); });
}

void ConversionRun::entryDone(int index, const FileOutcome& outcome)
{
    // Every entry that reaches this point counts as attempted, including those that failed before
    // any tool ran.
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
    emit fileFinished(index, outcome);
    // The next entry starts from the event loop, so that the handlers of fileFinished finish
    // first.
    QTimer::singleShot(0, this, [this, index] { beginEntry(index + 1); });
}

void ConversionRun::endRun(RunSummary::End end)
{
    // converting_ is cleared and guard_ dropped before finished is emitted, so a slot connected to
    // it can start a new run.
    summary_.end = end;
    converting_ = false;
    guard_.reset();
    emit finished(summary_);
}

} // namespace brackenhue
