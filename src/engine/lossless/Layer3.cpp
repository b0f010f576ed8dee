#include "engine/lossless/Layer3.h"

#include "engine/lossless/Bits.h"
#include "engine/lossless/HuffmanLookup.h"
#include "engine/lossless/WideParse.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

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

// Where a channel's big-values regions end, in values (bounds[0] is where the first starts, 0;
// bounds[3] is where the big values end): false when its side information cannot be parsed
// (window switching with block type 0, which is not allowed).
bool BigValueRegions(const GranuleChannel& channel, int sampleRateIndex, int (&bounds)[4])
{
    const int bigEnd = channel.bigValues * 2;
    int region1;
    int region2;
    if (channel.windowSwitching) {
        if (channel.blockType == 0)
            return false;
        region1 = WindowSwitchingRegion1(channel.blockType, sampleRateIndex);
        region2 = 576;
    } else {
        const int* bands = kLongBands[sampleRateIndex];
        region1 = bands[std::min(channel.region0Count + 1, 22)];
        region2 = bands[std::min(channel.region0Count + channel.region1Count + 2, 22)];
    }
    bounds[0] = 0;
    bounds[1] = std::min(region1, bigEnd);
    bounds[2] = std::min(region2, bigEnd);
    bounds[3] = bigEnd;
    return true;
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

// Side information in registers: its buffer's 40 bytes as five words, MSB first, whose
// fields are read and written at places known when compiling.
class SideInfoWords {
public:
    explicit SideInfoWords(const uchar* data)
    {
        for (int i = 0; i < 5; ++i)
            words_[i] = LoadBigEndian64(data + 8 * i);
    }
    // The first `count` words back into data.
    void store(uchar* data, int count) const
    {
        for (int i = 0; i < count; ++i)
            StoreBigEndian64(data + 8 * i, words_[i]);
    }
    // The Length bits (at most 64) from bit Pos on, in the low bits.
    template <int Pos, int Length> quint64 get() const
    {
        constexpr int kWord = Pos / 64;
        constexpr int kShift = Pos % 64;
        quint64 window = words_[kWord] << kShift;
        if constexpr (kShift != 0 && kShift + Length > 64)
            window |= words_[kWord + 1] >> (64 - kShift);
        return Length == 64 ? window : window >> (64 - Length);
    }
    // Puts `value`'s low Length bits (at most 63) at bit Pos.
    template <int Pos, int Length> void put(quint64 value)
    {
        static_assert(Length < 64);
        constexpr int kWord = Pos / 64;
        constexpr int kShift = Pos % 64;
        if constexpr (kShift + Length <= 64) {
            constexpr int kAfter = 64 - kShift - Length;
            constexpr quint64 kMask = ((quint64(1) << Length) - 1) << kAfter;
            words_[kWord] = (words_[kWord] & ~kMask) | (value << kAfter);
        } else {
            constexpr int kHigh = 64 - kShift; // bits in the first word
            constexpr int kLow = Length - kHigh;
            words_[kWord] = (words_[kWord] & ~((quint64(1) << kHigh) - 1)) | (value >> kLow);
            words_[kWord + 1] =
                (words_[kWord + 1] & (~quint64(0) >> kLow)) | (value << (64 - kLow));
        }
    }
    // Exchanges the fields of Length bits at First and Second.
    template <int First, int Second, int Length> void exchange()
    {
        const quint64 first = get<First, Length>();
        put<First, Length>(get<Second, Length>());
        put<Second, Length>(first);
    }

private:
    quint64 words_[5];
};

// A granule channel's fields, from bit Bit of the side information on. They are put together in
// two 64-bit words and stored at once: a channel is copied as a whole right after (into a parse
// batch), and a load cannot take its bytes from several narrower stores.
template <int Bit, bool Lsf> GranuleChannel ReadChannel(const SideInfoWords& words)
{
    const quint64 window = words.get<Bit, 64>();
    int used = 0;
    const auto take = [&](int count) {
        const quint64 value = (window << used) >> (64 - count);
        used += count;
        return value;
    };
    // The words' fields at their offsets in GranuleChannel, little-endian.
    static_assert(sizeof(GranuleChannel) == 16 && offsetof(GranuleChannel, bigValues) == 2 &&
                  offsetof(GranuleChannel, scalefacCompress) == 4 &&
                  offsetof(GranuleChannel, windowSwitching) == 6 &&
                  offsetof(GranuleChannel, blockType) == 7 &&
                  offsetof(GranuleChannel, mixedBlock) == 8 &&
                  offsetof(GranuleChannel, tableSelect) == 9 &&
                  offsetof(GranuleChannel, region0Count) == 12 &&
                  offsetof(GranuleChannel, region1Count) == 13 &&
                  offsetof(GranuleChannel, count1Table) == 14);
    quint64 low = take(12); // part2_3_length
    low |= take(9) << 16;   // big_values
    take(8);                // global_gain
    low |= take(Lsf ? 9 : 4) << 32;
    const quint64 windowSwitching = take(1);
    low |= windowSwitching << 48;
    quint64 high = 0;
    if (windowSwitching != 0) {
        low |= take(2) << 56; // block_type
        high |= take(1);      // mixed_block_flag
        high |= take(5) << 8; // table_select[0] and [1]
        high |= take(5) << 16;
        take(9); // subblock_gain
    } else {
        high |= take(5) << 8; // table_select[0] to [2]
        high |= take(5) << 16;
        high |= take(5) << 24;
        high |= take(4) << 32; // region0_count
        high |= take(3) << 40; // region1_count
    }
    take(Lsf ? 1 : 2);     // preflag (MPEG-1), scalefac_scale
    high |= take(1) << 48; // count1table_select
    GranuleChannel channel;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        const quint64 halves[2] = {low, high};
        std::memcpy(&channel, halves, sizeof channel);
    } else {
        channel.part23Length = quint16(low);
        channel.bigValues = quint16(low >> 16);
        channel.scalefacCompress = quint16(low >> 32);
        channel.windowSwitching = ((low >> 48) & 1) != 0;
        channel.blockType = quint8(low >> 56);
        channel.mixedBlock = (high & 1) != 0;
        for (int region = 0; region < 3; ++region)
            channel.tableSelect[region] = quint8(high >> (8 + 8 * region));
        channel.region0Count = quint8(high >> 32);
        channel.region1Count = quint8(high >> 40);
        channel.count1Table = quint8(high >> 48);
    }
    return channel;
}

