#pragma once

#include "engine/lossless/MpegFrames.h"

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

// Stores the CRCs of the exchanged file's audio and tag (found in the input as `tag`), each only
// where the input's was right.
void RefreshLameTag(uchar* data, const LameTag& tag);

} // namespace brackenhue::lossless
