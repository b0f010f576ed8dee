#include "engine/lossless/LosslessSwap.h"
#include "support/LosslessFixtures.h"
#include "support/Mp3Fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>

using namespace brackenhue;
using namespace testing_support;

namespace {

// Parameterized cases are named after their entries' names.
template <typename Entry> std::string NameOf(const ::testing::TestParamInfo<Entry>& param)
{
    return param.param.name;
}

// Every test encodes the same 1.5 s signal, made once.
class LosslessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        wav_ = MakeTestWav(folder_->filePath(QStringLiteral("signal.wav")), 1.5);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static QString PathOf(const QString& name) { return folder_->filePath(name); }

    static QByteArray Encode(const QString& name, const QString& options)
    {
        return ReadAll(EncodeWithLame(wav_, PathOf(name + QStringLiteral(".mp3")),
                                      options.split(u' ', Qt::SkipEmptyParts)));
    }

    // Writes the bytes to a file and decodes it.
    static Pcm DecodeBytes(const QString& name, const QByteArray& bytes,
                           Decoder decoder = Decoder::FfmpegFloat)
    {
        const QString path = PathOf(name + QStringLiteral(".mp3"));
        WriteAll(path, bytes);
        return Decode(path, decoder);
    }

    // The exchange succeeded, kept the size, and exchanging again gives the input back.
    static QByteArray SwapChecked(const QByteArray& input)
    {
        const LosslessSwapResult swapped = SwapChannelsLosslessly(input);
        EXPECT_EQ(swapped.outcome, LosslessOutcome::Swapped) << swapped.reason.toStdString();
        EXPECT_EQ(swapped.bytes.size(), input.size());
        const LosslessSwapResult back = SwapChannelsLosslessly(swapped.bytes);
        EXPECT_EQ(back.outcome, LosslessOutcome::Swapped) << back.reason.toStdString();
        EXPECT_TRUE(back.bytes == input) << "exchanging twice does not give the input back";
        return swapped.bytes;
    }

private:
    static inline std::unique_ptr<QTemporaryDir> folder_;
    static inline QString wav_;
};

// What the exchange must have done to the frames of an encoding.
enum class FrameKinds {
    LeftRight,   // only left/right frames (stereo, dual channel)
    MidSide,     // only mid/side frames (forced mid/side)
    Both,        // joint stereo that used both
    SomeMidSide, // joint stereo that used mid/side at least
};

struct Encoding {
    const char* name;
    const char* lameOptions;
    FrameKinds kinds;
    Decoder decoder = Decoder::FfmpegFloat;
};

std::ostream& operator<<(std::ostream& out, const Encoding& encoding)
{
    return out << encoding.name;
}

class LosslessEncodingTest : public LosslessTest,
                             public ::testing::WithParamInterface<Encoding> { };