// Where the side information's fields start: main_data_begin, the private bits and (MPEG-1)
// scfsi come first, then each granule's channels in turn.
constexpr int kMpeg1Stereo = 9 + 3 + 2 * 4;
constexpr int kMpeg1Mono = 9 + 5 + 4;
constexpr int kLsfStereo = 8 + 2;
constexpr int kLsfMono = 8 + 1;

} // namespace

SideInfo ReadSideInfo(const uchar* sideInfo, const FrameHeader& header)
{
    SideInfo info;
    const SideInfoWords words(sideInfo);
    auto& granule = info.granule;
    if (!header.lsf()) {
        info.mainDataBegin = int(words.get<0, 9>());
        if (header.channels() == 2) {
            info.scfsi[0] = int(words.get<12, 4>());
            info.scfsi[1] = int(words.get<16, 4>());
            constexpr int kBits = kMpeg1ChannelBits;
            granule[0][0] = ReadChannel<kMpeg1Stereo, false>(words);
            granule[0][1] = ReadChannel<kMpeg1Stereo + kBits, false>(words);
            granule[1][0] = ReadChannel<kMpeg1Stereo + 2 * kBits, false>(words);
            granule[1][1] = ReadChannel<kMpeg1Stereo + 3 * kBits, false>(words);
        } else {
            info.scfsi[0] = int(words.get<14, 4>());
            granule[0][0] = ReadChannel<kMpeg1Mono, false>(words);
            granule[1][0] = ReadChannel<kMpeg1Mono + kMpeg1ChannelBits, false>(words);
        }
    } else {
        info.mainDataBegin = int(words.get<0, 8>());
        if (header.channels() == 2) {
            granule[0][0] = ReadChannel<kLsfStereo, true>(words);
            granule[0][1] = ReadChannel<kLsfStereo + kLsfChannelBits, true>(words);
        } else {
            granule[0][0] = ReadChannel<kLsfMono, true>(words);
        }
    }
    return info;
}

