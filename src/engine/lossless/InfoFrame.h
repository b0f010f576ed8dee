#pragma once

#include "engine/lossless/MpegFrames.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace brackenhue::lossless {

// Encoders may open a stream with a frame that holds a Xing/Info tag (with LAME's extension) or
// a VBRI tag instead of audio. The exchange leaves that frame as it is, as decoders do; its
// frame count, byte count and seek table stay right because no frame changes size. Only the
// LAME extension's CRCs depend on the audio.

bool IsInfoFrame(const uchar* data, const Frame& frame);

// The LAME extension's CRCs: one over the audio frames after the Info frame ("music CRC"), one
// over the Info frame up to itself ("tag CRC").
struct LameTag {
    qsizetype musicCrcAt = 0; // file offsets of the two stored CRCs, big-endian
    qsizetype tagCrcAt = 0;
    qsizetype frameStart = 0; // the tag CRC covers [frameStart, tagCrcAt)
    qsizetype musicBegin = 0; // the music CRC covers [musicBegin, musicEnd)
    qsizetype musicEnd = 0;
    bool musicCrcRight = false;
    bool tagCrcRight = false;
};

// The LAME tag of an Info frame, with whether its CRCs are right.
std::optional<LameTag> FindLameTag(const uchar* data, qsizetype size, const Frame& frame);

// Gapless playback: an encoder's delay (samples before the audio) and padding (samples after
// it) as the LAME tag stores them. Decoders that honour them (mpg123, FFmpeg) drop
// delay + kDecoderDelay samples at the start and padding - kDecoderDelay at the end, so they
// output frames * samples per frame - delay - padding samples.
inline constexpr int kDecoderDelay = 529;
// LAME's own delay, as its tag stores it: its output is decoded 576 + kDecoderDelay = 1105
// samples late.
inline constexpr int kLameEncoderDelay = 576;

struct Gapless {
    int delay = 0;
    int padding = 0;
};

// The delay and padding of an Info frame's LAME tag (written by LAME or FFmpeg), if it has one.
std::optional<Gapless> ReadGapless(const uchar* data, const Frame& frame);

// Inserts a Xing ("Xing" for a stream of varying bit rate, "Info" for a constant one) tag frame
// with a LAME tag in front of the first audio frame of `file`, an MP3 written without one (SoX
// with libmp3lame writes none). `leadingSamples` and `trailingSamples` are what the decoded
// output of `file` (each frame decoded, nothing dropped) has before and after the audio: for
// LAME that is 576 + 529 at the start. The frame takes the first audio frame's version, sample
// rate and channel mode; its tag holds the frame and byte counts, a seek table, the delay and
// padding and the LAME tag's CRCs. Nothing when `file` has no Layer III frames, is free format,
// already opens with a tag frame, or the numbers do not fit (leadingSamples below kDecoderDelay,
// delay or padding past 4095, more to drop than there is audio).
std::optional<QByteArray> InsertInfoFrame(const QByteArray& file, int leadingSamples,
                                          int trailingSamples);

// What InsertInfoFrame() inserts, and where, for a file of `size` bytes read through `bytes`
// (at most 64 KiB a call): the file itself need not be in memory.
struct InfoFrameInsertion {
    qsizetype at = 0;
    QByteArray frame;
};
std::optional<InfoFrameInsertion> MakeInfoFrame(qsizetype size, const ByteReader& bytes,
                                                int leadingSamples, int trailingSamples);

// InsertInfoFrame() for a file LAME (or SoX through libmp3lame) wrote from `audioSamples`
// samples per channel (at the file's sample rate): LAME's output starts kLameEncoderDelay +
// kDecoderDelay samples late, and the rest of its last frames is padding. Nothing when the
// numbers do not fit, as for InsertInfoFrame().
std::optional<QByteArray> InsertLameInfoFrame(const QByteArray& file, qint64 audioSamples);

} // namespace brackenhue::lossless
