// The Huffman parse of channels' values on streams written here from the codes themselves,
// where every codeword's place and every sign bit is known: the parses of many channels at
// once (in vector lanes where the processor has them) against one channel at a time.

#include "engine/lossless/Bits.h"
#include "engine/lossless/HuffmanCodes.h"
#include "engine/lossless/Layer3.h"
#include "engine/lossless/WideParse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

using namespace brackenhue::lossless;

namespace {

// Long-block scalefactor band boundaries at 44.1 kHz: where regions 1 and 2 begin.
constexpr int kBands[23] = {0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
                            74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576};

// A stream of channels written bit by bit, with where each sign bit went.
class StreamWriter {
public:
    // At most 32 bits of `value`, its last `count`.
    void put(quint32 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            putBit((value >> i) & 1);
    }
    void putBit(quint32 bit)
    {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        if (bit != 0)
            bytes_.back() = uchar(bytes_.back() | (0x80 >> (bits_ % 8)));
        ++bits_;
    }
    void sign(std::mt19937& random)
    {
        signs_.insert(bits_);
        putBit(random() & 1);
    }
    void append(const StreamWriter& other)
    {
        for (const qint64 sign : other.signs_)
            signs_.insert(bits_ + sign);
        for (qint64 bit = 0; bit < other.bits_; ++bit)
            putBit((other.bytes_[std::size_t(bit >> 3)] >> (7 - (bit & 7))) & 1);
    }
    qint64 bits() const { return bits_; }
    const std::set<qint64>& signs() const { return signs_; }
    // The bytes, with the slack the parse may read past them.
    std::vector<uchar> bytes() const
    {
        std::vector<uchar> padded = bytes_;
        padded.resize(padded.size() + kBitSlack + 8, 0);
        return padded;
    }

private:
    std::vector<uchar> bytes_;
    qint64 bits_ = 0;
    std::set<qint64> signs_;
};

bool HasCodes(int table)
{
    return kPairTables[table].codes != nullptr;
}

// Writes a channel of random values: scalefactor bits, big values in three regions with
// random tables (table 0 among them: zeros in no bits), then count1 quadruples. Its bits may
// come to more than part2_3_length holds: WriteChannels draws again then.
GranuleChannel WriteChannel(StreamWriter& out, std::mt19937& random, int& part2Bits)
{
    GranuleChannel channel;
    channel.bigValues = quint16(random() % 289);
    for (quint8& table : channel.tableSelect) {
        do {
            table = quint8(random() % 32);
        } while (table != 0 && !HasCodes(table));
    }
    channel.region0Count = quint8(random() % 16);
    channel.region1Count = quint8(random() % 8);
    channel.count1Table = quint8(random() % 2);
    part2Bits = int(random() % 40);
    const qint64 start = out.bits();
    for (int i = 0; i < part2Bits; ++i)
        out.putBit(random() & 1);

    const int bigEnd = 2 * channel.bigValues;
    const int region1 = std::min(kBands[std::min(channel.region0Count + 1, 22)], bigEnd);
    const int region2 =
        std::min(kBands[std::min(channel.region0Count + channel.region1Count + 2, 22)], bigEnd);
    for (int value = 0; value < bigEnd; value += 2) {
        const int table = channel.tableSelect[value < region1 ? 0 : value < region2 ? 1 : 2];
        if (table == 0)
            continue;
        const HuffmanPairTable& codes = kPairTables[table];
        const HuffmanPairCode& code = codes.codes[random() % quint32(codes.count)];
        out.put(code.code, code.length);
        for (const int part : {int(code.x), int(code.y)}) {
            if (part == 15 && codes.linbits > 0)
                out.put(quint32(random()), codes.linbits);
            if (part != 0)
                out.sign(random);
        }
    }
    // Often as many as there is room for, with bits after them that decoders ignore.
    const int room = (576 - bigEnd) / 4;
    const bool full = random() % 4 == 0;
    const int quadruples = full ? room : int(random() % quint32(room + 1));
    for (int i = 0; i < quadruples; ++i) {
        const HuffmanQuadTable& codes = kQuadTables[channel.count1Table];
        const HuffmanQuadCode& code = codes.codes[random() % quint32(codes.count)];
        out.put(code.code, code.length);
        for (int value = 3; value >= 0; --value) {
            if ((code.values >> value) & 1)
                out.sign(random);
        }
    }
    if (full && bigEnd + 4 * room == 576)
        out.put(quint32(random()), int(random() % 24));
    channel.part23Length = quint16(out.bits() - start);
    return channel;
}

struct Written {
    std::vector<uchar> bytes;
    std::vector<GranuleChannel> channels;
    std::vector<ChannelData> data;
    std::set<qint64> signs;
};

Written WriteChannels(int count, std::mt19937& random)
{
    StreamWriter out;
    Written written;
    written.channels.resize(std::size_t(count));
    std::vector<qint64> starts;
    std::vector<int> part2;
    for (GranuleChannel& channel : written.channels) {
        int part2Bits = 0;
        StreamWriter one;
        do {
            one = StreamWriter();
            channel = WriteChannel(one, random, part2Bits);
        } while (channel.part23Length > 4095);
        starts.push_back(out.bits());
        out.append(one);
        part2.push_back(part2Bits);
    }
    for (std::size_t i = 0; i < written.channels.size(); ++i)
        written.data.push_back({starts[i], &written.channels[i], part2[i]});
    written.bytes = out.bytes();
    written.signs = out.signs();
    return written;
}

// The verdict of the parses one channel at a time.
bool EachPasses(const Written& written)
{
    return std::all_of(written.data.begin(), written.data.end(), [&](const ChannelData& data) {
        return CheckSpectra(written.bytes.data(), &data, 1, 0);
    });
}

class SpectrumParseTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !WideParseAvailable())
            GTEST_SKIP() << "no AVX-512 here";
        AllowWideParse(GetParam());
    }
    void TearDown() override { AllowWideParse(true); }
};

