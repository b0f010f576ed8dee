#pragma once

#include "engine/StopFlag.h"

#include <QByteArray>
#include <QString>

namespace brackenhue {

// Exchanging the left and right channels inside the MP3 bitstream, without decoding or
// encoding: a decoder then gives the input's right channel on the left and its left channel on
// the right, sample for sample identical to decoding the input. No frame changes size; what
// changes is channel data, side information, frame CRCs, the LAME tag's CRCs and the
// per-channel volume adjustments of ID3v2 tags in front. Every other byte, inside tags or
// between frames, stays as it is. Files of other sample rates or MPEG versions joined end to
// end are exchanged part by part, each frame with its own parameters. Whether a file can be
// exchanged this way is decided before any result exists; one that cannot must be re-encoded as
// a whole: intensity stereo, mid/side granules whose channels use different block types,
// damaged audio data (a frame cut short inside the stream, a Huffman code that overruns its
// granule), a part joined in mid-stream that takes reservoir data from the part before, a
// change between mono and stereo, a part that is not Layer III. A count1 quadruple whose sign
// bits run past its granule is accepted as decoders accept it. Of a last frame that is cut off,
// the granules wholly there are exchanged and the rest copied: mpg123
// drops such a frame, FFmpeg decodes it from zero-filled bytes, so under FFmpeg up to one
// granule (at most 26 ms) at the very end is not exchanged.

enum class LosslessOutcome {
    Swapped,     // the channels were exchanged
    Mono,        // the audio has one channel: the result is the input, unchanged
    NotLossless, // the file cannot be exchanged losslessly; the reason says why
    Failed,      // the input could not be read or the result not written (file helper only)
};

// The reason given for a file in which no MPEG audio frame was found at all.
inline constexpr char kNoFramesReason[] =
    "No MPEG audio frames were found (no frame header that a next one confirms).";

struct LosslessSwapResult {
    LosslessOutcome outcome = LosslessOutcome::NotLossless;
    QString reason;          // for NotLossless and Failed: why, for the user
    QByteArray bytes;        // the whole result file (SwapChannelsLosslessly, Swapped and Mono)
    int leftRightFrames = 0; // frames whose channels' side information and data were exchanged
    int midSideFrames = 0;   // mid/side frames whose side channel was negated
};

// Exchanges the channels of a whole MP3 file held in memory. The result is built in the given
// bytes: pass them with std::move when they are not needed afterwards, and no copy is made.
LosslessSwapResult SwapChannelsLosslessly(QByteArray file);

// Reads `input` and writes its exchanged (Swapped) or unchanged (Mono) bytes to `destination`,
// never through a symbolic link, giving the bytes SwapChannelsLosslessly() gives. It works in
// constant memory, whatever the file's size: the input is read in pieces (only a regular file,
// and at most the size it had when it was opened), the result is written as it is made, and
// only a window of the bit reservoir is kept. A result that turns out not to be wanted
// (NotLossless, Failed, or a set stop flag, which ends the run at the next piece with Failed and
// StoppedReason()) is taken away again: a destination it created is removed, one that was there
// is left empty. The result's bytes stay empty. Failures give the system's words and the path.
// Callers write to a scratch file from CreateScratchBeside() and give it its final name with
// CommitScratch() (engine/SafeReplace.h), which also flushes it to the disk.
LosslessSwapResult SwapFileLosslessly(const QString& input, const QString& destination,
                                      const StopFlag* stop = nullptr);

} // namespace brackenhue
