#pragma once

#include <QString>

#include <optional>

namespace brackenhue {

// The arithmetic of the two process runners, as pure functions of the poll count. A poll is one
// tick of the runners' 100 ms rhythm.

inline constexpr char kIdleCaption[] = "Progress Bar";
inline constexpr int kPollIntervalMs = 100;
// The progress runner starts counting on the bar after this many polls (about five seconds)...
inline constexpr int kProgressCountStart = 50;
// ...and pushes the bar forward once every this many polls (about fifteen seconds).
inline constexpr int kProgressPushInterval = 150;

// Rounds to the nearest whole number, ties to the even one (2.5 gives 2, 3.5 gives 4).
int RoundHalfEven(double value);

// Caption of the plain runner at a poll; the first poll is 1.
QString PlainRunnerCaption(int poll);

// Caption of the progress runner at a poll, or nothing while the caller's caption stands
// (before the 50th poll). The count shown starts at 0 on the 50th poll.
std::optional<QString> ProgressRunnerCaption(const QString& baseCaption, int poll);

// Bar value that the progress runner sets at a poll, or nothing when it leaves the bar alone.
// The bar moves by a tenth of one entry's share every 150 polls, never past the end of that
// share less one step.
std::optional<int> ProgressRunnerValue(int baseValue, int itemCount, int poll);

// Caption left on the bar when the progress runner ends.
QString ProgressRunnerEndCaption(const QString& baseCaption);

} // namespace brackenhue