TEST_P(LosslessEncodingTest, DecodesToTheExactExchangeAndKeepsEverythingElse)
{
    const Encoding& encoding = GetParam();
    const QString name = QString::fromLatin1(encoding.name);
    const QByteArray input = Encode(name, QString::fromLatin1(encoding.lameOptions));
    ASSERT_FALSE(input.isEmpty());

    const LosslessSwapResult swapped = SwapChannelsLosslessly(input);
    ASSERT_EQ(swapped.outcome, LosslessOutcome::Swapped) << swapped.reason.toStdString();
    ASSERT_EQ(swapped.bytes.size(), input.size());
    switch (encoding.kinds) {
    case FrameKinds::LeftRight:
        EXPECT_GT(swapped.leftRightFrames, 0);
        EXPECT_EQ(swapped.midSideFrames, 0);
        break;
    case FrameKinds::MidSide:
        EXPECT_EQ(swapped.leftRightFrames, 0);
        EXPECT_GT(swapped.midSideFrames, 0);
        break;
    case FrameKinds::Both:
        EXPECT_GT(swapped.leftRightFrames, 0);
        EXPECT_GT(swapped.midSideFrames, 0);
        break;
    case FrameKinds::SomeMidSide:
        EXPECT_GT(swapped.midSideFrames, 0);
        break;
    }

    const Pcm before = Decode(PathOf(name + QStringLiteral(".mp3")), encoding.decoder);
    const Pcm after =
        DecodeBytes(name + QStringLiteral("-swapped"), swapped.bytes, encoding.decoder);
    ASSERT_GT(before.frames(), 4000);
    EXPECT_EQ(before.frames(), after.frames());
    EXPECT_EQ(MaxExchangeDifference(before, after), 0.0);

    EXPECT_TRUE(SwapChannelsLosslessly(swapped.bytes).bytes == input)
        << "exchanging twice does not give the input back";

    // Tags are copied byte for byte.
    const qsizetype leading = LeadingId3v2Size(input);
    EXPECT_TRUE(swapped.bytes.left(leading) == input.left(leading));
    if (input.right(128).startsWith("TAG")) {
        EXPECT_TRUE(swapped.bytes.right(128) == input.right(128));
    }

    // Frame CRCs and the LAME tag's CRCs verify as they did in the input.
    const LameTagCheck lame = CheckLameTag(input);
    const std::vector<Mp3Frame> frames = WalkFrames(swapped.bytes);
    for (std::size_t i = lame.found ? 1 : 0; i < frames.size(); ++i) {
        if (frames[i].crc) {
            ASSERT_EQ(StoredFrameCrc(swapped.bytes, frames[i]),
                      ComputedFrameCrc(swapped.bytes, frames[i]))
                << "frame " << i;
        }
    }
    if (lame.found) {
        EXPECT_TRUE(lame.musicCrcRight && lame.tagCrcRight);
        const LameTagCheck output = CheckLameTag(swapped.bytes);
        EXPECT_TRUE(output.musicCrcRight);
        EXPECT_TRUE(output.tagCrcRight);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lame, LosslessEncodingTest,
    ::testing::Values(
        Encoding{"stereo128", "-m s -b 128", FrameKinds::LeftRight},
        Encoding{"joint128", "-m j -b 128", FrameKinds::Both},
        Encoding{"forced128", "-m f -b 128", FrameKinds::MidSide},
        Encoding{"dual128", "-m d -b 128", FrameKinds::LeftRight},
        Encoding{"joint32at32k", "-m j -b 32 --resample 32", FrameKinds::SomeMidSide},
        Encoding{"joint320at48k", "-m j -b 320 --resample 48", FrameKinds::SomeMidSide},
        Encoding{"forced64at48k", "-m f -b 64 --resample 48", FrameKinds::MidSide},
        Encoding{"jointV2", "-m j -V 2", FrameKinds::Both},
        Encoding{"jointV7at48k", "-m j -V 7 --resample 48", FrameKinds::SomeMidSide},
        Encoding{"jointCrc192", "-m j -p -b 192", FrameKinds::Both},
        Encoding{"stereoCrc96at32k", "-m s -p -b 96 --resample 32", FrameKinds::LeftRight},
        Encoding{"jointNoReservoir", "-m j -b 160 --nores", FrameKinds::SomeMidSide},
        Encoding{"joint64at22k", "-m j -b 64 --resample 22.05", FrameKinds::Both},
        Encoding{"jointV4at16k", "-m j -V 4 --resample 16", FrameKinds::SomeMidSide},
        Encoding{"stereoCrc48at24k", "-m s -p -b 48 --resample 24", FrameKinds::LeftRight},
        Encoding{"forcedCrc40at22k", "-m f -p -b 40 --resample 22.05", FrameKinds::MidSide},
        Encoding{"joint32at11k", "-m j -b 32 --resample 11.025", FrameKinds::SomeMidSide},
        Encoding{"joint16at8k", "-m j -b 16 --resample 8", FrameKinds::SomeMidSide},
        Encoding{"dualCrc24at12k", "-m d -p -b 24 --resample 12", FrameKinds::LeftRight},
        Encoding{"jointV5at8k", "-m j -V 5 --resample 8", FrameKinds::SomeMidSide},
        Encoding{"id3v2", "-m j -b 128 --tt Title --ta Artist --tc Comment --add-id3v2",
                 FrameKinds::Both},
        Encoding{"id3v1Only", "-m j -b 112 --tt Title --ta Artist --id3v1-only", FrameKinds::Both},
        Encoding{"id3v2OnlyCrc", "-m s -p -b 128 --tt Title --id3v2-only --pad-id3v2",
                 FrameKinds::LeftRight},
        // FFmpeg does not decode free format.
        Encoding{"freeFormatJoint", "-m j --freeformat -b 400", FrameKinds::SomeMidSide,
                 Decoder::Mpg123},
        Encoding{"freeFormatStereoCrc", "-m s -p --freeformat -b 200", FrameKinds::LeftRight,
                 Decoder::Mpg123}),
    NameOf<Encoding>);

TEST_F(LosslessTest, MonoComesOutUnchanged)
{
    const QByteArray input = Encode(QStringLiteral("mono"), QStringLiteral("-m m -b 64"));
    const LosslessSwapResult result = SwapChannelsLosslessly(input);
    EXPECT_EQ(result.outcome, LosslessOutcome::Mono);
    EXPECT_TRUE(result.bytes == input);
}

// A stream cut off inside its header, its side information or its main data: every granule
// that is wholly there is exchanged, the rest copied.
class LosslessCutTest : public LosslessTest, public ::testing::WithParamInterface<int> { };

TEST_P(LosslessCutTest, ExchangesWhatIsWhollyThere)
{
    const QByteArray whole = Encode(QStringLiteral("cut"), QStringLiteral("-m j -b 128"));
    const std::vector<Mp3Frame> frames = WalkFrames(whole);
    ASSERT_GT(frames.size(), 40u);
    const Mp3Frame& last = frames[frames.size() / 2];
    const QByteArray input = whole.left(last.offset + GetParam());

    const QByteArray swapped = SwapChecked(input);
    if (GetParam() < last.sideInfoOffset() + last.sideInfoSize()) {
        EXPECT_TRUE(swapped.mid(last.offset) == input.mid(last.offset));
    }

    // Decoders make something of the cut frame's missing bytes; everything before it must be
    // the exact exchange.
    const Pcm before = DecodeBytes(QStringLiteral("cut-input"), input);
    const Pcm after = DecodeBytes(QStringLiteral("cut-swapped"), swapped);
    ASSERT_GT(before.frames(), 2 * 1152);
    EXPECT_EQ(before.frames(), after.frames());
    EXPECT_EQ(MaxExchangeDifference(before, after, before.frames() - 2 * 1152), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Lame, LosslessCutTest, ::testing::Values(2, 20, 150, 400));

// Frames made unswappable by editing a real mid/side frame. Each entry says what to change.
struct Unswappable {
    const char* name;
    const char* lameOptions;
    int modeExtension;      // written into the frame's header, or -1
    bool unequalBlocks;     // give channel 1 of granule 0 the other window switching flag
    const char* reasonPart; // what the reason must say
};

std::ostream& operator<<(std::ostream& out, const Unswappable& entry)
{
    return out << entry.name;
}

class LosslessRefusalTest : public LosslessTest,
                            public ::testing::WithParamInterface<Unswappable> { };

TEST_P(LosslessRefusalTest, IsDetectedBeforeAnythingIsWritten)
{
    const Unswappable& entry = GetParam();
    QByteArray input =
        Encode(QString::fromLatin1(entry.name), QString::fromLatin1(entry.lameOptions));
    const std::vector<Mp3Frame> frames = WalkFrames(input);
    const auto midSide = std::find_if(
        frames.begin() + qsizetype(frames.size() / 2), frames.end(),
        [](const Mp3Frame& frame) { return frame.mode == 1 && frame.modeExtension == 2; });
    ASSERT_NE(midSide, frames.end());
    const Mp3Frame& frame = *midSide;
    if (entry.modeExtension >= 0) {
        input[frame.offset + 3] =
            char((quint8(input.at(frame.offset + 3)) & ~0x30) | (entry.modeExtension << 4));
    }
    if (entry.unequalBlocks) {
        // The window switching flag follows part2_3_length, big_values, global_gain and
        // scalefac_compress in each channel's side information.
        const int channelBits = frame.lsf ? 63 : 59;
        const int first = (frame.lsf ? 8 + 2 : 9 + 3 + 8) + 12 + 9 + 8 + (frame.lsf ? 9 : 4);
        const qsizetype sideInfo = frame.offset + frame.sideInfoOffset();
        SetBitAt(input, sideInfo, first + channelBits, 1 - BitAt(input, sideInfo, first));
    }
    if (frame.crc)
        StoreFrameCrc(input, frame, ComputedFrameCrc(input, frame));

    const LosslessSwapResult result = SwapChannelsLosslessly(input);
    EXPECT_EQ(result.outcome, LosslessOutcome::NotLossless);
    EXPECT_TRUE(result.bytes.isEmpty());
    const qsizetype number = midSide - frames.begin() + 1;
    EXPECT_TRUE(result.reason.contains(QStringLiteral("Frame %1 ").arg(number)))
        << result.reason.toStdString();
    EXPECT_TRUE(result.reason.contains(QLatin1String(entry.reasonPart)))
        << result.reason.toStdString();

    const QString source = PathOf(QString::fromLatin1(entry.name) + QStringLiteral("-edited.mp3"));
    const QString destination =
        PathOf(QString::fromLatin1(entry.name) + QStringLiteral("-out.mp3"));
    WriteAll(source, input);
    EXPECT_EQ(SwapFileLosslessly(source, destination).outcome, LosslessOutcome::NotLossless);
    EXPECT_FALSE(QFile::exists(destination));
}

INSTANTIATE_TEST_SUITE_P(
    EditedFrames, LosslessRefusalTest,
    ::testing::Values(
        Unswappable{"intensity", "-m j -b 128", 1, false, "intensity stereo"},
        Unswappable{"intensityMidSide", "-m j -b 128", 3, false, "intensity stereo"},
        Unswappable{"intensityCrc", "-m j -p -b 128", 1, false, "intensity stereo"},
        Unswappable{"intensityLsf", "-m j -b 64 --resample 22.05", 3, false, "intensity stereo"},
        Unswappable{"blockTypes", "-m f -b 128", -1, true, "block types"},
        Unswappable{"blockTypesCrc", "-m f -p -b 128", -1, true, "block types"},
        Unswappable{"blockTypesLsf", "-m f -b 48 --resample 16", -1, true, "block types"}),
    NameOf<Unswappable>);

TEST_F(LosslessTest, RefusesWhatIsNotLayerThree)
{
    const QString layer2 = PathOf(QStringLiteral("layer2.mp2"));
    const ProcessOutput made =
        RunProgram(Which(QStringLiteral("ffmpeg")),
                   {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-ac"),
                    QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("mp2"), layer2});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const LosslessSwapResult mp2 = SwapChannelsLosslessly(ReadAll(layer2));
    EXPECT_EQ(mp2.outcome, LosslessOutcome::NotLossless);
    EXPECT_TRUE(mp2.reason.contains(QStringLiteral("Layer II,"))) << mp2.reason.toStdString();

    const LosslessSwapResult text = SwapChannelsLosslessly(QByteArray(5000, 'x'));
    EXPECT_EQ(text.outcome, LosslessOutcome::NotLossless);
    EXPECT_TRUE(text.reason.contains(QStringLiteral("No MPEG audio frames")));
}

TEST_F(LosslessTest, WrongCrcsStayWrongByTheSameError)
{
    QByteArray input = Encode(QStringLiteral("badcrc"), QStringLiteral("-m s -p -b 128"));
    const std::vector<Mp3Frame> frames = WalkFrames(input);
    const Mp3Frame& frame = frames[frames.size() / 2];
    constexpr quint16 kError = 0x5A5A;
    StoreFrameCrc(input, frame, quint16(ComputedFrameCrc(input, frame) ^ kError));
    ASSERT_FALSE(CheckLameTag(input).musicCrcRight); // it covers the changed CRC

    const QByteArray swapped = SwapChecked(input);
    EXPECT_EQ(StoredFrameCrc(swapped, frame) ^ ComputedFrameCrc(swapped, frame), kError);
    // A LAME music CRC that was wrong is left as it was; the tag CRC was right and stays so.
    const LameTagCheck lame = CheckLameTag(swapped);
    EXPECT_TRUE(swapped.mid(lame.musicCrcAt, 2) == input.mid(lame.musicCrcAt, 2));
    EXPECT_TRUE(lame.tagCrcRight);
}

// Junk before, between and after frames stays as it is. FFmpeg drops the frame after a stretch
// of junk and then decodes the next one from the wrong bit reservoir, so mpg123 decodes here.
TEST_F(LosslessTest, LeavesJunkAloneAndStillExchangesExactly)
{
    const QByteArray clean = Encode(QStringLiteral("junk"), QStringLiteral("-m j -b 128"));
    const std::vector<Mp3Frame> frames = WalkFrames(clean);
    ASSERT_GT(frames.size(), 40u);
    std::mt19937 random(7);
    const auto junk = [&random](int size) {
        QByteArray bytes;
        for (int i = 0; i < size; ++i)
            bytes += char(random() % 0xFF); // no 0xFF: nothing that could start a frame
        return bytes;
    };
    const qsizetype cut1 = frames[12].offset;
    const qsizetype cut2 = frames[30].offset;
    const QByteArray pieces[] = {
        junk(50),  clean.left(cut1), junk(333), clean.mid(cut1, cut2 - cut1),
        junk(100), clean.mid(cut2),  junk(77)};
    QByteArray input;
    std::vector<std::pair<qsizetype, qsizetype>> junkRanges;
    for (std::size_t i = 0; i < std::size(pieces); ++i) {
        if (i % 2 == 0)
            junkRanges.emplace_back(input.size(), pieces[i].size());
        input += pieces[i];
    }

    const QByteArray swapped = SwapChecked(input);
    for (const auto& [offset, size] : junkRanges)
        EXPECT_TRUE(swapped.mid(offset, size) == input.mid(offset, size)) << "at " << offset;
    const Pcm before = DecodeBytes(QStringLiteral("junk-input"), input, Decoder::Mpg123);
    const Pcm after = DecodeBytes(QStringLiteral("junk-swapped"), swapped, Decoder::Mpg123);
    ASSERT_GT(before.frames(), 4000);
    EXPECT_EQ(MaxExchangeDifference(before, after), 0.0);
}

// Files joined end to end: the second one's Info frame is a tag, not audio, and stays as it is.
TEST_F(LosslessTest, LeavesTheInfoFrameOfAJoinedFileAlone)
{
    const QByteArray first = Encode(QStringLiteral("first"), QStringLiteral("-m j -p -b 128"));
    const QByteArray second = Encode(QStringLiteral("second"), QStringLiteral("-m s -p -b 128"));
    const QByteArray input = first + second;
    const Mp3Frame info = WalkFrames(second).front();
    ASSERT_TRUE(CheckLameTag(second).found);

    const QByteArray swapped = SwapChecked(input);
    EXPECT_TRUE(swapped.mid(first.size(), info.length) == second.left(info.length));
    const Pcm before = DecodeBytes(QStringLiteral("joined-input"), input);
    const Pcm after = DecodeBytes(QStringLiteral("joined-swapped"), swapped);
    ASSERT_GT(before.frames(), 4000);
    EXPECT_EQ(MaxExchangeDifference(before, after), 0.0);
}

QByteArray Syncsafe(quint32 value)
{
    QByteArray bytes;
    for (int shift = 21; shift >= 0; shift -= 7)
        bytes += char((value >> shift) & 0x7F);
    return bytes;
}

QByteArray BigEndian32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char((value >> shift) & 0xFF);
    return bytes;
}

QByteArray LittleEndian32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((value >> shift) & 0xFF);
    return bytes;
}

