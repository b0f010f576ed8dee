#include "engine/FileJob.h"

#include "engine/Bitrate.h"
#include "engine/LosslessRoute.h"
#include "shared/Aside.h"

#include <utility>

namespace brackenhue {

FileJob::FileJob(const QueuedFile& file, const ToolPaths& tools, QObject* parent)
    : QObject(parent)
    , file_(file)
    , tools_(tools)
    , workers_(new QObject(this))
    , stopRequested_(MakeStopFlag())
{
}

FileJob::~FileJob()
{
    // Anything still running stops with its tools; work aside finishes on its own and removes
    // its scratch file.
    stopRequested_->set();
}

void FileJob::enter(FilePhase phase)
{
    phase_ = phase;
    emit phaseChanged(phase);
}

FileOutcome FileJob::failed(const QString& bitrate, const QString& reason) const
{
    FileOutcome outcome = FailedOutcome(file_.input, file_.output, bitrate, reason);
    outcome.reencodeReason = whyNotLossless_;
    return outcome;
}

void FileJob::start()
{
    if (started_)
        return;
    started_ = true;
    if (const auto problem = InputProblem(file_.input))
        return end(failed(file_.bitrate, *problem));
    if (!file_.bitrate.isEmpty())
        return encode(file_.bitrate);
    if (!file_.lossless)
        return probe();
    // Only a file whose frames cannot be kept is probed and re-encoded.
    enter(FilePhase::Swapping);
    SwapFileAside(
        file_.input, file_.output, workers_,
        [this](const LosslessAttempt& attempt) {
            if (attempt.outcome)
                return end(*attempt.outcome);
            whyNotLossless_ = attempt.whyNot;
            if (stopRequested_->isSet())
                return end(failed(QString(), QString()));
            probe();
        },
        stopRequested_,
        [this] {
            // Only the placement is left, which waits for the disk: the job's slot can go to
            // the next file, as after an encoder's end.
            enter(FilePhase::Placing);
            emit encoderEnded();
        });
}

void FileJob::probe()
{
    enter(FilePhase::Probing);
    ProbeBitrate(tools_.ffmpeg, file_.input, workers_, [this](const BitrateProbe& probe) {
        if (!probe.problem.isEmpty())
            return end(failed(QString(), probe.problem));
        garbledProbeLines_ = probe.garbledLines;
        if (!BitrateProblem(probe.rate))
            return encode(probe.rate);
        rateFromFrames(probe.rate);
    });
}

void FileJob::rateFromFrames(const QString& probedRate)
{
    // FFmpeg cannot describe every stream SoX reads (free format): the frames tell the rate.
    RunAside<std::optional<int>>(
        AsideLane::Files, workers_,
        [input = file_.input](const std::atomic<bool>&) -> std::optional<int> {
            return BitrateFromFrames(input);
        },
        [this, probedRate](std::optional<int> rate) {
            if (rate)
                return encode(QString::number(*rate));
            if (probedRate.isEmpty())
                return end(failed(QString(), QStringLiteral("It is not an MP3 file: it holds no "
                                                            "MPEG audio frames, and FFmpeg found "
                                                            "no audio in it either.")));
            end(failed(probedRate, BitrateProblem(probedRate).value_or(QString())));
        });
}

void FileJob::encode(const QString& bitrate)
{
    if (const auto problem = BitrateProblem(bitrate))
        return end(failed(bitrate, *problem));
    enter(FilePhase::Encoding);
    ConversionRequest request;
    request.sox = tools_.sox;
    request.input = file_.input;
    request.output = file_.output;
    request.bitrate = bitrate;
    request.encoded = [this] {
        enter(FilePhase::Checking);
        emit encoderEnded();
    };
    request.placing = [this] { enter(FilePhase::Placing); };
    request.stop = stopRequested_;
    ConvertFile(request, workers_, [this](const FileOutcome& outcome) { end(outcome); });
}

void FileJob::stop()
{
    if (ended_ || stopRequested_->isSet())
        return;
    stopRequested_->set();
    if (!started_ || inAsideWork())
        return;             // what runs aside tells its own end
    delete workers_.data(); // stops the tools; the conversion removes its scratch file
    end(failed(QString(), QString()));
}

void FileJob::end(FileOutcome outcome)
{
    if (ended_)
        return;
    ended_ = true;
    if (!outcome.converted && stopRequested_->isSet()) {
        outcome.stopped = true;
        outcome.reason = StoppedReason();
    }
    if (outcome.reencodeReason.isEmpty() && outcome.route == Route::Reencode)
        outcome.reencodeReason = whyNotLossless_;
    outcome.garbledProbeLines = garbledProbeLines_;
    // Called from within one of the workers' tools: they go once that has returned.
    if (workers_)
        workers_->deleteLater();
    emit finished(outcome);
}

} // namespace brackenhue
