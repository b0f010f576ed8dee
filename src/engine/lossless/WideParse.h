#pragma once

#include "engine/lossless/HuffmanLookup.h"

#include <QtGlobal>

namespace brackenhue::lossless {

// A channel's parse for ParseWide: where it stands and where the channel ends in a stream
// (bits), how many big-values regions it has to go (those with pairs to decode), and the index
// of its first count1 value. Its regions and its count1 code are in the lanes' rows' terms:
// for each region in turn its pairs, where its run table and its first level stand in the
// tables' arrays and 32 less that level's width (zeros past the last region), and the same
// for the count1 code.
struct WideParse {
    qint32 bit = 0;
    qint32 end = 0;
    int regions = 0;
    qint32 regionRows[3][4] = {};
    qint32 index = 0;
    qint32 quadRows[3] = {};
    // Set by ParseWide: where the parse started, and whether it stopped before its last
    // count1 quadruple, which runs past its end, at `bit` and `index`: the scalar parse takes
    // that one (it is rare, and decoders differ on it).
    qint32 origin = 0;
    bool handed = false;
    int signWord = 0; // where the sign bits' bitmap was left off
};

// Whether ParseWide can run here (x86-64 with AVX-512), and is allowed to.
bool WideParseAvailable();

// Lets the wide parse run or not: the tests compare the two ways.
void AllowWideParse(bool allowed);

// The 32-bit words of a channel's sign bitmap: its bits from the byte the parse starts in (at
// most 7 before it and 4095 of the channel), and a word for the bits a mask marks past them.
inline constexpr int kSignBitmapWords = (7 + 4095) / 32 + 2;

// Parses `count` channels of `stream` many at a time, one in each lane of the processor's
// vectors, in the same steps as SpectrumParse: first their big values, then their count1
// values. On success each parse's `bit` and `index` stand where it is done, or, when `handed`,
// where the scalar parse is to go on. Answers false once any runs past its end. When `signs` is
// given (kSignBitmapWords for each parse, all zero), the sign bits the parses find are set in
// them: parse i's from signs[i * kSignBitmapWords] on, its bits from the byte `origin` is in on,
// MSB first (bit 31 of a word first).
bool ParseWide(const uchar* stream, WideParse* parses, int count, quint32* signs = nullptr);

} // namespace brackenhue::lossless