QByteArray Id3Frame(int major, const char* id, const QByteArray& body, char formatFlags = 0)
{
    const quint32 size = quint32(body.size());
    return QByteArray(id) + (major == 4 ? Syncsafe(size) : BigEndian32(size)) + '\0' + formatFlags +
           body;
}

QByteArray Id3Tag(int major, char flags, const QByteArray& frames)
{
    const QByteArray body = frames + QByteArray(16, '\0'); // padding
    return QByteArray("ID3") + char(major) + '\0' + flags + Syncsafe(quint32(body.size())) + body;
}

// Tags whose contents look like audio frames: real frames of another file.
TEST_F(LosslessTest, LeavesTagsThatHoldFrameLikeBytesAlone)
{
    const QByteArray audio = Encode(QStringLiteral("tagged"), QStringLiteral("-m j -b 128"));
    const QByteArray lookalike =
        Encode(QStringLiteral("lookalike"), QStringLiteral("-m s -b 64")).left(3000);
    const QByteArray leading =
        Id3Tag(3, 0,
               Id3Frame(3, "APIC", QByteArray("\0image/jpeg\0\3\0", 14) + lookalike) +
                   Id3Frame(3, "TIT2", QByteArray("\0Title", 6)));
    const QByteArray appendedBody = Id3Frame(4, "PRIV", QByteArray("x\0", 2) + lookalike);
    const QByteArray appended =
        QByteArray("ID3\4\0\x10", 6) + Syncsafe(quint32(appendedBody.size())) + appendedBody +
        QByteArray("3DI\4\0\x10", 6) + Syncsafe(quint32(appendedBody.size()));
    const QByteArray apeItems = LittleEndian32(quint32(lookalike.size())) + LittleEndian32(2) +
                                "Cover Art (Front)" + '\0' + lookalike;
    const auto apePart = [&](bool header) {
        return QByteArray("APETAGEX") + LittleEndian32(2000) +
               LittleEndian32(quint32(apeItems.size() + 32)) + LittleEndian32(1) +
               LittleEndian32(0x80000000u | (header ? 0x20000000u : 0u)) + QByteArray(8, '\0');
    };
    const QByteArray ape = apePart(true) + apeItems + apePart(false);
    const QByteArray lyricsBody = "LYRICSBEGININD00002" + QByteArray("11") + "LYR00005hello";
    const QByteArray lyrics =
        lyricsBody + QByteArray::number(lyricsBody.size()).rightJustified(6, '0') + "LYRICS200";
    QByteArray id3v1("TAG");
    id3v1 += QByteArray(125, ' ');
    const QByteArray input = leading + audio + appended + ape + lyrics + id3v1;

    const QByteArray swapped = SwapChecked(input);
    const qsizetype trailing = appended.size() + ape.size() + lyrics.size() + id3v1.size();
    EXPECT_TRUE(swapped.left(leading.size()) == leading);
    EXPECT_TRUE(swapped.right(trailing) == input.right(trailing));
    EXPECT_TRUE(swapped.mid(leading.size(), audio.size()) == SwapChannelsLosslessly(audio).bytes);
}

