/*
 * Predicts, without writing, how converting one file would go. An input problem ends the plan at
 * once. An output problem is recorded, but planning goes on so the route and reason are still
 * given. A fixed bit rate or a re-encode request decides the route from the request alone;
 * otherwise the whole input is read and the in-memory swap decides.
 */
#include "engine/RoutePlan.h"

#include "engine/lossless/LosslessSwap.h"
#include "shared/FileChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace brackenhue {
namespace {

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Why no result could be written where output goes, or nothing when it could.
std::optional<QString> OutputProblem(const QString& output)
{
    if (FolderExists(output))
        return QStringLiteral("A folder stands where the output \"%1\" should go.")
            .arg(Shown(output));
    // A folder that is not there yet is made, as "mkdir -p" would, in the nearest one that is.
    QString folder = QFileInfo(output).absolutePath();
    // Walks up to the nearest existing ancestor: for /m/new/sub/a.mp3 with only /m present, folder
    // goes /m/new/sub, /m/new, then /m.
    while (!FileExists(folder) && folder != QStringLiteral("/"))
        folder = QFileInfo(folder).absolutePath();
    // That ancestor may be a file, under which no folder can be made.
    if (!FolderExists(folder))
        return QStringLiteral("The output folder cannot be made: \"%1\" is not a folder.")
            .arg(Shown(folder));
    // A scratch file (or a folder) is created there, and renamed.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("Cannot create a file in the folder \"%1\": %2")
            .arg(Shown(folder), QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

} // namespace

RoutePlan PlanRoute(const QString& input, const QString& output, const QString& bitrate,
                    bool lossless)
{
    RoutePlan plan;
    if (const auto problem = InputProblem(input)) {
        plan.failure = problem;
        return plan;
    }
    plan.failure = OutputProblem(output);
    if (!bitrate.isEmpty()) {
        plan.reason = QStringLiteral("a fixed bit rate of %1 kbit/s was asked for").arg(bitrate);
        return plan;
    }
    if (!lossless) {
        plan.reason = QStringLiteral("re-encoding was asked for");
        return plan;
    }
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly)) {
        plan.failure =
            QStringLiteral("Cannot read \"%1\": %2").arg(Shown(input), file.errorString());
        return plan;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        plan.failure =
            QStringLiteral("Cannot read \"%1\": %2").arg(Shown(input), file.errorString());
        return plan;
    }
    const LosslessSwapResult swapped = SwapChannelsLosslessly(std::move(bytes));
    switch (swapped.outcome) {
    case LosslessOutcome::Swapped:
        plan.route = Route::Lossless;
        break;
    case LosslessOutcome::Mono:
        // Mono keeps the lossless route, where it would fail; an output problem already found is
        // kept as the failure instead.
        plan.route = Route::Lossless;
        if (!plan.failure)
            plan.failure =
                QStringLiteral("It has only one channel, so there is nothing to exchange.");
        break;
    case LosslessOutcome::NotLossless:
    case LosslessOutcome::Failed:
        // Both leave the default re-encode route, with the swap's reason.
        plan.reason = swapped.reason;
        break;
    }
    return plan;
}

} // namespace brackenhue
