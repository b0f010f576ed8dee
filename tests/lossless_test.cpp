#include "engine/lossless/Crc16.h"
#include "engine/lossless/InfoFrame.h"
#include "engine/lossless/LosslessSwap.h"
#include "engine/lossless/StreamLength.h"
#include "engine/lossless/WideParse.h"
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

    // FFmpeg decodes the cut frame from zero-filled data, which no exchange of the bytes that
    // are there can make exact: everything before it must be. mpg123 drops a frame that is not
    // whole, and plays the exact exchange throughout.
    const Pcm before = DecodeBytes(QStringLiteral("cut-input"), input);
    const Pcm after = DecodeBytes(QStringLiteral("cut-swapped"), swapped);
    ASSERT_GT(before.frames(), 2 * 1152);
    EXPECT_EQ(before.frames(), after.frames());
    EXPECT_EQ(MaxExchangeDifference(before, after, before.frames() - 2 * 1152), 0.0);
    const Pcm mpg123Before = Decode(PathOf(QStringLiteral("cut-input.mp3")), Decoder::Mpg123);
    const Pcm mpg123After = Decode(PathOf(QStringLiteral("cut-swapped.mp3")), Decoder::Mpg123);
    ASSERT_GT(mpg123Before.frames(), 2 * 1152);
    EXPECT_EQ(mpg123Before.frames(), mpg123After.frames());
    EXPECT_EQ(MaxExchangeDifference(mpg123Before, mpg123After), 0.0);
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
    const qsizetype cut1 = frames[3].offset; // a first run of three frames: still frames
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

// The parses in vector lanes (where the processor has them) must decide exactly as the parse of
// one channel after another: the same outcome, reason and bytes on every kind of frame, whole or
// damaged, with damage early and late in a batch of frames.
TEST_F(LosslessTest, TheWideParseDecidesAsTheNarrowOne)
{
    if (!lossless::WideParseAvailable())
        GTEST_SKIP() << "no AVX-512 here: the narrow parse is the only one";
    struct Restore {
        ~Restore() { lossless::AllowWideParse(true); }
    } restore;
    const auto both = [](const QByteArray& input) {
        lossless::AllowWideParse(false);
        const LosslessSwapResult narrow = SwapChannelsLosslessly(input);
        lossless::AllowWideParse(true);
        const LosslessSwapResult wide = SwapChannelsLosslessly(input);
        EXPECT_EQ(wide.outcome, narrow.outcome);
        EXPECT_EQ(wide.reason.toStdString(), narrow.reason.toStdString());
        EXPECT_TRUE(wide.bytes == narrow.bytes);
        return narrow;
    };
    const char* const encodings[] = {
        "-m s -b 320",
        "-m f -V 2",
        "-m j -V 0",
        "-m j -b 32 -p",
        "-m f --resample 22.05 -b 64",
        "-m s --resample 8 -b 24",
        "-m j -V 9",
    };
    std::mt19937 random(5);
    for (const char* options : encodings) {
        SCOPED_TRACE(options);
        const QByteArray whole = Encode(QStringLiteral("wide"), QString::fromLatin1(options));
        EXPECT_EQ(both(whole).outcome, LosslessOutcome::Swapped);
        int refused = 0;
        for (int round = 0; round < 60; ++round) {
            QByteArray input = whole;
            const int changes = 1 + int(random() % 6);
            for (int i = 0; i < changes; ++i) {
                const auto at = qsizetype(random() % quint32(input.size()));
                input[at] = char(input.at(at) ^ char(1 << (random() % 8)));
            }
            refused += both(input).outcome == LosslessOutcome::NotLossless ? 1 : 0;
        }
        EXPECT_GT(refused, 0);
    }
}