// Whole channels pass, and negating flips exactly their sign bits; negating again gives the
// stream back.
TEST_P(SpectrumParseTest, PassesWholeChannelsAndFlipsExactlyTheirSignBits)
{
    std::mt19937 random(1);
    for (int round = 0; round < 20; ++round) {
        Written written = WriteChannels(1 + int(random() % 70), random);
        const int count = int(written.data.size());
        ASSERT_TRUE(CheckManySpectra(written.bytes.data(), written.data.data(), count, 0));
        const std::vector<uchar> before = written.bytes;
        ASSERT_TRUE(NegateManySpectra(written.bytes.data(), written.data.data(), count, 0));
        std::set<qint64> flipped;
        for (qint64 bit = 0; bit < qint64(before.size()) * 8; ++bit) {
            if (((before[std::size_t(bit >> 3)] ^ written.bytes[std::size_t(bit >> 3)]) &
                 (0x80 >> (bit & 7))) != 0)
                flipped.insert(bit);
        }
        EXPECT_EQ(flipped, written.signs) << "round " << round;
        ASSERT_TRUE(NegateManySpectra(written.bytes.data(), written.data.data(), count, 0));
        EXPECT_TRUE(written.bytes == before);
    }
}

// Damaged channels: the verdict on all of them at once is the verdict of each in turn, and a
// refused negation changes nothing.
TEST_P(SpectrumParseTest, RefusesAsTheParseOfEachChannelDoes)
{
    std::mt19937 random(2);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        Written written = WriteChannels(5 + int(random() % 60), random);
        const int count = int(written.data.size());
        GranuleChannel& damaged = written.channels[random() % written.channels.size()];
        switch (random() % 3) {
        case 0: // too short or too long by a few bits
            damaged.part23Length =
                quint16(std::max(0, damaged.part23Length + int(random() % 9) - 4));
            break;
        case 1: // another table for a region
            damaged.tableSelect[random() % 3] = quint8(random() % 32);
            break;
        default: // bits flipped
            for (int i = 0; i < 3; ++i)
                FlipBit(written.bytes.data(),
                        qint64(random() % quint32((written.bytes.size() - 16) * 8)));
            break;
        }
        const bool expected = EachPasses(written);
        refused += expected ? 0 : 1;
        EXPECT_EQ(CheckManySpectra(written.bytes.data(), written.data.data(), count, 0), expected)
            << "round " << round;
        const std::vector<uchar> before = written.bytes;
        EXPECT_EQ(NegateManySpectra(written.bytes.data(), written.data.data(), count, 0), expected)
            << "round " << round;
        if (!expected) {
            EXPECT_TRUE(written.bytes == before) << "round " << round;
        }
    }
    EXPECT_GT(refused, 50);
}

// The bit copy, at every pair of bit offsets and at lengths around each of its block sizes (8,
// 64 and 128 bits), against a copy one bit at a time; bits around the copied ones stay as they
// were.
TEST(BitCopyTest, CopiesExactlyTheBitsAskedFor)
{
    std::mt19937 random(4);
    std::vector<uchar> source(600 + kBitSlack);
    for (uchar& byte : source)
        byte = uchar(random());
    const auto bitOf = [](const std::vector<uchar>& bytes, qint64 bit) {
        return (bytes[std::size_t(bit >> 3)] >> (7 - (bit & 7))) & 1;
    };
    for (const qint64 count : {0,   1,   7,   8,    9,    63,   64,   65,   127,  128,
                               129, 511, 512, 1023, 1024, 1025, 1535, 2048, 3000, 4095}) {
        for (int from = 0; from < 8; ++from) {
            for (int to = 0; to < 8; ++to) {
                std::vector<uchar> target(600 + kBitSlack);
                for (uchar& byte : target)
                    byte = uchar(random());
                const std::vector<uchar> before = target;
                CopyBits(target.data(), to + 8, source.data(), from + 16, count);
                for (qint64 bit = 0; bit < qint64(target.size() - kBitSlack) * 8; ++bit) {
                    const bool copied = bit >= to + 8 && bit < to + 8 + count;
                    const int expected =
                        copied ? bitOf(source, bit - (to + 8) + from + 16) : bitOf(before, bit);
                    ASSERT_EQ(bitOf(target, bit), expected) << count << " bits from bit " << from
                                                            << " to bit " << to << ": bit " << bit;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parse, SpectrumParseTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& parse) {
                             return parse.param ? std::string("Wide") : std::string("Narrow");
                         });

} // namespace
