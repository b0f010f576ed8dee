/*
 * Exchanges an MP3's channels without re-encoding and places the result as a converted file.
 * SwapFileNow checks the input, the output's place and the stop flag, then swaps into a scratch
 * file beside the output. Before committing, it checks that the input did not change while read
 * and that the scratch file is as long as the input. Once the scratch file exists, every way out
 * except a successful commit removes it. An attempt with no outcome sends the caller to re-encode,
 * and SwapFileAside runs the same on the files lane.
 */
#include "engine/LosslessRoute.h"

#include "engine/SafeReplace.h"
#include "engine/Tools.h"
#include "engine/lossless/LosslessSwap.h"
#include "shared/Aside.h"
#include "shared/FileChecks.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace brackenhue {
namespace {

// Wraps a failure in an attempt whose outcome is set, so the caller reports it rather than
// re-encoding; the route stays Lossless and the bit rate empty.
LosslessAttempt Failed(const FileOutcome& outcome, const QString& reason)
{
    FileOutcome failed = FailedOutcome(outcome.input, outcome.output, QString(), reason);
    failed.route = Route::Lossless;
    return {failed, QString()};
}

} // namespace

LosslessAttempt SwapFileNow(const QString& input, const QString& output, const SharedStopFlag& stop,
                            const std::function<void()>& written)
{
    FileOutcome outcome;
    outcome.input = input;
    outcome.output = output;
    outcome.route = Route::Lossless;
    if (const auto problem = InputProblem(input))
        return Failed(outcome, *problem);
    if (FolderExists(output))
        return Failed(outcome, QStringLiteral("A folder stands where the output \"%1\" should go.")
                                   .arg(QDir::toNativeSeparators(output)));
    if (StopRequested(stop))
        return Failed(outcome, StoppedReason());

    // Made beside the output so the finished file can be renamed into place; an empty path means
    // it could not be made, and its error becomes the reason.
    const Scratch scratch = CreateScratchBeside(output);
    if (scratch.path.isEmpty())
        return Failed(outcome, scratch.error);
    // Fails with the reason, adding that of a scratch file that could not be removed.
    const auto fail = [&](const QString& reason) {
        const auto kept = DiscardScratch(scratch.path);
        return Failed(outcome, kept ? reason + u' ' + *kept : reason);
    };
    const QByteArray inputName = QFile::encodeName(input);
    struct stat before { };
    // Size and modification time taken before the swap are what the checks after it compare
    // against.
    if (::stat(inputName.constData(), &before) != 0)
        return fail(QStringLiteral("Cannot reach \"%1\": %2")
                        .arg(QDir::toNativeSeparators(input),
                             QString::fromLocal8Bit(std::strerror(errno))));
    const LosslessSwapResult swapped = SwapFileLosslessly(input, scratch.path, stop.get());
    switch (swapped.outcome) {
    case LosslessOutcome::NotLossless:
        // Not suited to this route: the scratch file goes and the attempt carries only the reason,
        // unless the scratch file could not be removed, which fails the file.
        if (const auto kept = DiscardScratch(scratch.path))
            return Failed(outcome, *kept);
        return {std::nullopt, swapped.reason};
    case LosslessOutcome::Failed:
        return fail(swapped.reason);
    case LosslessOutcome::Mono:
        return fail(QStringLiteral("It has only one channel, so there is nothing to exchange."));
    case LosslessOutcome::Swapped:
        break;
    }
    // A file written to while it was read gives no whole result. The exchange changes bits,
    // never lengths: a result of another size than the input is not the whole file.
    struct stat after { };
    // For instance, an input of 5,000,000 bytes that grew to 5,000,417, or whose nanosecond time
    // moved while it was read, fails here.
    if (::stat(inputName.constData(), &after) != 0 || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        return fail(QStringLiteral("\"%1\" changed while it was read.")
                        .arg(QDir::toNativeSeparators(input)));
    struct stat result { };
    if (::stat(QFile::encodeName(scratch.path).constData(), &result) != 0 ||
        result.st_size != before.st_size) {
        const auto cause = WriteShortfallCause(scratch.path, qint64(before.st_size));
        return fail(QStringLiteral("The exchanged file came out incomplete: %1")
                        .arg(cause.value_or(QStringLiteral("is the disk full?"))));
    }
    // Found before the commit, which is told whether it is replacing the input.
    outcome.replacedInput = IsSameFile(input, output);
    if (written)
        written();
    if (const auto error =
            CommitScratch(scratch.path, output, {input, outcome.replacedInput, stop}))
        return fail(*error);
    outcome.converted = true;
    return {outcome, QString()};
}

void SwapFileAside(const QString& input, const QString& output, QObject* context,
                   std::function<void(const LosslessAttempt&)> done, SharedStopFlag stop,
                   std::function<void()> written)
{
    // The lambda ignores the atomic flag it is handed and watches stop instead; reach is the
    // milestone that arrives on the context's thread as written.
    RunAsideWithMilestone<LosslessAttempt>(
        AsideLane::Files, context,
        [input, output, stop](const std::atomic<bool>&, const std::function<void()>& reach) {
            return SwapFileNow(input, output, stop, reach);
        },
        std::move(written), [done = std::move(done)](LosslessAttempt attempt) { done(attempt); });
}

} // namespace brackenhue