// A file of many batches of frames, whose parses run aside while later frames are exchanged:
// the exact exchange, and with damage early and late, the refusal of the early damage alone.
TEST_F(LosslessTest, ALongFileIsExchangedExactlyAndRefusedForItsFirstDamage)
{
    // Noise, which fills the bit reservoir: channels start in earlier frames, across the
    // batches. At -V 0, three of the pieces the result is written in.
    const QString wav = PathOf(QStringLiteral("long.wav"));
    ASSERT_EQ(RunProgram(Which(QStringLiteral("sox")),
                         {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"),
                          QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                          QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
                          QStringLiteral("100"), QStringLiteral("pluck"), QStringLiteral("220"),
                          QStringLiteral("pinknoise"), QStringLiteral("remix"),
                          QStringLiteral("1v0.7,2v0.3"), QStringLiteral("1v0.5,2v-0.4")})
                  .exitCode,
              0);
    std::mt19937 random(3);
    for (const char* options : {"-m j -b 128", "-m f -V 0"}) {
        SCOPED_TRACE(options);
        const QString path = PathOf(QStringLiteral("long.mp3"));
        const QByteArray input = ReadAll(EncodeWithLame(
            wav, path, QString::fromLatin1(options).split(u' ', Qt::SkipEmptyParts)));
        const QByteArray swapped = SwapChecked(input);
        const Pcm before = Decode(path);
        const Pcm after = DecodeBytes(QStringLiteral("long-swapped"), swapped);
        ASSERT_GT(before.frames(), 44100 * 95);
        EXPECT_EQ(MaxExchangeDifference(before, after), 0.0);

        // A byte changed in the first or the last quarter that makes its frame refused.
        const auto damage = [&](qsizetype from, qsizetype to) {
            for (int attempt = 0; attempt < 500; ++attempt) {
                const qsizetype at = from + qsizetype(random() % quint32(to - from));
                QByteArray damaged = input;
                damaged[at] = char(damaged.at(at) ^ 0x5A);
                const LosslessSwapResult result = SwapChannelsLosslessly(damaged);
                if (result.reason.contains(QStringLiteral("has damaged audio data")))
                    return std::pair(at, result.reason);
            }
            return std::pair(qsizetype(-1), QString());
        };
        // Far apart, and in two batches in a row (the first batches are 64 and 128 frames
        // long): the worker is under way with the later one when the earlier one's damage is
        // found.
        const std::pair<double, double> ranges[][2] = {{{0.05, 0.25}, {0.75, 0.99}},
                                                       {{0.005, 0.0125}, {0.025, 0.04}}};
        for (const auto& [earlyRange, lateRange] : ranges) {
            const auto at = [&](double share) { return qsizetype(double(input.size()) * share); };
            const auto [early, earlyReason] = damage(at(earlyRange.first), at(earlyRange.second));
            const auto [late, lateReason] = damage(at(lateRange.first), at(lateRange.second));
            ASSERT_GE(early, 0);
            ASSERT_GE(late, 0);
            EXPECT_NE(earlyReason, lateReason);
            QByteArray both = input;
            both[early] = char(both.at(early) ^ 0x5A);
            both[late] = char(both.at(late) ^ 0x5A);
            EXPECT_EQ(SwapChannelsLosslessly(both).reason.toStdString(), earlyReason.toStdString());
        }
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

// The file route reads and writes in pieces with a bounded window of the bit reservoir; it
// gives the bytes the exchange in memory gives: around frames, across pieces, with the tag
// frame's CRCs and the volume adjustments in front.
TEST_F(LosslessTest, TheFileRouteGivesTheBytesOfTheExchangeInMemory)
{
    const QByteArray joint = Encode(QStringLiteral("route-joint"), QStringLiteral("-m j -V 2"));
    const QByteArray stereo =
        Encode(QStringLiteral("route-stereo"), QStringLiteral("-m s -p -b 160"));
    const QByteArray tag = Id3Tag(4, 0, Id3Frame(4, "RVA2", Rva2(2, 3, 4)));
    const QByteArray tagExchanged = Id3Tag(4, 0, Id3Frame(4, "RVA2", Rva2(3, 2, 5)));
    const QByteArray id3v1 = QByteArray("TAG") + QByteArray(125, 'x');
    // Whole files joined, over many pieces of the file route.
    QByteArray large = tag;
    while (large.size() < (6 << 20))
        large += joint + QByteArray("junk between") + stereo;
    large += id3v1;
    // The data of some granule starts before a piece's boundary and its frame after it.
    constexpr qsizetype kPiece = qsizetype(1) << 20;
    const std::vector<Mp3Frame> frames = WalkFrames(joint);
    bool straddles = false;
    for (qsizetype base = tag.size(); base < large.size() && !straddles;) {
        for (const Mp3Frame& frame : frames) {
            const qsizetype at = base + frame.offset;
            const qsizetype areaAt = at + frame.sideInfoOffset() + frame.sideInfoSize();
            const int mainDataBegin = (uchar(large[at + frame.sideInfoOffset()]) << 1) |
                                      (uchar(large[at + frame.sideInfoOffset() + 1]) >> 7);
            const qsizetype boundary = at / kPiece * kPiece;
            straddles = straddles || (boundary > 0 && areaAt - mainDataBegin < boundary);
        }
        base += joint.size() + 12 + stereo.size();
    }
    ASSERT_TRUE(straddles);

    // A LAME tag whose music takes in the bytes between two files, and the tag after them: the
    // input's CRC is taken over the bytes between frames too.
    QByteArray music = joint + QByteArray("junk between") + stereo + id3v1;
    const qsizetype musicStart = WalkFrames(music).front().offset;
    SetLameMusic(music, music.size() - musicStart);
    ASSERT_TRUE(CheckLameTag(music).musicCrcRight);

    const struct {
        const char* name;
        QByteArray bytes;
    } inputs[] = {
        {"joint", joint},
        {"tagged", tag + stereo + id3v1},
        {"large", large},
        {"music", music},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        const QString source =
            PathOf(QStringLiteral("route-%1.mp3").arg(QLatin1String(input.name)));
        const QString destination =
            PathOf(QStringLiteral("route-%1-out.mp3").arg(QLatin1String(input.name)));
        WriteAll(source, input.bytes);
        const LosslessSwapResult inMemory = SwapChannelsLosslessly(input.bytes);
        ASSERT_EQ(inMemory.outcome, LosslessOutcome::Swapped) << inMemory.reason.toStdString();
        const LosslessSwapResult file = SwapFileLosslessly(source, destination);
        ASSERT_EQ(file.outcome, LosslessOutcome::Swapped) << file.reason.toStdString();
        EXPECT_EQ(file.leftRightFrames, inMemory.leftRightFrames);
        EXPECT_EQ(file.midSideFrames, inMemory.midSideFrames);
        EXPECT_TRUE(ReadAll(destination) == inMemory.bytes);
        EXPECT_TRUE(inMemory.bytes != input.bytes);
        EXPECT_EQ(inMemory.bytes.startsWith(tagExchanged), input.bytes.startsWith(tag));
        const LameTagCheck before = CheckLameTag(input.bytes);
        const LameTagCheck after = CheckLameTag(inMemory.bytes);
        EXPECT_EQ(after.musicCrcRight, before.musicCrcRight);
        EXPECT_EQ(after.tagCrcRight, before.tagCrcRight);
    }
    // A file refused late leaves no result behind.
    QByteArray refused = large;
    const qsizetype last = large.size() - id3v1.size() - stereo.size() - 12 - joint.size();
    const Mp3Frame& intensityFrame = frames[frames.size() / 2];
    refused[last + intensityFrame.offset + 3] =
        char((uchar(refused[last + intensityFrame.offset + 3]) & 0x0F) | 0x50);
    const QString source = PathOf(QStringLiteral("route-refused.mp3"));
    const QString destination = PathOf(QStringLiteral("route-refused-out.mp3"));
    WriteAll(source, refused);
    const LosslessSwapResult inMemory = SwapChannelsLosslessly(refused);
    ASSERT_EQ(inMemory.outcome, LosslessOutcome::NotLossless);
    const LosslessSwapResult file = SwapFileLosslessly(source, destination);
    EXPECT_EQ(file.outcome, LosslessOutcome::NotLossless);
    EXPECT_EQ(file.reason, inMemory.reason);
    EXPECT_FALSE(QFile::exists(destination));
}

// Files of different sample rates and MPEG versions joined end to end: every part is exchanged
// with its own parameters, whatever stands between them.
struct Joint {
    const char* name;
    const char* firstOptions;
    const char* secondOptions;
    const char* between; // "junk", "tag" or ""
};

std::ostream& operator<<(std::ostream& out, const Joint& joint)
{
    return out << joint.name;
}

class LosslessJointTest : public LosslessTest, public ::testing::WithParamInterface<Joint> { };

TEST_P(LosslessJointTest, ExchangesEveryPartWithItsOwnParameters)
{
    const Joint& joint = GetParam();
    const QString name = QString::fromLatin1(joint.name);
    const QByteArray first =
        Encode(name + QStringLiteral("-1"), QString::fromLatin1(joint.firstOptions));
    const QByteArray second =
        Encode(name + QStringLiteral("-2"), QString::fromLatin1(joint.secondOptions));
    QByteArray between;
    if (qstrcmp(joint.between, "junk") == 0) {
        std::mt19937 random(3);
        for (int i = 0; i < 700; ++i)
            between += char(random() % 0xFF);
    } else if (qstrcmp(joint.between, "tag") == 0) {
        between = Id3Tag(3, 0, Id3Frame(3, "TIT2", QByteArray("\0Second", 7)));
    }
    const QByteArray input = first + between + second;

    const QByteArray swapped = SwapChecked(input);
    const qsizetype secondAt = first.size() + between.size();
    EXPECT_TRUE(swapped.mid(first.size(), between.size()) == between);
    // The second file's Info frame stays as it is (it is no audio); all after it is exchanged
    // as it is on its own.
    const qsizetype info = CheckLameTag(second).found ? WalkFrames(second).front().length : 0;
    EXPECT_TRUE(swapped.mid(secondAt + info) == SwapChannelsLosslessly(second).bytes.mid(info))
        << "the second part is not exchanged as it is on its own";
    // FFmpeg resamples the second part to the first one's rate, mpg123 puts out its samples as
    // they are: both exchange the channels of each sample and nothing else.
    for (const Decoder decoder : {Decoder::FfmpegFloat, Decoder::Mpg123}) {
        const Pcm before = DecodeBytes(name + QStringLiteral("-input"), input, decoder);
        const Pcm after = DecodeBytes(name + QStringLiteral("-swapped"), swapped, decoder);
        ASSERT_GT(before.frames(), 4000);
        EXPECT_EQ(before.frames(), after.frames());
        EXPECT_EQ(MaxExchangeDifference(before, after), 0.0);
    }
    const Pcm whole = DecodeBytes(name + QStringLiteral("-input"), input);
    const Pcm firstAlone = DecodeBytes(name + QStringLiteral("-first"), first);
    EXPECT_GT(whole.frames(), firstAlone.frames() + 4000) << "FFmpeg did not play the second part";
}

INSTANTIATE_TEST_SUITE_P(
    Lame, LosslessJointTest,
    ::testing::Values(Joint{"rates44and48", "-m j -b 128", "-m j -b 128 --resample 48", ""},
                      Joint{"mpeg1ThenMpeg2", "-m j -b 128", "-m j -b 64 --resample 22.05", ""},
                      Joint{"mpeg25ThenMpeg1Junk", "-m f -b 24 --resample 8",
                            "-m s -p -b 96 --resample 32", "junk"},
                      Joint{"vbr48ThenTagged44", "-m j -V 4 --resample 48", "-m j -b 112", "tag"},
                      Joint{"mpeg2ThenMpeg1Crc", "-m j -p -b 48 --resample 24", "-m d -p -b 160",
                            ""}),
    NameOf<Joint>);

// Files cut in mid-stream and joined to a part of another rate: decoders keep the bit reservoir
// across the joint, but FFmpeg not exactly alike for both channels, so a part whose first
// granules take bytes from before the joint is refused.
TEST_F(LosslessTest, JoinsInMidStreamAreExactOrRefused)
{
    const QByteArray first = Encode(QStringLiteral("midFirst"), QStringLiteral("-m s -b 320"));
    const QByteArray second =
        Encode(QStringLiteral("midSecond"), QStringLiteral("-m s -b 32 --resample 48"));
    const std::vector<Mp3Frame> firstFrames = WalkFrames(first);
    const std::vector<Mp3Frame> frames = WalkFrames(second);
    const auto reservoir = [&](const Mp3Frame& f) {
        return quint8(second.at(f.offset + 4)) << 1 | quint8(second.at(f.offset + 5)) >> 7;
    };
    const auto reaching = std::max_element(
        frames.begin() + 1, frames.end(),
        [&](const Mp3Frame& a, const Mp3Frame& b) { return reservoir(a) < reservoir(b); });
    ASSERT_GT(reservoir(*reaching), 100);
    bool refused = false;
    bool exchanged = false;
    for (std::size_t cut = 20; cut < firstFrames.size() - 5 && !(refused && exchanged); ++cut) {
        const QByteArray head = first.left(firstFrames[cut].offset);
        const QByteArray input = head + second.mid(reaching->offset);
        const LosslessSwapResult result = SwapChannelsLosslessly(input);
        if (result.outcome == LosslessOutcome::NotLossless) {
            EXPECT_TRUE(result.reason.contains(QStringLiteral("joined in mid-stream")))
                << result.reason.toStdString();
            refused = true;
        } else if (!exchanged) {
            const QByteArray swapped = SwapChecked(input);
            for (const Decoder decoder : {Decoder::FfmpegFloat, Decoder::Mpg123}) {
                const Pcm before = DecodeBytes(QStringLiteral("mid-input"), input, decoder);
                const Pcm after = DecodeBytes(QStringLiteral("mid-swapped"), swapped, decoder);
                EXPECT_EQ(before.frames(), after.frames());
                EXPECT_EQ(MaxExchangeDifference(before, after), 0.0);
            }
            exchanged = true;
        }
    }
    EXPECT_TRUE(refused);
}

// A frame cut short inside the stream. Decoders read it to its declared end and resynchronise
// after it; when junk stands before it, the frame walk sees no frame there (its length leads to
// no header) while decoders, resynchronising on its header, decode it and skip the frame it
// runs into. Either way later frames take reservoir data that is not theirs: the file is
// refused as damaged.
TEST_F(LosslessTest, RefusesAFrameCutShortInsideTheStream)
{
    const QByteArray whole = Encode(QStringLiteral("cutInside"), QStringLiteral("-m j -b 128"));
    const std::vector<Mp3Frame> frames = WalkFrames(whole);
    ASSERT_GT(frames.size(), 30u);
    const qsizetype cut = frames[20].offset - 2;
    const QByteArray plain = whole.left(cut) + whole.mid(frames[20].offset);
    const LosslessSwapResult plainResult = SwapChannelsLosslessly(plain);
    EXPECT_EQ(plainResult.outcome, LosslessOutcome::NotLossless);
    EXPECT_TRUE(plainResult.reason.contains(QStringLiteral("damaged")))
        << plainResult.reason.toStdString();

    const QByteArray afterJunk = whole.left(frames[19].offset) + QByteArray("\x01\x08", 2) +
                                 whole.mid(frames[19].offset, cut - frames[19].offset) +
                                 whole.mid(frames[20].offset);
    const LosslessSwapResult junkResult = SwapChannelsLosslessly(afterJunk);
    EXPECT_EQ(junkResult.outcome, LosslessOutcome::NotLossless);
    EXPECT_TRUE(junkResult.reason.contains(QStringLiteral("at %1,").arg(frames[19].offset + 2)))
        << junkResult.reason.toStdString();
    EXPECT_TRUE(junkResult.reason.contains(QStringLiteral("damaged or cut-off frame")))
        << junkResult.reason.toStdString();
}

// Layer II after Layer III: no frame may stay as it was under an exchange, so the file is
// refused, naming the frame where the other layer starts.
TEST_F(LosslessTest, RefusesLayerThreeJoinedToLayerTwo)
{
    const QByteArray first = Encode(QStringLiteral("beforeMp2"), QStringLiteral("-m j -b 128"));
    const QString layer2 = PathOf(QStringLiteral("joined.mp2"));
    const ProcessOutput made =
        RunProgram(Which(QStringLiteral("ffmpeg")),
                   {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:duration=0.5"), QStringLiteral("-ac"),
                    QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("48000"),
                    QStringLiteral("-c:a"), QStringLiteral("mp2"), layer2});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const LosslessSwapResult result = SwapChannelsLosslessly(first + ReadAll(layer2));
    EXPECT_EQ(result.outcome, LosslessOutcome::NotLossless);
    EXPECT_TRUE(result.reason.contains(QStringLiteral("at byte %1)").arg(first.size())))
        << result.reason.toStdString();
    EXPECT_TRUE(result.reason.contains(QStringLiteral("Layer II,"))) << result.reason.toStdString();
}

// Some encoders let a granule's last count1 quadruple run a few bits past its part2_3_length
// (LAME 3.93 did, in the side channel). Made here by shortening part2_3_length of channel 1 in
// the last granule of frames by one bit: decoders drop what lies past the end, and so must the
// exchange, in mid/side frames (whose side channel is negated) and in left/right frames (whose
// channels move, so that other bits follow each). Where the cut falls inside a codeword or a
// big-values pair, or in short blocks, the exchange refuses the frame (decoders then read past
// the end, mpg123 abandons the granule or keeps a stale value).
class LosslessOverrunTest : public LosslessTest,
                            public ::testing::WithParamInterface<const char*> { };

TEST_P(LosslessOverrunTest, AcceptsAQuadrupleRunningPastTheEndAsDecodersDo)
{
    const QByteArray clean = Encode(QStringLiteral("overrun"), QString::fromLatin1(GetParam()));
    const std::vector<Mp3Frame> frames = WalkFrames(clean);
    const auto shortened = [](QByteArray bytes, const Mp3Frame& frame) {
        // part2_3_length opens the side channel's fields of the frame's last granule.
        const int at = frame.lsf ? 8 + 2 + 63 : 9 + 3 + 8 + 3 * 59;
        const qsizetype sideInfo = frame.offset + frame.sideInfoOffset();
        int length = 0;
        for (int bit = 0; bit < 12; ++bit)
            length = length << 1 | BitAt(bytes, sideInfo, at + bit);
        for (int bit = 0; bit < 12; ++bit)
            SetBitAt(bytes, sideInfo, at + bit, ((length - 1) >> (11 - bit)) & 1);
        if (frame.crc)
            StoreFrameCrc(bytes, frame, ComputedFrameCrc(bytes, frame));
        return bytes;
    };
    // Only where the shortened channel ends in its count1 values: elsewhere a codeword of the
    // big values would be cut, which is damage.
    QByteArray input = clean;
    int edited = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].mode == 1 && frames[i].modeExtension != 2 && frames[i].modeExtension != 0)
            continue; // intensity stereo
        if (SwapChannelsLosslessly(shortened(clean, frames[i])).outcome ==
            LosslessOutcome::Swapped) {
            input = shortened(input, frames[i]);
            ++edited;
        }
    }
    ASSERT_GE(edited, 5);

    const QByteArray swapped = SwapChecked(input);
    for (const Decoder decoder : {Decoder::FfmpegFloat, Decoder::Mpg123}) {
        const Pcm before = DecodeBytes(QStringLiteral("overrun-input"), input, decoder);
        const Pcm after = DecodeBytes(QStringLiteral("overrun-swapped"), swapped, decoder);
        ASSERT_GT(before.frames(), 4000);
        EXPECT_EQ(before.frames(), after.frames());
        EXPECT_EQ(MaxExchangeDifference(before, after), 0.0) << "decoder " << int(decoder);
    }
}