// ID3v2 volume adjustments per channel follow their channels.
struct VolumeTag {
    const char* name;
    QByteArray tag;      // the leading tag of the input
    QByteArray expected; // the same tag in the output
};

std::ostream& operator<<(std::ostream& out, const VolumeTag& entry)
{
    return out << entry.name;
}

QByteArray Rva2(char right, char left, char back)
{
    // Master, then front right with a 16-bit peak, front left with an 8-bit peak, a back
    // channel without a peak.
    return QByteArray("normalize\0", 10) + QByteArray("\1\0\x10\0", 4) + right +
           QByteArray("\xFF\0\x10\x12\x34", 5) + left + QByteArray("\1\0\x08\x56", 4) + back +
           QByteArray("\0\x20\0", 3);
}

QByteArray Rvad(char flags, const QByteArray& fields)
{
    return QByteArray(1, flags) + '\x10' + fields;
}

const QByteArray kRvadFields = QByteArray("\x01\x02"
                                          "\x03\x04"
                                          "\x05\x06"
                                          "\x07\x08",
                                          8);
const QByteArray kRvadExchanged = QByteArray("\x03\x04"
                                             "\x01\x02"
                                             "\x07\x08"
                                             "\x05\x06",
                                             8);
const QByteArray kRvadBack = QByteArray("\x11\x12"
                                        "\x13\x14"
                                        "\x15\x16"
                                        "\x17\x18",
                                        8);