void ExchangeSideInfoChannels(uchar* sideInfo, const FrameHeader& header, const bool granules[2])
{
    SideInfoWords words(sideInfo);
    if (header.lsf()) {
        if (!granules[0])
            return;
        words.exchange<kLsfStereo, kLsfStereo + kLsfChannelBits, kLsfChannelBits>();
        words.store(sideInfo, 3);
        return;
    }
    constexpr int kBits = kMpeg1ChannelBits;
    if (granules[1]) {
        words.exchange<12, 16, 4>(); // scfsi
        words.exchange<kMpeg1Stereo + 2 * kBits, kMpeg1Stereo + 3 * kBits, kBits>();
    }
    if (granules[0])
        words.exchange<kMpeg1Stereo, kMpeg1Stereo + kBits, kBits>();
    words.store(sideInfo, 4);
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

// The sign bits a negating parse finds, as a bitmap of the stream from the byte its channel
// starts in (bit 63 of word 0 is that byte's first bit): flipped all at once, a word at a time,
// once the parse (and every parse beside it) has succeeded. Setting them aside also keeps the
// parses' reads clear of their writes. Room for a channel's bits, the 7 before its start, and
// what a step that runs past the end (and fails the parse) may still mark: a pair of up to 40
// bits, and the 16 bits of a mask.
constexpr int kSignWords = (7 + 4095 + 40 + 16) / 64 + 2;

// The parse behind CheckSpectra and NegateSpectra, one channel's: set up by
// start(), then taken a step at a time until done(), several parses in turn: their reads do not
// depend on each other, so their chains of lookups, each waiting on the one before, overlap.
// Each step reads the stream's next 64 bits afresh at the parse's bit: no window to refill, so no
// branch on when to. With Negate false it only checks, and keeps no sign bits.
template <bool Negate> class SpectrumParse {
public:
    // Answers false when the side information alone shows the data cannot be parsed. `signs`
    // (kSignWords of them) take the sign bits found when negating.
    bool start(const ChannelData& data, int sampleRateIndex, quint64* signs)
    {
        const GranuleChannel& channel = *data.channel;
        origin_ = data.start >> 3;
        end_ = data.start + channel.part23Length;
        bit_ = data.start + data.part2Bits;
        signs_ = signs;
        if (bit_ > end_ || channel.bigValues > 288)
            return false;
        if constexpr (Negate) {
            // A step starts before the end and marks at most 40 bits on: two words past the
            // channel's.
            std::fill(signs_, signs_ + std::min<qint64>(words() + 2, kSignWords), quint64(0));
        }
        int bounds[4];
        if (!BigValueRegions(channel, sampleRateIndex, bounds))
            return false;

        const HuffmanLookup& lookup = HuffmanLookup::Instance();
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
        index_ = bounds[3];
        region_ = -1;
        nextRegion();
        return true;
    }

    bool done() const { return done_; }
    bool inPairs() const { return region_ < 3; }

    // Goes on from where a parse elsewhere left off: done, or at the count1 value `index`.
    void resume(const WideParse& parse)
    {
        bit_ = parse.bit;
        index_ = parse.index;
        region_ = 3;
        left_ = 0;
        done_ = !parse.handed;
    }

    // Parses some more: big-values pairs, a count1 quadruple, or the end. Answers false when
    // the data turns out damaged.
    Q_ALWAYS_INLINE bool step(const uchar* stream)
    {
        return region_ < 3 ? pairs(stream) : quadruple(stream);
    }

    // A step unless done: `running` set when there was one, `fits` cleared when it failed.
    Q_ALWAYS_INLINE void stepIfRunning(const uchar* stream, bool& running, bool& fits)
    {
        if (!done_) {
            running = true;
            fits = step(stream) && fits;
        }
    }

    // Big-values pairs: what one run lookup finds (as long as the region still holds that many
    // pairs), else one pair decoded on its own, a codeword too long for the run lookup (then
    // for x its linbits (x = 15) and sign (x != 0), then the same for y). No branches on the
    // values: the entries give where the signs are and the bits taken in all.
    Q_ALWAYS_INLINE bool pairs(const uchar* stream)
    {
        pairsInRegion(stream);
        settle();
        return pastEnd() >= 0;
    }

    // pairs() without moving on to the next region (the caller does, with settle(), once
    // pairsLeft() is 0) or the check of the end (the caller does, with pastEnd()).
    Q_ALWAYS_INLINE void pairsInRegion(const uchar* stream)
    {
        const quint64 window = BitWindow(stream, bit_);
        const HuffmanLookup::Run run = table_->run(window);
        // At least one pair, and no more than the region has left.
        if (unsigned(run.count() - 1) < unsigned(left_)) [[likely]] {
            signs(bit_ + run.signsAt(), quint32(run.signs()));
            bit_ += run.total();
            left_ -= run.count();
        } else {
            const HuffmanLookup::Entry entry = table_->decode(window);
            // y's sign bit lies at most 1 + 13 linbits after x's.
            signs(bit_ + entry.xSignAt(),
                  quint32(entry.xSign() << 15) |
                      quint32(entry.ySign() << (15 - (entry.ySignAt() - entry.xSignAt()))));
            bit_ += entry.total();
            --left_;
        }
    }

    // Pairs left in the region (0 once the big values are done).
    int pairsLeft() const { return left_; }

    // Moves on to the next region once the pairs of this one are done.
    Q_ALWAYS_INLINE void settle()
    {
        if (left_ == 0 && region_ < 3)
            nextRegion();
    }

    // Negative once the parse has run past the channel's end.
    Q_ALWAYS_INLINE qint64 pastEnd() const { return end_ - bit_; }

    // Flips the sign bits found by a successful parse.
    void flip(uchar* stream)
    {
        if constexpr (Negate) {
            for (qint64 word = 0; word < words(); ++word) {
                uchar* at = stream + origin_ + 8 * word;
                StoreBigEndian64(at, LoadBigEndian64(at) ^ signs_[word]);
            }
        }
    }

private:
    // Marks sign bits at `at` and after, given as a mask whose bit 15 stands for `at`.
    Q_ALWAYS_INLINE void signs(qint64 at, quint32 mask)
    {
        if constexpr (Negate) {
            // The 16 bits from `at` on, in the word `at` is in and the one after it.
            const quint64 bits = quint64(mask) << 48;
            const qint64 bit = at - 8 * origin_;
            const qint64 word = bit >> 6;
            const int shift = int(bit & 63);
            signs_[word] ^= bits >> shift;
            signs_[word + 1] ^= bits << (63 - shift) << 1;
        } else {
            Q_UNUSED(at);
            Q_UNUSED(mask);
        }
    }

    // The words of the channel's sign bitmap: all sign bits lie before its end.
    qint64 words() const { return (end_ - 8 * origin_ + 63) >> 6; }

    void nextRegion()
    {
        do {
            ++region_;
        } while (region_ < 3 && regionPairs_[region_] == 0);
        left_ = region_ < 3 ? regionPairs_[region_] : 0;
        if (region_ < 3)
            table_ = tables_[region_];
    }

    // Count1: quadruples of -1, 0 or 1 until the channel's bits or the 576 values are used up,
    // one a step. Some encoders let the sign bits of the last quadruple run past
    // part2_3_length. Decoders do not take what lies past the end: FFmpeg drops that quadruple,
    // mpg123 keeps the values whose sign bits lie before the end. So the sign bits before the
    // end are flipped and nothing past it is touched: what each decoder keeps comes out negated.
    // A codeword that runs past the end is damage (mpg123 then abandons the granule), and so is
    // any overrun in short blocks, where mpg123 leaves the value it stopped at as the channel's
    // previous granule left it: that is the other channel's once they are exchanged.
    Q_ALWAYS_INLINE bool quadruple(const uchar* stream)
    {
        if (index_ > 576 - 4 || bit_ >= end_) {
            done_ = true;
            // Bits left once all 576 values are there are ignored by decoders.
            return bit_ <= end_ && (bit_ == end_ || index_ > 576 - 4);
        }
        const quint64 window = BitWindow(stream, bit_);
        const HuffmanLookup::Run run = quads_->run(window);
        if (run.count() != 0 && bit_ + run.total() <= end_ && index_ + 4 * run.count() <= 576)
            [[likely]] {
            // Quadruples wholly before the end (and within the 576 values).
            signs(bit_, quint32(run.signs()));
            bit_ += run.total();
            index_ += 4 * run.count();
            return true;
        }
        const HuffmanLookup::Entry entry = quads_->decode(window);
        index_ += 4;
        if (bit_ + entry.total() > end_)
            return lastQuadruple(entry);
        // The codeword and its sign bits all lie before the end: the signs, one for each
        // nonzero value, follow the codeword.
        const int nonzero = entry.total() - entry.length();
        signs(bit_ + entry.length(), (0xF0000u >> nonzero) & 0xF000u);
        bit_ += entry.total();
        return true;
    }

    // A quadruple that runs past the end: the last one.
    Q_NEVER_INLINE bool lastQuadruple(HuffmanLookup::Entry entry)
    {
        bit_ += entry.length();
        if (bit_ > end_)
            return false;
        done_ = true;
        for (int value = 3; value >= 0; --value) {
            const int nonzero = (entry.quad() >> value) & 1;
            if (nonzero != 0 && bit_ >= end_)
                break;
            signs(bit_, quint32(nonzero) << 15);
            bit_ += nonzero;
        }
        return !shortBlocks_;
    }

    qint64 origin_ = 0; // the byte the channel starts in
    qint64 end_ = 0;
    qint64 bit_ = 0; // where the parse stands
    bool shortBlocks_ = false;
    bool done_ = false;
    const HuffmanLookup::Table* tables_[3] = {};
    int regionPairs_[3] = {};
    int region_ = 0;
    int left_ = 0; // pairs left in the region
    const HuffmanLookup::Table* table_ = nullptr;
    const HuffmanLookup::Table* quads_ = nullptr;
    int index_ = 0; // of the next count1 value
    quint64* signs_ = nullptr;
};

// Takes parses[I...] on, a step of each not yet done in turn, until all are: whether all fit.
template <bool Negate, std::size_t... I>
bool FinishTogether(const uchar* stream, SpectrumParse<Negate>* parses, std::index_sequence<I...>)
{
    for (bool running = true; running;) {
        running = false;
        bool fits = true;
        (parses[I].stepIfRunning(stream, running, fits), ...);
        if (!fits)
            return false;
    }
    return true;
}

// The parses of channels[I...], side by side; none flips a sign before all have parsed. While
// every one has big-values pairs left, they take a step each in turn without asking which part
// each is in; then a step of each parse not yet done in turn.
template <bool Negate, std::size_t... I>
bool ParseTogether(uchar* stream, const ChannelData* channels, int sampleRateIndex,
                   std::index_sequence<I...>)
{
    constexpr std::size_t kCount = sizeof...(I);
    quint64 signs[Negate ? kCount : 1][Negate ? kSignWords : 1];
    SpectrumParse<Negate> parses[kCount];
    if (!(parses[I].start(channels[I], sampleRateIndex, signs[Negate ? I : 0]) && ...))
        return false;
    while ((parses[I].inPairs() && ...)) {
        // Every parse takes its step, whether or not one before it ran past its end, until
        // one comes to the end of its region.
        while (((parses[I].pairsLeft() > 0) && ...)) {
            (parses[I].pairsInRegion(stream), ...);
            if ((parses[I].pastEnd() | ...) < 0)
                return false;
        }
        (parses[I].settle(), ...);
    }
    // Then a step of each parse not yet done, until all are.
    if (!FinishTogether(stream, parses, std::index_sequence<I...>()))
        return false;
    (parses[I].flip(stream), ...);
    return true;
}

template <bool Negate>
bool ParseSpectra(uchar* stream, const ChannelData* channels, int count, int sampleRateIndex)
{
    switch (count) {
    case 1:
        return ParseTogether<Negate>(stream, channels, sampleRateIndex,
                                     std::make_index_sequence<1>());
    case 2:
        return ParseTogether<Negate>(stream, channels, sampleRateIndex,
                                     std::make_index_sequence<2>());
    case 3:
        return ParseTogether<Negate>(stream, channels, sampleRateIndex,
                                     std::make_index_sequence<3>());
    case 4:
        return ParseTogether<Negate>(stream, channels, sampleRateIndex,
                                     std::make_index_sequence<4>());
    default:
        Q_ASSERT(count == 0);
        return true;
    }
}

// Whether a stream's bit positions fit the wide parse's 32-bit lanes.
bool FitsWideParse(const ChannelData* channels, int count)
{
    constexpr qint64 kMostBit = (qint64(1) << 31) - 8 * 4096;
    return std::all_of(channels, channels + count,
                       [](const ChannelData& data) { return data.start < kMostBit; });
}

// Flips the sign bits in a wide parse's bitmap of a channel whose parse started at bit `origin`
// and whose bits end at `end`.
void FlipMarkedSigns(uchar* stream, qint64 origin, qint64 end, const quint32* words)
{
    uchar* base = stream + (origin >> 3);
    const qint64 count = ((end - (origin & ~qint64(7))) >> 5) + 1;
    for (qint64 word = 0; word < count; ++word) {
        if (words[word] == 0)
            continue;
        // A word with a sign bit in it ends at most 4 bytes past the channel's bits.
        uchar* at = base + 4 * word;
        const quint32 bits = qFromBigEndian<quint32>(at) ^ words[word];
        qToBigEndian(bits, at);
    }
}

// A channel's plan for ParseWide, made as SpectrumParse::start makes its own (and false where
// it answers false): its regions with pairs to decode, their tables, and its count1 code.
bool PlanWide(const ChannelData& data, int sampleRateIndex, const HuffmanLookup& lookup,
              WideParse& parse)
{
    const GranuleChannel& channel = *data.channel;
    const qint64 end = data.start + channel.part23Length;
    const qint64 bit = data.start + data.part2Bits;
    if (bit > end || channel.bigValues > 288)
        return false;
    int bounds[4];
    if (!BigValueRegions(channel, sampleRateIndex, bounds))
        return false;
    parse.bit = qint32(bit);
    parse.end = qint32(end);
    parse.regions = 0;
    for (int region = 0; region < 3; ++region) {
        const int values = bounds[region + 1] - bounds[region];
        if (values <= 0 || channel.tableSelect[region] == 0)
            continue; // table 0 codes zeros in no bits
        const HuffmanLookup::Table& table = lookup.pairs(channel.tableSelect[region]);
        if (!table.hasCodes())
            return false;
        qint32* rows = parse.regionRows[parse.regions];
        rows[0] = (values + 1) / 2;
        rows[1] = table.runOffset();
        rows[2] = table.rootOffset();
        rows[3] = 32 - table.rootBits();
        ++parse.regions;
    }
    for (int region = parse.regions; region < 3; ++region)
        std::fill(std::begin(parse.regionRows[region]), std::end(parse.regionRows[region]), 0);
    const HuffmanLookup::Table& quads = lookup.quads(channel.count1Table);
    parse.index = bounds[3];
    parse.quadRows[0] = quads.runOffset();
    parse.quadRows[1] = quads.rootOffset();
    parse.quadRows[2] = 32 - quads.rootBits();
    parse.handed = false;
    return true;
}

// The parses of many channels in the processor's vector lanes, with the scalar parse taking
// what they hand over. With Negate, nothing is flipped unless all parse.
template <bool Negate>
bool ParseManyWide(uchar* stream, const ChannelData* channels, int count, int sampleRateIndex)
{
    const auto n = std::size_t(count);
    // Kept from call to call on each thread: allocated anew, buffers this size would be mapped
    // and unmapped each time, page by page.
    thread_local std::vector<WideParse> wide;
    thread_local std::vector<quint32> marked;
    wide.resize(n);
    if constexpr (Negate)
        marked.assign(n * kSignBitmapWords, 0);
    const HuffmanLookup& lookup = HuffmanLookup::Instance();
    for (std::size_t i = 0; i < n; ++i) {
        if (!PlanWide(channels[i], sampleRateIndex, lookup, wide[i]))
            return false;
    }
    if (!ParseWide(stream, wide.data(), count, Negate ? marked.data() : nullptr))
        return false;
    // The few parses handed back go on here, with sign bitmaps of their own.
    struct Handed {
        SpectrumParse<Negate> parse;
        quint64 signs[Negate ? kSignWords : 1];
    };
    std::deque<Handed> handed; // each parse points into its own element: they must not move
    for (std::size_t i = 0; i < n; ++i) {
        if (!wide[i].handed)
            continue;
        Handed& last = handed.emplace_back();
        last.parse.start(channels[i], sampleRateIndex, last.signs);
        last.parse.resume(wide[i]);
        if (!FinishTogether(stream, &last.parse, std::make_index_sequence<1>()))
            return false;
    }
    if constexpr (Negate) {
        for (std::size_t i = 0; i < n; ++i)
            FlipMarkedSigns(stream, wide[i].origin, wide[i].end,
                            marked.data() + i * kSignBitmapWords);
        for (Handed& last : handed)
            last.parse.flip(stream);
    }
    return true;
}

} // namespace