INSTANTIATE_TEST_SUITE_P(Lame, LosslessOverrunTest,
                         ::testing::Values("-m s -b 128", "-m s -b 48 --resample 16", "-m f -b 128",
                                           "-m f -V 2", "-m f -b 48 --resample 22.05"));

// The playable length from the frame walk: LAME's delay and padding taken off, tags at the end
// not counted, a cut last frame not counted, joined parts counted at their own rates.
TEST_F(LosslessTest, MeasuresThePlayableLength)
{
    using lossless::MeasureStreamLength;
    constexpr qint64 kSamples = 66150; // the 1.5 s signal at 44.1 kHz
    const QByteArray cbr = Encode(QStringLiteral("length"), QStringLiteral("-m j -b 128"));
    const std::optional<lossless::StreamLength> plain = MeasureStreamLength(cbr);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->gapless);
    EXPECT_EQ(plain->samples(), kSamples);
    EXPECT_DOUBLE_EQ(plain->seconds(), 1.5);
    EXPECT_EQ(plain->samples(), Decode(PathOf(QStringLiteral("length.mp3"))).frames());

    // Big trailing tags (a 200 kB APEv2 picture, Lyrics3, ID3v1) are no audio.
    QByteArray apeItems = LittleEndian32(200000) + LittleEndian32(2) + "Cover Art (Front)" + '\0';
    apeItems += QByteArray(200000, '\xFF');
    const auto apePart = [&](bool header) {
        return QByteArray("APETAGEX") + LittleEndian32(2000) +
               LittleEndian32(quint32(apeItems.size() + 32)) + LittleEndian32(1) +
               LittleEndian32(0x80000000u | (header ? 0x20000000u : 0u)) + QByteArray(8, '\0');
    };
    const QByteArray lyricsBody = "LYRICSBEGININD00002" + QByteArray("11") + "LYR00005hello";
    const QByteArray tags = apePart(true) + apeItems + apePart(false) + lyricsBody +
                            QByteArray::number(lyricsBody.size()).rightJustified(6, '0') +
                            "LYRICS200" + "TAG" + QByteArray(125, ' ');
    EXPECT_EQ(MeasureStreamLength(cbr + tags)->samples(), kSamples);

    // Without an Info frame every frame counts whole; a cut last frame does not count.
    const QByteArray untagged =
        Encode(QStringLiteral("untagged"), QStringLiteral("-m j -b 128 -t"));
    const std::vector<Mp3Frame> frames = WalkFrames(untagged);
    const std::optional<lossless::StreamLength> raw = MeasureStreamLength(untagged);
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->gapless);
    EXPECT_EQ(raw->samples(), qint64(frames.size()) * 1152);
    EXPECT_EQ(MeasureStreamLength(untagged.left(untagged.size() - 100))->samples(),
              qint64(frames.size() - 1) * 1152);

    // Joined rates: one count per rate, the delay and padding taken off the first part only.
    const QByteArray lsf =
        Encode(QStringLiteral("length22"), QStringLiteral("-m j -b 64 --resample 22.05 -t"));
    const std::optional<lossless::StreamLength> joined = MeasureStreamLength(cbr + lsf);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->parts.size(), 2u);
    EXPECT_EQ(joined->parts[0].sampleRate, 44100);
    EXPECT_EQ(joined->parts[0].samples, kSamples);
    EXPECT_EQ(joined->parts[1].sampleRate, 22050);
    EXPECT_EQ(joined->parts[1].samples, qint64(WalkFrames(lsf).size()) * 576);
    EXPECT_DOUBLE_EQ(joined->seconds(), 1.5 + double(joined->parts[1].samples) / 22050);

    EXPECT_EQ(joined->channels, 2);
    EXPECT_EQ(joined->channelsChangeAt, -1);

    // A stream that starts in mono and turns stereo says where.
    const QByteArray mono = Encode(QStringLiteral("lengthMono"), QStringLiteral("-m m -b 64 -t"));
    const std::optional<lossless::StreamLength> turning = MeasureStreamLength(mono + cbr);
    ASSERT_TRUE(turning);
    EXPECT_EQ(turning->channels, 1);
    EXPECT_EQ(turning->channelsChangeAt, mono.size() + WalkFrames(cbr).front().length)
        << "not at the stereo part's first audio frame, after its Info frame";
    EXPECT_DOUBLE_EQ(turning->channelsChangeSeconds,
                     double(WalkFrames(mono).size() * 1152) / 44100);

    EXPECT_FALSE(MeasureStreamLength(QByteArray(3000, 'x')));
}