const QByteArray kRvadBackExchanged = QByteArray("\x13\x14"
                                                 "\x11\x12"
                                                 "\x17\x18"
                                                 "\x15\x16",
                                                 8);

class LosslessVolumeTest : public LosslessTest, public ::testing::WithParamInterface<VolumeTag> { };

TEST_P(LosslessVolumeTest, ExchangesLeftAndRightAdjustments)
{
    const VolumeTag& entry = GetParam();
    const QByteArray audio = Encode(QStringLiteral("volume"), QStringLiteral("-m j -b 96"));
    const QByteArray swapped = SwapChecked(entry.tag + audio);
    EXPECT_EQ(swapped.left(entry.tag.size()).toHex().toStdString(),
              entry.expected.toHex().toStdString());
    EXPECT_TRUE(swapped.mid(entry.tag.size()) == SwapChannelsLosslessly(audio).bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Id3v2, LosslessVolumeTest,
    ::testing::Values(
        VolumeTag{"rva2v24", Id3Tag(4, 0, Id3Frame(4, "RVA2", Rva2(2, 3, 4))),
                  Id3Tag(4, 0, Id3Frame(4, "RVA2", Rva2(3, 2, 5)))},
        VolumeTag{"rva2v23", Id3Tag(3, 0, Id3Frame(3, "RVA2", Rva2(3, 2, 5))),
                  Id3Tag(3, 0, Id3Frame(3, "RVA2", Rva2(2, 3, 4)))},
        VolumeTag{"rvad", Id3Tag(3, 0, Id3Frame(3, "RVAD", Rvad('\x01', kRvadFields))),
                  Id3Tag(3, 0, Id3Frame(3, "RVAD", Rvad('\x02', kRvadExchanged)))},
        VolumeTag{
            "rvadBack", Id3Tag(3, 0, Id3Frame(3, "RVAD", Rvad('\x1D', kRvadFields + kRvadBack))),
            Id3Tag(3, 0, Id3Frame(3, "RVAD", Rvad('\x1E', kRvadExchanged + kRvadBackExchanged)))},
        VolumeTag{"rvadGrouped",
                  Id3Tag(3, 0, Id3Frame(3, "RVAD", '\x07' + Rvad('\x01', kRvadFields), '\x20')),
                  Id3Tag(3, 0, Id3Frame(3, "RVAD", '\x07' + Rvad('\x02', kRvadExchanged), '\x20'))},
        VolumeTag{"afterOtherFrames",
                  Id3Tag(4, 0,
                         Id3Frame(4, "TIT2", QByteArray("\3Title", 6)) +
                             Id3Frame(4, "RVA2", Rva2(2, 3, 4))),
                  Id3Tag(4, 0,
                         Id3Frame(4, "TIT2", QByteArray("\3Title", 6)) +
                             Id3Frame(4, "RVA2", Rva2(3, 2, 5)))},
        // Unsynchronised or compressed frames are left alone rather than guessed at.
        VolumeTag{"unsynchronisedTag", Id3Tag(4, '\x80', Id3Frame(4, "RVA2", Rva2(2, 3, 4))),
                  Id3Tag(4, '\x80', Id3Frame(4, "RVA2", Rva2(2, 3, 4)))},
        VolumeTag{"compressedFrame",
                  Id3Tag(4, 0, Id3Frame(4, "RVA2", Syncsafe(40) + Rva2(2, 3, 4), '\x09')),
                  Id3Tag(4, 0, Id3Frame(4, "RVA2", Syncsafe(40) + Rva2(2, 3, 4), '\x09'))},
        VolumeTag{"rvadIn24", Id3Tag(4, 0, Id3Frame(4, "RVAD", Rvad('\x01', kRvadFields))),
                  Id3Tag(4, 0, Id3Frame(4, "RVAD", Rvad('\x01', kRvadFields)))}),
    NameOf<VolumeTag>);

TEST_F(LosslessTest, MonoLeavesVolumeAdjustmentsAlone)
{
    const QByteArray tag = Id3Tag(4, 0, Id3Frame(4, "RVA2", Rva2(2, 3, 4)));
    const QByteArray input = tag + Encode(QStringLiteral("monoTagged"), QStringLiteral("-m m"));
    const LosslessSwapResult result = SwapChannelsLosslessly(input);
    EXPECT_EQ(result.outcome, LosslessOutcome::Mono);
    EXPECT_TRUE(result.bytes == input);
}

// Cut, truncated, corrupted and random inputs: no crash (the sanitizer build checks for reads
// out of bounds too), the size never changes, and a cut stream still exchanges both ways.
TEST_F(LosslessTest, SurvivesDamagedInput)
{
    const QByteArray whole =
        Encode(QStringLiteral("damaged"), QStringLiteral("-m j -p -b 64 --tt Title --add-id3v2"));
    for (qsizetype length = 1; length < whole.size(); length += 97) {
        const QByteArray input = whole.left(length);
        const LosslessSwapResult swapped = SwapChannelsLosslessly(input);
        if (swapped.outcome == LosslessOutcome::NotLossless) {
            EXPECT_TRUE(swapped.reason.contains(QStringLiteral("No MPEG audio frames")))
                << length << ": " << swapped.reason.toStdString();
            continue;
        }
        ASSERT_EQ(swapped.outcome, LosslessOutcome::Swapped);
        EXPECT_EQ(swapped.bytes.size(), input.size());
        EXPECT_TRUE(SwapChannelsLosslessly(swapped.bytes).bytes == input) << length;
    }

    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        QByteArray input = whole;
        const int changes = 1 + int(random() % 40);
        for (int i = 0; i < changes; ++i)
            input[qsizetype(random() % quint32(input.size()))] = char(random());
        const LosslessSwapResult result = SwapChannelsLosslessly(input);
        if (result.outcome == LosslessOutcome::NotLossless) {
            EXPECT_TRUE(result.bytes.isEmpty());
        } else {
            EXPECT_EQ(result.bytes.size(), input.size());
        }
    }
    for (int round = 0; round < 50; ++round) {
        QByteArray noise(1 + qsizetype(random() % 20000), '\0');
        for (char& byte : noise)
            byte = char(random() % 4 == 0 ? 0xFF : random());
        const LosslessSwapResult result = SwapChannelsLosslessly(noise);
        EXPECT_TRUE(result.outcome == LosslessOutcome::NotLossless ||
                    result.bytes.size() == noise.size());
    }
}