bool CheckManySpectra(const uchar* stream, const ChannelData* channels, int count,
                      int sampleRateIndex)
{
    if (count > kMostSpectra && WideParseAvailable() && FitsWideParse(channels, count))
        return ParseManyWide<false>(const_cast<uchar*>(stream), channels, count, sampleRateIndex);
    for (int at = 0; at < count; at += kMostSpectra) {
        if (!CheckSpectra(stream, channels + at, std::min(kMostSpectra, count - at),
                          sampleRateIndex))
            return false;
    }
    return true;
}

bool NegateManySpectra(uchar* stream, const ChannelData* channels, int count, int sampleRateIndex)
{
    if (count > kMostSpectra && WideParseAvailable() && FitsWideParse(channels, count))
        return ParseManyWide<true>(stream, channels, count, sampleRateIndex);
    // Four after four. Negating channels again gives them back as they were: when some fail,
    // those negated before them are.
    for (int at = 0; at < count; at += kMostSpectra) {
        if (!NegateSpectra(stream, channels + at, std::min(kMostSpectra, count - at),
                           sampleRateIndex)) {
            for (int back = 0; back < at; back += kMostSpectra)
                NegateSpectra(stream, channels + back, kMostSpectra, sampleRateIndex);
            return false;
        }
    }
    return true;
}

bool CheckSpectra(const uchar* stream, const ChannelData* channels, int count, int sampleRateIndex)
{
    // The check-only parse writes nothing.
    return ParseSpectra<false>(const_cast<uchar*>(stream), channels, count, sampleRateIndex);
}

bool NegateSpectra(uchar* stream, const ChannelData* channels, int count, int sampleRateIndex)
{
    return ParseSpectra<true>(stream, channels, count, sampleRateIndex);
}

} // namespace brackenhue::lossless
