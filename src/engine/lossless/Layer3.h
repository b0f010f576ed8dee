#pragma once

#include "engine/lossless/MpegFrames.h"

#include <QtGlobal>

namespace brackenhue::lossless {

// One channel's side information in one granule: what the exchange needs of it.
// In 16 bytes: the parse batches hold one for each channel they parse.
struct GranuleChannel {
    quint16 part23Length = 0; // scalefactor and Huffman bits in the main data
    quint16 bigValues = 0;
    quint16 scalefacCompress = 0;
    bool windowSwitching = false;
    quint8 blockType = 0;
    bool mixedBlock = false;
    quint8 tableSelect[3] = {};
    quint8 region0Count = 0;
    quint8 region1Count = 0;
    quint8 count1Table = 0;

    // Whether a granule's two channels are transformed alike by the synthesis: the same window
    // switching flag, block type and mixed flag.
    bool sameBlocks(const GranuleChannel& other) const
    {
        return windowSwitching == other.windowSwitching &&
               (!windowSwitching ||
                (blockType == other.blockType && mixedBlock == other.mixedBlock));
    }
};

struct SideInfo {
    int mainDataBegin = 0;        // bytes before the frame's main data area where its data starts
    int scfsi[2] = {};            // MPEG-1: which scalefactor groups granule 1 takes from granule 0
    GranuleChannel granule[2][2]; // [granule][channel]
};

// The largest side information (MPEG-1 stereo), with the slack the bit helpers read past it.
inline constexpr int kSideInfoBufferSize = 32 + 8;

// Reads the side information at `sideInfo` (a kSideInfoBufferSize buffer).
SideInfo ReadSideInfo(const uchar* sideInfo, const FrameHeader& header);

// Exchanges the channels' fields of the granules marked in `granules` in the side information
// of a two-channel frame (a kSideInfoBufferSize buffer), and scfsi with granule 1.
void ExchangeSideInfoChannels(uchar* sideInfo, const FrameHeader& header, const bool granules[2]);

// How many bits of scalefactors (part 2) open the channel's main data in `granule`.
int ScalefactorBits(const GranuleChannel& channel, const FrameHeader& header, int scfsi,
                    int granule);

// One channel's Huffman-coded values in a granule: they start after `part2Bits` bits of
// scalefactors at bit `start` of a stream.
struct ChannelData {
    qint64 start = 0;
    const GranuleChannel* channel = nullptr;
    int part2Bits = 0;
};

// The most channels CheckSpectra and NegateSpectra take at once: a frame's four.
inline constexpr int kMostSpectra = 4;

// Parses the Huffman-coded values of up to kMostSpectra channels of `stream` at once (side by
// side, faster than one after the other) and answers whether all of them fill their channel's
// part2_3_length the way decoders accept; data that does not is damaged. A last count1 quadruple
// whose sign bits run past the end is accepted as decoders accept it (the bits past the end are
// not part of the channel). It writes nothing: a left/right granule's channels move but must not
// depend on the bits after them.
bool CheckSpectra(const uchar* stream, const ChannelData* channels, int count, int sampleRateIndex);

// CheckSpectra that also flips the sign bit of every nonzero value in place (a mid/side frame's
// side channel): whether all were negated (when not, none was changed).
bool NegateSpectra(uchar* stream, const ChannelData* channels, int count, int sampleRateIndex);

// CheckSpectra of any number of channels of one stream and sample rate, which may lie in many
// frames: whether all pass. Where the processor has AVX-512, their big values are parsed sixteen
// at a time, one in each of its vector lanes.
bool CheckManySpectra(const uchar* stream, const ChannelData* channels, int count,
                      int sampleRateIndex);

// NegateSpectra of any number of channels, in the same way: whether all were negated (when not,
// none was changed).
bool NegateManySpectra(uchar* stream, const ChannelData* channels, int count, int sampleRateIndex);

} // namespace brackenhue::lossless
