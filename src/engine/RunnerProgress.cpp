/*
 * Works out the caption and bar value a waiting runner shows at each poll, counting polls from
 * kProgressCountStart; the value rises in tenths of one item's share and stops just short of that
 * share.
 */
#include "engine/RunnerProgress.h"

#include <cmath>

namespace brackenhue {

int RoundHalfEven(double value)
{
    const double down = std::floor(value);
    const double fraction = value - down;
    double rounded = down;
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(down, 2.0) != 0.0))
        rounded = down + 1.0;
    return static_cast<int>(rounded);
}

QString PlainRunnerCaption(int poll)
{
    return QStringLiteral("Please wait.. ") + QString::number(poll);
}

std::optional<QString> ProgressRunnerCaption(const QString& baseCaption, int poll)
{
    if (poll < kProgressCountStart)
        return std::nullopt;
    QString caption = baseCaption;
    if (!baseCaption.isEmpty())
        caption += QStringLiteral(", ");
    return caption + QStringLiteral("Please wait.. ") + QString::number(poll - kProgressCountStart);
}

std::optional<int> ProgressRunnerValue(int baseValue, int itemCount, int poll)
{
    if (poll < kProgressCountStart || (poll - kProgressCountStart) % kProgressPushInterval != 0)
        return std::nullopt;
    // With 4 items and a base of 50: share 25, step 2, limit 73, so pushes give 50, 52, … 72, then
    // 73. Fewer than one item counts as one.
    const double share = 100.0 / (itemCount < 1 ? 1 : itemCount);
    const int step = RoundHalfEven(share / 10.0);
    const int limit = RoundHalfEven(baseValue + share - step);
    const int pushes = (poll - kProgressCountStart) / kProgressPushInterval;
    const double candidate = baseValue + static_cast<double>(pushes) * step;
    return candidate < limit ? RoundHalfEven(candidate) : limit;
}

QString ProgressRunnerEndCaption(const QString& baseCaption)
{
    return baseCaption.isEmpty() ? QString::fromLatin1(kIdleCaption) : baseCaption;
}

} // namespace brackenhue
