#pragma once

#include "engine/Conversion.h"
#include "engine/StopFlag.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace brackenhue {

// The lossless route: with "Same bit rate as input file", a file whose MP3 frames allow it has
// its channels exchanged inside the bitstream, so it keeps its exact bit rate (VBR included),
// its encoder delay, its tags and its cover art, and nothing is decoded or encoded. Every other
// file takes the re-encode route.

struct LosslessAttempt {
    // The file's outcome: converted, or failed for a reason re-encoding would not mend either
    // (the input is missing, the output cannot be written, the audio has one channel).
    std::optional<FileOutcome> outcome;
    // When there is no outcome: why the file has to be re-encoded instead.
    QString whyNot;
};

// Exchanges the channels of input into output on a thread aside and hands the attempt to done
// on the context's thread. The result is written as the re-encode route writes its own: to a
// hidden scratch file beside the output, checked (it must be exactly as long as the input, as
// no frame changes size), flushed and renamed; in place, it replaces the input only then and
// keeps its mode, owner and group (CommitScratch). Nothing is written when the file cannot take
// this route. Once the stop flag is set nothing is committed: the file fails with
// StoppedReason().
// written, when given, is called on the context's thread once the exchanged result stands
// checked in its scratch file and only its placement (flush, rename) is left; a scheduler can
// start the next file then.
void SwapFileAside(const QString& input, const QString& output, QObject* context,
                   std::function<void(const LosslessAttempt&)> done, SharedStopFlag stop = {},
                   std::function<void()> written = {});

// The same, run where it is called (tests and the thread aside); written is called on this
// thread.
LosslessAttempt SwapFileNow(const QString& input, const QString& output,
                            const SharedStopFlag& stop = {},
                            const std::function<void()>& written = {});

} // namespace brackenhue