// An Info frame written onto a file that has none: gapless decoders then drop exactly the given
// samples at either end, and the frame count, byte count and LAME tag CRCs are right.
struct Untagged {
    const char* name;
    const char* program; // "lame" or "sox"
    const char* options;
    const char* tag; // "Info" (constant bit rate) or "Xing"
};

std::ostream& operator<<(std::ostream& out, const Untagged& entry)
{
    return out << entry.name;
}

class LosslessInfoFrameTest : public LosslessTest,
                              public ::testing::WithParamInterface<Untagged> { };

TEST_P(LosslessInfoFrameTest, GivesGaplessDecodersExactlyTheAudio)
{
    const Untagged& entry = GetParam();
    const QString name = QString::fromLatin1(entry.name);
    QByteArray input;
    if (qstrcmp(entry.program, "lame") == 0) {
        input = Encode(name, QString::fromLatin1(entry.options));
    } else {
        const QString wav = PathOf(name + QStringLiteral(".wav"));
        MakeTestWav(wav, 1.5);
        const QString mp3 = PathOf(name + QStringLiteral(".mp3"));
        const ProcessOutput made =
            RunProgram(Which(QStringLiteral("sox")),
                       QStringList{wav} << QString::fromLatin1(entry.options).split(u' ') << mp3);
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        input = ReadAll(mp3);
    }
    const std::vector<Mp3Frame> frames = WalkFrames(input);
    ASSERT_GT(frames.size(), 20u);
    ASSERT_FALSE(CheckLameTag(input).found);
    const std::optional<lossless::StreamLength> length = lossless::MeasureStreamLength(input);
    ASSERT_TRUE(length);
    constexpr int kLeading = lossless::kLameEncoderDelay + lossless::kDecoderDelay;
    const int samplesPerFrame = frames.front().lsf ? 576 : 1152;
    const qint64 rate = length->parts.front().sampleRate;
    const qint64 audio = 66150 * rate / 44100; // the signal's length after resampling
    const auto trailing = int(qint64(frames.size()) * samplesPerFrame - kLeading - audio);

    const std::optional<QByteArray> tagged = lossless::InsertInfoFrame(input, kLeading, trailing);
    ASSERT_TRUE(tagged);
    EXPECT_TRUE(lossless::InsertLameInfoFrame(input, audio) == tagged);
    const qsizetype leading = LeadingId3v2Size(input);
    EXPECT_TRUE(tagged->left(leading) == input.left(leading));
    const std::vector<Mp3Frame> taggedFrames = WalkFrames(*tagged);
    ASSERT_EQ(taggedFrames.size(), frames.size() + 1);
    const Mp3Frame& info = taggedFrames.front();
    EXPECT_TRUE(tagged->mid(info.offset + info.length) == input.mid(leading));
    EXPECT_EQ(tagged->mid(info.offset + 4 + info.sideInfoSize(), 4).toStdString(), entry.tag);
    const LameTagCheck lame = CheckLameTag(*tagged);
    EXPECT_TRUE(lame.found && lame.musicCrcRight && lame.tagCrcRight);
    const std::optional<lossless::StreamLength> taggedLength =
        lossless::MeasureStreamLength(*tagged);
    ASSERT_TRUE(taggedLength);
    EXPECT_EQ(taggedLength->samples(), audio);
    EXPECT_EQ(taggedLength->frames, qint64(frames.size()));
    EXPECT_FALSE(lossless::InsertInfoFrame(*tagged, kLeading, trailing)) << "a second Info frame";

    // Without the frame decoders put out every frame's samples; with it, the audio alone.
    for (const Decoder decoder : {Decoder::FfmpegFloat, Decoder::Mpg123}) {
        const Pcm all = DecodeBytes(name + QStringLiteral("-plain"), input, decoder);
        const Pcm trimmed = DecodeBytes(name + QStringLiteral("-tagged"), *tagged, decoder);
        ASSERT_EQ(all.frames(), qint64(frames.size()) * samplesPerFrame);
        ASSERT_EQ(trimmed.frames(), audio);
        EXPECT_TRUE(std::equal(trimmed.samples.begin(), trimmed.samples.end(),
                               all.samples.begin() + 2 * kLeading));
    }

    // The exchange keeps the frame and its CRCs right.
    const QByteArray swapped = SwapChecked(*tagged);
    const LameTagCheck swappedLame = CheckLameTag(swapped);
    EXPECT_TRUE(swappedLame.musicCrcRight && swappedLame.tagCrcRight);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, LosslessInfoFrameTest,
    ::testing::Values(Untagged{"soxCbr", "sox", "-C 128", "Info"},
                      Untagged{"lameCbrCrc", "lame", "-m j -b 192 -p -t", "Info"},
                      Untagged{"lameVbr", "lame", "-m j -V 3 -t", "Xing"},
                      Untagged{"lameVbr22k", "lame", "-m j -V 5 --resample 22.05 -t", "Xing"},
                      Untagged{"lameCbr8kTagged", "lame",
                               "-m j -b 16 --resample 8 -t --tt Title --add-id3v2", "Info"}),
    NameOf<Untagged>);