TEST_F(LosslessTest, FileHelperWritesTheResult)
{
    const QByteArray input = Encode(QStringLiteral("file"), QStringLiteral("-m j -b 128"));
    const QString source = PathOf(QStringLiteral("file.mp3"));
    const QString destination = PathOf(QStringLiteral("file-out.mp3"));
    const LosslessSwapResult result = SwapFileLosslessly(source, destination);
    EXPECT_EQ(result.outcome, LosslessOutcome::Swapped);
    EXPECT_TRUE(result.bytes.isEmpty());
    EXPECT_TRUE(ReadAll(destination) == SwapChannelsLosslessly(input).bytes);

    const LosslessSwapResult missing =
        SwapFileLosslessly(PathOf(QStringLiteral("missing.mp3")), destination);
    EXPECT_EQ(missing.outcome, LosslessOutcome::Failed);
    EXPECT_TRUE(missing.reason.contains(QStringLiteral("missing.mp3")));
    const LosslessSwapResult unwritable =
        SwapFileLosslessly(source, PathOf(QStringLiteral("no-such-folder/out.mp3")));
    EXPECT_EQ(unwritable.outcome, LosslessOutcome::Failed);
    EXPECT_TRUE(unwritable.reason.contains(QStringLiteral("out.mp3")));
}

} // namespace
