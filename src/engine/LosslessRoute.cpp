#include "engine/LosslessRoute.h"

#include "engine/SafeReplace.h"
#include "engine/Tools.h"
#include "engine/lossless/LosslessSwap.h"
#include "shared/Aside.h"
#include "shared/FileChecks.h"

#include <QDir>
#include <QFileInfo>

namespace brackenhue {
namespace {

LosslessAttempt Failed(const FileOutcome& outcome, const QString& reason)
{
    FileOutcome failed = FailedOutcome(outcome.input, outcome.output, QString(), reason);
    failed.route = Route::Lossless;
    return {failed, QString()};
}

} // namespace

LosslessAttempt SwapFileNow(const QString& input, const QString& output)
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

    const Scratch scratch = CreateScratchBeside(output);
    if (scratch.path.isEmpty())
        return Failed(outcome, scratch.error);
    const LosslessSwapResult swapped = SwapFileLosslessly(input, scratch.path);
    const auto drop = [&scratch] { DeleteFileQuietly(scratch.path); };
    switch (swapped.outcome) {
    case LosslessOutcome::NotLossless:
        drop();
        return {std::nullopt, swapped.reason};
    case LosslessOutcome::Failed:
        drop();
        return Failed(outcome, swapped.reason);
    case LosslessOutcome::Mono:
        drop();
        return Failed(outcome,
                      QStringLiteral("It has only one channel, so there is nothing to exchange."));
    case LosslessOutcome::Swapped:
        break;
    }
    // The exchange changes bits, never lengths: a result of another size is not the whole file.
    if (QFileInfo(scratch.path).size() != QFileInfo(input).size()) {
        drop();
        return Failed(outcome, QStringLiteral("The exchanged file came out incomplete. Is the "
                                              "disk full?"));
    }
    outcome.replacedInput = IsSameFile(input, output);
    if (const auto error =
            CommitScratch(scratch.path, output, outcome.replacedInput ? input : QString())) {
        drop();
        return Failed(outcome, *error);
    }
    outcome.converted = true;
    return {outcome, QString()};
}

void SwapFileAside(const QString& input, const QString& output, QObject* context,
                   std::function<void(const LosslessAttempt&)> done)
{
    RunAside<LosslessAttempt>(
        AsideLane::Files, context,
        [input, output](const std::atomic<bool>&) { return SwapFileNow(input, output); },
        [done = std::move(done)](LosslessAttempt attempt) { done(attempt); });
}

} // namespace brackenhue
