#pragma once

#include "engine/lossless/HuffmanLookup.h"

#include <QtGlobal>

namespace brackenhue::lossless {

// A channel's parse for ParseWide: where it stands and where the channel ends in a stream
// (bits), its big-values regions to go in order (those with pairs to decode), and its count1
// values: the index of the first and their code (none: the parse is done once its big values
// are).
struct WideParse {
    qint32 bit = 0;
    qint32 end = 0;
    int regions = 0;
    qint32 pairs[3] = {};
    const HuffmanLookup::Table* tables[3] = {};
    qint32 index = 0;
    const HuffmanLookup::Table* quads = nullptr;
    // Set by ParseWide: where the parse started, and whether it stopped before its last
    // count1 quadruple, which runs past its end, at `bit` and `index`: the scalar parse takes
    // that one (it is rare, and decoders differ on it).
    qint32 origin = 0;
    bool handed = false;
};

// Whether ParseWide can run here (x86-64 with AVX-512), and is allowed to.
bool WideParseAvailable();

// Lets the wide parse run or not: the tests compare the two ways.
void AllowWideParse(bool allowed);

// The most steps a channel's parse takes: a step takes a pair or a quadruple at least, and
// b pairs leave (576 - 2b) / 4 quadruples.
inline constexpr int kMostWideSteps = 288;

// Parses `count` channels of `stream` many at a time, one in each lane of the processor's
// vectors, in the same steps as SpectrumParse: first their big values, then their count1
// values. On success each parse's `bit` and `index` stand where it is done, or, when `handed`,
// where the scalar parse is to go on. Answers false once any runs past its end. When `signs` is
// given (kMostWideSteps for each parse), the sign bits each step finds go to signs[i *
// kMostWideSteps] on for parse i, `signCounts[i]` of them: bits 0 to 15 a mask as
// SpectrumParse marks them (bit 15 for the first), bits 16 to 31 where that first one is, in
// bits from where the parse started.
bool ParseWide(const uchar* stream, WideParse* parses, int count, quint32* signs = nullptr,
               int* signCounts = nullptr);

} // namespace brackenhue::lossless
