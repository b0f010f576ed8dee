#include "engine/lossless/Layer3.h"

#include "engine/lossless/Bits.h"
#include "engine/lossless/HuffmanLookup.h"

#include <algorithm>
#include <cstring>

namespace brackenhue::lossless {
namespace {

// Long-block scalefactor band boundaries by sample rate index (44.1, 48, 32, 22.05, 24, 16,
// 11.025, 12 and 8 kHz): they place the big-values region boundaries.
constexpr int kLongBands[9][23] = {
    {0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
     74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
     72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
     82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0,   12,  24,  36,  48,  60,  72,  88,  108, 132, 160, 192,
     232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};

// With window switching, region 0 ends after three short scalefactor bands for block type 2 and
// after eight long bands otherwise; decoders take short blocks' boundary for mixed blocks too.
int WindowSwitchingRegion1(int blockType, int sampleRateIndex)
{
    if (blockType == 2)
        return sampleRateIndex == 8 ? 72 : 36;
    return kLongBands[sampleRateIndex][8];
}

// MPEG-1 scalefactor lengths by scalefac_compress.
constexpr int kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};

// MPEG-2 scalefactor counts: [partition table][long, short, mixed][part].
constexpr int kLsfScalefactorCounts[3][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
};

// Field widths of one channel's side information in a granule.
constexpr int kMpeg1ChannelBits = 59;
constexpr int kLsfChannelBits = 63;

class SideInfoReader {
public:
    explicit SideInfoReader(const uchar* data)
        : data_(data)
    {
    }
    int take(int count)
    {
        const auto value = int(ReadBits(data_, bit_, count));
        bit_ += count;
        return value;
    }

private:
    const uchar* data_;
    qint64 bit_ = 0;
};

GranuleChannel ReadChannel(SideInfoReader& reader, bool lsf)
{
    GranuleChannel channel;
    channel.part23Length = reader.take(12);
    channel.bigValues = reader.take(9);
    reader.take(8); // global_gain
    channel.scalefacCompress = reader.take(lsf ? 9 : 4);
    channel.windowSwitching = reader.take(1) != 0;
    if (channel.windowSwitching) {
        channel.blockType = reader.take(2);
        channel.mixedBlock = reader.take(1) != 0;
        channel.tableSelect[0] = reader.take(5);
        channel.tableSelect[1] = reader.take(5);
        reader.take(9); // subblock_gain
    } else {
        for (int& table : channel.tableSelect)
            table = reader.take(5);
        channel.region0Count = reader.take(4);
        channel.region1Count = reader.take(3);
    }
    reader.take(lsf ? 1 : 2); // preflag (MPEG-1), scalefac_scale
    channel.count1Table = reader.take(1);
    return channel;
}

// Exchanges the adjacent bit ranges [at, at + length) and [at + length, at + 2 * length).
void ExchangeAdjacent(uchar* data, qint64 at, int length)
{
    uchar copy[kSideInfoBufferSize];
    std::memcpy(copy, data, sizeof copy);
    CopyBits(data, at, copy, at + length, length);
    CopyBits(data, at + length, copy, at, length);
}

} // namespace

SideInfo ReadSideInfo(const uchar* sideInfo, const FrameHeader& header)
{
    SideInfo info;
    SideInfoReader reader(sideInfo);
    const int channels = header.channels();
    if (header.lsf()) {
        info.mainDataBegin = reader.take(8);
        reader.take(channels == 1 ? 1 : 2); // private bits
    } else {
        info.mainDataBegin = reader.take(9);
        reader.take(channels == 1 ? 5 : 3);
        for (int channel = 0; channel < channels; ++channel)
            info.scfsi[channel] = reader.take(4);
    }
    for (int granule = 0; granule < header.granules(); ++granule) {
        for (int channel = 0; channel < channels; ++channel)
            info.granule[granule][channel] = ReadChannel(reader, header.lsf());
    }
    return info;
}

void ExchangeSideInfoChannels(uchar* sideInfo, const FrameHeader& header, const bool granules[2])
{
    if (header.lsf()) {
        if (granules[0])
            ExchangeAdjacent(sideInfo, 8 + 2, kLsfChannelBits);
        return;
    }
    constexpr int kScfsiBit = 9 + 3;
    constexpr int kFirstChannelBit = kScfsiBit + 2 * 4;
    if (granules[1])
        ExchangeAdjacent(sideInfo, kScfsiBit, 4);
    for (int granule = 0; granule < 2; ++granule) {
        if (granules[granule])
            ExchangeAdjacent(sideInfo, kFirstChannelBit + granule * 2 * kMpeg1ChannelBits,
                             kMpeg1ChannelBits);
    }
}

int ScalefactorBits(const GranuleChannel& channel, const FrameHeader& header, int scfsi,
                    int granule)
{
    const bool shortBlocks = channel.windowSwitching && channel.blockType == 2;
    if (header.lsf()) {
        const int compress = channel.scalefacCompress;
        int slen[4];
        int table;
        if (compress < 400) {
            slen[0] = (compress >> 4) / 5;
            slen[1] = (compress >> 4) % 5;
            slen[2] = (compress & 15) >> 2;
            slen[3] = compress & 3;
            table = 0;
        } else if (compress < 500) {
            const int rest = compress - 400;
            slen[0] = (rest >> 2) / 5;
            slen[1] = (rest >> 2) % 5;
            slen[2] = rest & 3;
            slen[3] = 0;
            table = 1;
        } else {
            const int rest = compress - 500;
            slen[0] = rest / 3;
            slen[1] = rest % 3;
            slen[2] = 0;
            slen[3] = 0;
            table = 2;
        }
        const int blocks = shortBlocks ? (channel.mixedBlock ? 2 : 1) : 0;
        int bits = 0;
        for (int part = 0; part < 4; ++part)
            bits += kLsfScalefactorCounts[table][blocks][part] * slen[part];
        return bits;
    }
    const int slen1 = kSlen[0][channel.scalefacCompress];
    const int slen2 = kSlen[1][channel.scalefacCompress];
    if (shortBlocks)
        return channel.mixedBlock ? 17 * slen1 + 18 * slen2 : 18 * slen1 + 18 * slen2;
    // Long blocks: four groups of bands (6, 5, 5 and 5 bands); in granule 1 a group whose scfsi
    // bit is set takes granule 0's scalefactors and sends none.
    constexpr int kGroupBands[4] = {6, 5, 5, 5};
    int bits = 0;
    for (int group = 0; group < 4; ++group) {
        if (granule == 0 || (scfsi & (8 >> group)) == 0)
            bits += kGroupBands[group] * (group < 2 ? slen1 : slen2);
    }
    return bits;
}

namespace {

// The parse behind NegateSpectrum and CheckSpectra, one channel's: set up by start(), then the
// big-values pairs a region at a time (pairs(), which several parses can take turns at, as their
// reads do not depend on each other), then the count1 quadruples and the end (finish()). With
// Negate false it only checks, and keeps no sign bits.
template <bool Negate> class SpectrumParse {
public:
    // Answers false when the side information alone shows the data cannot be parsed.
    bool start(uchar* stream, qint64 start, const GranuleChannel& channel, int part2Bits,
               int sampleRateIndex)
    {
        stream_ = stream;
        start_ = start;
        end_ = start + channel.part23Length;
        bit_ = start + part2Bits;
        if (bit_ > end_ || channel.bigValues > 288)
            return false;
        bigEnd_ = channel.bigValues * 2;
        int region1;
        int region2;
        if (channel.windowSwitching) {
            if (channel.blockType == 0)
                return false; // not allowed with window switching
            region1 = WindowSwitchingRegion1(channel.blockType, sampleRateIndex);
            region2 = 576;
        } else {
            const int* bands = kLongBands[sampleRateIndex];
            region1 = bands[std::min(channel.region0Count + 1, 22)];
            region2 = bands[std::min(channel.region0Count + channel.region1Count + 2, 22)];
        }
        region1 = std::min(region1, bigEnd_);
        region2 = std::min(region2, bigEnd_);

        const HuffmanLookup& lookup = HuffmanLookup::Instance();
        const int bounds[4] = {0, region1, region2, bigEnd_};
        for (int region = 0; region < 3; ++region) {
            const int values = bounds[region + 1] - bounds[region];
            tables_[region] = nullptr;
            regionPairs_[region] = 0;
            if (values <= 0 || channel.tableSelect[region] == 0)
                continue; // table 0 codes zeros in no bits
            const HuffmanLookup::Table& table = lookup.pairs(channel.tableSelect[region]);
            if (!table.hasCodes())
                return false;
            tables_[region] = &table;
            regionPairs_[region] = (values + 1) / 2;
        }
        shortBlocks_ = channel.windowSwitching && channel.blockType == 2;
        quads_ = &lookup.quads(channel.count1Table);
        window_ = BitWindow(stream_, bit_);
        region_ = -1;
        nextRegion();
        return true;
    }

    // The region whose pairs come next (3 once there are none), the pairs left in it and its
    // table.
    int region() const { return region_; }
    int pairsLeft() const { return left_; }

    const HuffmanLookup::Table& table() const { return *tables_[region_]; }

    // Parses `count` pairs (at most pairsLeft()) of the current region, moving on to the next
    // region once it is done. Answers false when they run past the channel's end.
    bool pairs(int count)
    {
        const HuffmanLookup::Table& current = table();
        for (int i = 0; i < count; ++i) {
            if (!pair(current))
                return false;
        }
        parsed(count);
        return true;
    }

    // Counts `count` pairs of the current region that pair() parsed.
    void parsed(int count)
    {
        left_ -= count;
        if (left_ == 0)
            nextRegion();
    }

    // One pair with `table`: codeword, then for x its linbits (x = 15) and sign (x != 0), then
    // the same for y; the table's entry gives where the signs are and the bits taken in all. No
    // branches on the values: a zero value has no sign bit and records none.
    bool pair(const HuffmanLookup::Table& table)
    {
        const HuffmanLookup::Entry entry = table.decode(next());
        sign(bit_ + used_ + entry.xSignAt(), entry.xSign());
        sign(bit_ + used_ + entry.ySignAt(), entry.ySign());
        used_ += entry.total();
        return bit_ + used_ <= end_;
    }

    // Parses the pairs left, then the count1 quadruples: whether the whole parse succeeds.
    bool finish()
    {
        while (region_ < 3) {
            if (!pairs(left_))
                return false;
        }
        return count1();
    }

    // Flips the sign bits found by a successful parse.
    bool flip()
    {
        if constexpr (Negate) {
            for (int i = 0; i < count_; ++i)
                FlipBit(stream_, start_ + signs_[i]);
        }
        return true;
    }

private:
    // The stream is read through a 64-bit window that is reloaded only when fewer bits are left
    // in it than the longest codeword needs; linbits and sign bits are skipped, not read.
    static constexpr int kLongestCodeword = 19;
    static constexpr int kReloadAfter = 64 - 7 - kLongestCodeword;

    quint64 next()
    {
        if (used_ > kReloadAfter) {
            bit_ += used_;
            used_ = 0;
            window_ = BitWindow(stream_, bit_);
        }
        return window_ << used_;
    }

    void sign(qint64 at, int nonzero)
    {
        if constexpr (Negate) {
            signs_[count_] = quint16(at - start_);
            count_ += nonzero;
        } else {
            Q_UNUSED(at);
            Q_UNUSED(nonzero);
        }
    }

    void nextRegion()
    {
        do {
            ++region_;
        } while (region_ < 3 && regionPairs_[region_] == 0);
        left_ = region_ < 3 ? regionPairs_[region_] : 0;
    }

    // Count1: quadruples of -1, 0 or 1 until the channel's bits or the 576 values are used up.
    // Some encoders let the sign bits of the last quadruple run past part2_3_length. Decoders
    // do not take what lies past the end: FFmpeg drops that quadruple, mpg123 keeps the values
    // whose sign bits lie before the end. So the sign bits before the end are flipped and
    // nothing past it is touched: what each decoder keeps comes out negated. A codeword that
    // runs past the end is damage (mpg123 then abandons the granule), and so is any overrun in
    // short blocks, where mpg123 leaves the value it stopped at as the channel's previous
    // granule left it: that is the other channel's once they are exchanged.
    bool count1()
    {
        const HuffmanLookup::Table& quads = *quads_;
        int index = bigEnd_;
        while (index <= 576 - 4 && bit_ + used_ < end_) {
            const HuffmanLookup::Entry entry = quads.decode(next());
            if (bit_ + used_ + entry.total() <= end_) {
                // The codeword and its sign bits all lie before the end: the signs, one for
                // each nonzero value, follow the codeword.
                if constexpr (Negate) {
                    const auto first = quint16(bit_ + used_ + entry.length() - start_);
                    for (int value = 0; value < 4; ++value)
                        signs_[count_ + value] = quint16(first + value);
                    count_ += entry.total() - entry.length();
                }
                used_ += entry.total();
                index += 4;
                continue;
            }
            used_ += entry.length();
            if (bit_ + used_ > end_)
                return false;
            for (int value = 3; value >= 0; --value) {
                const int nonzero = (entry.quad() >> value) & 1;
                if (nonzero != 0 && bit_ + used_ >= end_)
                    return !shortBlocks_;
                sign(bit_ + used_, nonzero);
                used_ += nonzero;
            }
            index += 4;
        }
        bit_ += used_;
        used_ = 0;
        // Bits left once all 576 values are there are ignored by decoders.
        if (bit_ > end_ || (bit_ < end_ && index <= 576 - 4))
            return false;
        return true;
    }

    uchar* stream_ = nullptr;
    qint64 start_ = 0;
    qint64 end_ = 0;
    qint64 bit_ = 0;
    quint64 window_ = 0;
    int used_ = 0; // bits of the window consumed: the parse stands at bit_ + used_
    int bigEnd_ = 0;
    bool shortBlocks_ = false;
    const HuffmanLookup::Table* tables_[3] = {};
    int regionPairs_[3] = {};
    int region_ = 0;
    int left_ = 0;
    const HuffmanLookup::Table* quads_ = nullptr;
    // Where the sign bits are, from the channel's start; flipped once the parse has succeeded.
    // Collecting them first also keeps the parse's reads clear of its own writes.
    quint16 signs_[Negate ? 576 + 4 : 1]; // room for a quadruple's four at any count
    int count_ = 0;
};

// Two channels' parses, their pairs in turn as long as both have some: the two chains of
// lookups, each waiting on its own, run side by side.
template <bool Negate>
bool ParseSpectra(uchar* const streams[2], const qint64 starts[2],
                  const GranuleChannel* const channels[2], const int part2Bits[2],
                  int sampleRateIndex)
{
    SpectrumParse<Negate> first;
    SpectrumParse<Negate> second;
    if (!first.start(streams[0], starts[0], *channels[0], part2Bits[0], sampleRateIndex) ||
        !second.start(streams[1], starts[1], *channels[1], part2Bits[1], sampleRateIndex))
        return false;
    while (first.region() < 3 && second.region() < 3) {
        const int count = std::min(first.pairsLeft(), second.pairsLeft());
        const HuffmanLookup::Table& firstTable = first.table();
        const HuffmanLookup::Table& secondTable = second.table();
        for (int i = 0; i < count; ++i) {
            const bool firstFits = first.pair(firstTable);
            const bool secondFits = second.pair(secondTable);
            if (!firstFits || !secondFits)
                return false;
        }
        first.parsed(count);
        second.parsed(count);
    }
    // Neither flips a sign before both have parsed.
    return first.finish() && second.finish() && first.flip() && second.flip();
}

} // namespace

bool NegateSpectrum(uchar* stream, qint64 start, const GranuleChannel& channel, int part2Bits,
                    int sampleRateIndex, bool negate)
{
    if (negate) {
        SpectrumParse<true> parse;
        return parse.start(stream, start, channel, part2Bits, sampleRateIndex) && parse.finish() &&
               parse.flip();
    }
    SpectrumParse<false> parse;
    return parse.start(stream, start, channel, part2Bits, sampleRateIndex) && parse.finish();
}

bool CheckSpectra(const uchar* const streams[2], const qint64 starts[2],
                  const GranuleChannel* const channels[2], const int part2Bits[2],
                  int sampleRateIndex)
{
    // The check-only parse writes nothing.
    uchar* const writable[2] = {const_cast<uchar*>(streams[0]), const_cast<uchar*>(streams[1])};
    return ParseSpectra<false>(writable, starts, channels, part2Bits, sampleRateIndex);
}

bool NegateSpectra(uchar* const streams[2], const qint64 starts[2],
                   const GranuleChannel* const channels[2], const int part2Bits[2],
                   int sampleRateIndex)
{
    return ParseSpectra<true>(streams, starts, channels, part2Bits, sampleRateIndex);
}

} // namespace brackenhue::lossless