// The LAME tag's CRC-16/ARC, which the exchange makes for the music: the carry-less folding
// route (long inputs, where the processor has it) and the table route agree with the bitwise
// definition at lengths around their thresholds, from any starting value, and continued at any
// split (the music is taken a piece at a time).
TEST(LosslessCrcTest, ArcCrcFollowsTheBitwiseDefinition)
{
    const auto bitwise = [](quint16 crc, const uchar* data, qsizetype length) {
        for (qsizetype i = 0; i < length; ++i) {
            crc = quint16(crc ^ data[i]);
            for (int bit = 0; bit < 8; ++bit)
                crc = quint16((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
        return crc;
    };
    std::mt19937 random(7);
    std::vector<uchar> bytes(4096 + 3);
    for (uchar& byte : bytes)
        byte = uchar(random());
    for (const qsizetype length : {0,   1,   15,  16,  17,  63,  64,  65,  79,   80,  127,
                                   128, 129, 255, 256, 257, 511, 512, 527, 1000, 4096}) {
        for (const qsizetype offset : {0, 1, 3}) {
            const uchar* data = bytes.data() + offset;
            const auto start = quint16(random());
            EXPECT_EQ(lossless::ArcCrc16(start, data, length), bitwise(start, data, length))
                << length << " bytes from byte " << offset;
            const qsizetype split = length / 3;
            EXPECT_EQ(
                lossless::ArcCrc16(lossless::ArcCrc16(data, split), data + split, length - split),
                bitwise(0, data, length))
                << length << " bytes split at " << split;
        }
    }
}

} // namespace
