#pragma once

#include "engine/lossless/MpegFrames.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace brackenhue::lossless {

// How long an MPEG audio file plays, measured from its frames without decoding them: what the
// re-encode route checks its result against, independently of the converter's own estimate.
//
// Every whole audio frame counts with its samples (384 for Layer I, 1152 for Layer II and for
// MPEG-1 Layer III, 576 for MPEG-2/2.5 Layer III). Not counted: tags at either end (ID3v2,
// APEv2, Lyrics3, ID3v1, however large), junk between frames, Xing/Info/VBRI tag frames, and a
// last frame that is cut off (mpg123 drops it; FFmpeg decodes it from zero-filled data). When the
// file opens with a LAME Info frame, its encoder delay and padding are taken off the first stream,
// as gapless decoders (mpg123, FFmpeg) do: the result is then the number of samples those decoders
// output. Files of different sample rates joined end to end give one count per rate, in the order
// the rates first appear.
struct StreamLength {
    struct Part {
        int sampleRate = 0;
        qint64 samples = 0;
    };
    std::vector<Part> parts; // by sample rate
    qint64 frames = 0;       // whole audio frames counted
    int encoderDelay = 0;    // from the LAME tag, in samples, as stored (without the decoder's 529)
    int encoderPadding = 0;  // from the LAME tag, as stored
    bool gapless = false;    // a LAME tag gave the delay and padding
    // The channels of the first audio frame, and where the number first changes (a stream that
    // starts in mono and turns stereo, as one conformance stream does): the byte offset of the
    // first frame with the other number and the playing time before it, or -1 when it never
    // changes. Converters that fix their channel layout from the first frame fail on such files.
    int channels = 0;
    qsizetype channelsChangeAt = -1;
    double channelsChangeSeconds = 0;

    // The playing time of the tag frames after the first frame (files that open with one,
    // joined end to end), which are not counted above: decoders that look for a tag frame only
    // at the start (SoX's) decode each of them as a frame of silence.
    double tagFrameSeconds = 0;

    // The playing time: each part's samples at its rate.
    double seconds() const;
    // All samples, whatever their rate: for a file of one rate, its length in samples.
    qint64 samples() const;
};

// The playable length of the file's audio, or nothing when it holds no MPEG audio frames.
std::optional<StreamLength> MeasureStreamLength(const QByteArray& file);
// The same for a file of `size` bytes read through `bytes` (a frame's worth at most a call).
std::optional<StreamLength> MeasureStreamLength(qsizetype size, const ByteReader& bytes);

} // namespace brackenhue::lossless
