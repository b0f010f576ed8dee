// The lossless exchange on files nobody here made (tests/data, with their sources in
// tests/data/SOURCES) and on odd layouts made here with LAME, FFmpeg and SoX. Each file is
// checked the same way: the caller's bytes stay as they were; an exchanged result has the
// input's size, gives the input back when exchanged again, and decodes with FFmpeg and with
// mpg123 to exactly the input's channels exchanged; a mono result is the input; a refusal names
// a cause. BRACKENHUE_CORPUS names a further folder of files to walk the same way.

#include "engine/lossless/LosslessSwap.h"
#include "engine/lossless/MpegFrames.h"
#include "support/LosslessFixtures.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

using namespace brackenhue;
using namespace testing_support;

namespace {

// What a refusal may give as its cause: each names something real about the file.
const char* const kCauses[] = {
    "intensity stereo",        "Layer I",       "No MPEG audio frames",
    "damaged audio data",      "block types",   "joined in mid-stream",
    "between mono and stereo", "cut-off frame",
};

// Decodes to interleaved stereo floats (mono is doubled); nothing when the decoder fails or puts
// out no audio.
std::optional<std::vector<float>> DecodeStereo(const QString& path, Decoder decoder)
{
    Pcm pcm = Decode(path, decoder, {.stereo = true, .mayFail = true});
    if (pcm.samples.empty())
        return std::nullopt;
    return std::move(pcm.samples);
}

struct Layout {
    bool cutLastFrame = false;
    bool junkBetweenFrames = false;
};

Layout LayoutOf(const QByteArray& file)
{
    const std::vector<lossless::Frame> frames = lossless::FindFrames(
        reinterpret_cast<const uchar*>(file.constData()), lossless::FindAudioRegion(file));
    Layout layout;
    layout.cutLastFrame = !frames.empty() && frames.back().present < frames.back().length;
    for (std::size_t i = 1; i < frames.size(); ++i)
        layout.junkBetweenFrames = layout.junkBetweenFrames ||
                                   frames[i].offset != frames[i - 1].offset + frames[i - 1].length;
    return layout;
}

void CheckFile(const QString& name, const QByteArray& input, const QString& folder)
{
    // The copy owns its own bytes, so the comparison on the next line catches a write into the
    // caller's buffer even if the swap shared the buffer's storage.
    const QByteArray original(input.constData(), input.size()); // a deep copy
    // The result has one of four outcomes, and each branch below checks the rule for that outcome.
    const LosslessSwapResult result = SwapChannelsLosslessly(input);
    EXPECT_TRUE(input == original) << "the input changed";
    switch (result.outcome) {
    case LosslessOutcome::Failed:
        // FAIL() returns from CheckFile, so this case never falls through into the Mono branch.
        FAIL() << "a failure from the bytes alone";
    case LosslessOutcome::Mono:
        EXPECT_TRUE(result.bytes == input);
        std::printf("  mono %s\n", qPrintable(name));
        return;
    case LosslessOutcome::NotLossless: {
        EXPECT_TRUE(result.bytes.isEmpty());
        const std::string reason = result.reason.toStdString();
        EXPECT_TRUE(
            std::any_of(std::begin(kCauses), std::end(kCauses),
                        [&](const char* cause) { return reason.find(cause) != reason.npos; }))
            << "refused without a known cause: " << reason;
        std::printf("  refused %s: %s\n", qPrintable(name), reason.c_str());
        return;
    }
    case LosslessOutcome::Swapped:
        break;
    }
    // A wrong size stops the test here, because the round trip and the sample-by-sample comparison
    // below both need the result and the input to line up.
    ASSERT_EQ(result.bytes.size(), input.size());
    // Exchanging is its own inverse, so swapping the result again must rebuild the input byte for
    // byte.
    const LosslessSwapResult back = SwapChannelsLosslessly(result.bytes);
    EXPECT_EQ(back.outcome, LosslessOutcome::Swapped) << back.reason.toStdString();
    EXPECT_TRUE(back.bytes == input) << "exchanging twice does not give the input back";

    // Both files go into the test's own temporary folder under fixed names, because the decoders
    // read from paths rather than from memory.
    const QString inputPath = QDir(folder).filePath(QStringLiteral("input.mp3"));
    const QString outputPath = QDir(folder).filePath(QStringLiteral("output.mp3"));
    WriteAll(inputPath, input);
    WriteAll(outputPath, result.bytes);
    // The layout is taken from the input, which has the same size as the result; it decides which
    // of FFmpeg's samples are left out of the comparison.
    const Layout layout = LayoutOf(input);
    int decoded = 0;
    for (const Decoder decoder : {Decoder::FfmpegFloat, Decoder::Mpg123}) {
        const char* decoderName = decoder == Decoder::FfmpegFloat ? "FFmpeg" : "mpg123";
        const std::optional<std::vector<float>> before = DecodeStereo(inputPath, decoder);
        const std::optional<std::vector<float>> after = DecodeStereo(outputPath, decoder);
        // A decoder that cannot read the input must not be able to read the result either, so a
        // refusal to decode is still checked for both files.
        if (!before) {
            EXPECT_FALSE(after) << decoderName << " decodes only the result";
            continue;
        }
        ASSERT_TRUE(after) << decoderName << " decodes only the input";
        ++decoded;
        EXPECT_EQ(before->size(), after->size()) << decoderName;
        // FFmpeg decodes a cut last frame from zero-filled data, and after junk between frames
        // it decodes the next frame from a reservoir it did not keep: neither is audio of the
        // file, and neither can come out exchanged. Everything before is compared; mpg123,
        // which drops both, is compared throughout.
        std::size_t compared = std::min(before->size(), after->size()) / 2;
        if (decoder == Decoder::FfmpegFloat && layout.cutLastFrame)
            compared -= std::min<std::size_t>(compared, 2 * 1152);
        if (decoder == Decoder::FfmpegFloat && layout.junkBetweenFrames)
            continue;
        double largest = 0;
        std::size_t first = compared;
        for (std::size_t i = 0; i < compared; ++i) {
            // The input's left is compared with the result's right, and the input's right with the
            // result's left; an exact exchange gives a difference of 0 in both.
            const double difference = std::max(std::fabs((*before)[2 * i] - (*after)[2 * i + 1]),
                                               std::fabs((*before)[2 * i + 1] - (*after)[2 * i]));
            // first keeps the index of the first pair that differs, and stays at compared when
            // none does.
            if (difference > 0 && first == compared)
                first = i;
            largest = std::max(largest, difference);
        }
        // The comparison is exact, not within a tolerance: a lossless exchange must decode to the
        // very same floats.
        EXPECT_EQ(largest, 0.0) << decoderName << ": not the exact exchange from sample " << first
                                << " of " << compared;
    }
    std::printf("  exchanged %s: %d frames left/right, %d mid/side, decoded by %d decoders\n",
                qPrintable(name), result.leftRightFrames, result.midSideFrames, decoded);
}

// One row per file of tests/data and of the folder BRACKENHUE_CORPUS names.
struct CorpusFile {
    std::string name;
    QString path;
};

std::ostream& operator<<(std::ostream& out, const CorpusFile& file)
{
    return out << file.path.toStdString();
}

std::vector<CorpusFile> ListCorpus()
{
    std::vector<CorpusFile> files;
    // Files under the test data folder are always listed, and a folder named by the environment
    // variable is added when it is set.
    QStringList folders{QStringLiteral(BRACKENHUE_TEST_DATA)};
    if (qEnvironmentVariableIsSet("BRACKENHUE_CORPUS"))
        folders << qEnvironmentVariable("BRACKENHUE_CORPUS");
    for (const QString& folder : folders) {
        QDirIterator entries(folder, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            // This skips the file named SOURCES in any subfolder.
            if (entries.fileName() == QStringLiteral("SOURCES"))
                continue;
            std::string name;
            for (const QChar c : QDir(folder).relativeFilePath(path))
                name += c.isLetterOrNumber() ? char(c.toLatin1()) : '_';
            files.push_back(
                {QString::number(files.size()).rightJustified(3, u'0').toStdString() + "_" + name,
                 path});
        }
    }
    // Sorting by path gives the same test order on each run, whatever order the directory walk
    // returns.
    std::sort(files.begin(), files.end(),
              [](const CorpusFile& a, const CorpusFile& b) { return a.path < b.path; });
    return files;
}

class LosslessCorpusTest : public ::testing::TestWithParam<CorpusFile> { };

TEST_P(LosslessCorpusTest, IsExchangedExactlyOrRefusedWithACause)
{
    // Each test gets a fresh folder, which is removed when the test ends.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CheckFile(QString::fromStdString(GetParam().name), ReadAll(GetParam().path), folder.path());
}

INSTANTIATE_TEST_SUITE_P(Data, LosslessCorpusTest, ::testing::ValuesIn(ListCorpus()),
                         [](const ::testing::TestParamInfo<CorpusFile>& param) {
                             return param.param.name;
                         });

// Odd layouts made here.
struct Made {
    const char* name;
    std::function<QByteArray(const QString& folder)> make;
};

std::ostream& operator<<(std::ostream& out, const Made& made)
{
    return out << made.name;
}

QString SignalWav(const QString& folder)
{
    const QString wav = QDir(folder).filePath(QStringLiteral("signal.wav"));
    // The signal is written once per folder and reused by every encoder called on that folder.
    if (!QFile::exists(wav))
        MakeTestWav(wav, 1.2);
    return wav;
}

QByteArray Lame(const QString& folder, const QString& options)
{
    // The counter gives each call in the process its own output name, so several encodes joined
    // into one input never overwrite each other.
    static int count = 0;
    const QString mp3 = QDir(folder).filePath(QStringLiteral("lame%1.mp3").arg(++count));
    return ReadAll(EncodeWithLame(SignalWav(folder), mp3, options.split(u' ')));
}

QByteArray Ffmpeg(const QString& folder, const QString& options,
                  const QString& format = QStringLiteral("mp3"))
{
    static int count = 0;
    const QString out =
        QDir(folder).filePath(QStringLiteral("ffmpeg%1.%2").arg(++count).arg(format));
    const ProcessOutput made =
        RunProgram(Which(QStringLiteral("ffmpeg")),
                   QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                               QStringLiteral("error"), QStringLiteral("-i"), SignalWav(folder)}
                       << options.split(u' ') << QStringLiteral("-f") << format << out);
    // A failed run is reported, and the file is still read; the size check in the test then stops
    // it.
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    return ReadAll(out);
}

QByteArray Junk(int size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes += char(random() % 0xFF);
    return bytes;
}

QByteArray LittleEndian32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((value >> shift) & 0xFF);
    return bytes;
}

QByteArray BigTrailingTags()
{
    // After the replace the picture holds no zero byte.
    const QByteArray picture = Junk(300000, 5).replace('\x00', '\xFF');
    // This is an APEv2 item: a value size, flags of 2 (a binary item), a NUL-terminated key, and
    // then the value. The item is 4 + 4 + 17 + 1 + 300000 = 300026 bytes.
    const QByteArray items = LittleEndian32(quint32(picture.size())) + LittleEndian32(2) +
                             "Cover Art (Front)" + '\0' + picture;
    const auto part = [&](bool header) {
        // This is the APEv2 header or footer: a version of 2000, a tag size that counts the items
        // and the footer but not the header (300058 here), and one item. Bit 31 marks that a
        // header is present, and bit 29 is set only on the header itself.
        return QByteArray("APETAGEX") + LittleEndian32(2000) +
               LittleEndian32(quint32(items.size() + 32)) + LittleEndian32(1) +
               LittleEndian32(0x80000000u | (header ? 0x20000000u : 0u)) + QByteArray(8, '\0');
    };
    // This is a Lyrics3v2 block with an IND field of "11" and a LYR field of "hello", 34 bytes in
    // all.
    const QByteArray lyrics = "LYRICSBEGININD00002" + QByteArray("11") + "LYR00005hello";
    // The block is followed by its size as six digits ("000034") and "LYRICS200", then by a
    // 128-byte ID3v1 tag ("TAG" plus 125 spaces) that ends the file.
    return part(true) + items + part(false) + lyrics +
           QByteArray::number(lyrics.size()).rightJustified(6, '0') + "LYRICS200" + "TAG" +
           QByteArray(125, ' ');
}

class LosslessMadeTest : public ::testing::TestWithParam<Made> { };

TEST_P(LosslessMadeTest, IsExchangedExactlyOrRefusedWithACause)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray input = GetParam().make(folder.path());
    // An encode or a program run that failed would leave too little to test, so such an input
    // stops the test before CheckFile.
    ASSERT_GT(input.size(), 1000);
    CheckFile(QString::fromLatin1(GetParam().name), input, folder.path());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LosslessMadeTest,
    ::testing::Values(
        Made{"joinedRatesAndVersions",
             [](const QString& f) {
                 // These are four encodes joined into one stream, with the mode, the bit rate and
                 // the sample rate (output, 48, 22.05 and 11.025 kHz) changing at each join.
                 return Lame(f, QStringLiteral("-m j -b 128")) +
                        Lame(f, QStringLiteral("-m j -b 128 --resample 48")) +
                        Lame(f, QStringLiteral("-m s -b 64 --resample 22.05")) +
                        Lame(f, QStringLiteral("-m f -b 32 --resample 11.025"));
             }},
        Made{"junkBetweenFrames",
             [](const QString& f) {
                 const QByteArray mp3 = Lame(f, QStringLiteral("-m j -b 160"));
                 const std::vector<Mp3Frame> frames = WalkFrames(mp3);
                 // The middle frame must exist, so this relies on LAME having written at least one
                 // frame.
                 const qsizetype cut = frames[frames.size() / 2].offset;
                 // There are 400 junk bytes before the audio, 999 just before the middle frame,
                 // and 50 after the end.
                 return Junk(400, 1) + mp3.left(cut) + Junk(999, 2) + mp3.mid(cut) + Junk(50, 3);
             }},
        Made{"bigTrailingTags",
             [](const QString& f) {
                 return Lame(f, QStringLiteral("-m j -b 96 --add-id3v2 --tt Title")) +
                        BigTrailingTags();
             }},
        Made{"cutLastFrame",
             [](const QString& f) {
                 const QByteArray mp3 = Lame(f, QStringLiteral("-m f -V 3"));
                 // Dropping the last 150 bytes cuts off the end of the last frame of this
                 // variable-bit-rate encode.
                 return mp3.left(mp3.size() - 150);
             }},
        Made{"monoThenStereo",
             [](const QString& f) {
                 // The stream changes from one channel to two in mid-stream.
                 return Lame(f, QStringLiteral("-m m -b 64")) +
                        Lame(f, QStringLiteral("-m j -b 128"));
             }},
        Made{"ffmpegLame",
             [](const QString& f) { return Ffmpeg(f, QStringLiteral("-c:a libmp3lame -q:a 4")); }},
        Made{"ffmpegShine",
             [](const QString& f) { return Ffmpeg(f, QStringLiteral("-c:a libshine -b:a 128k")); }},
        Made{"ffmpegMp2",
             [](const QString& f) {
                 return Ffmpeg(f, QStringLiteral("-c:a mp2 -b:a 192k"), QStringLiteral("mp2"));
             }},
        Made{"twolame",
             [](const QString& f) {
                 return Ffmpeg(f, QStringLiteral("-c:a libtwolame -b:a 160k"),
                               QStringLiteral("mp2"));
             }},
        Made{"sox",
             [](const QString& f) {
                 const QString out = QDir(f).filePath(QStringLiteral("sox.mp3"));
                 // SoX chooses MP3 from the output's extension.
                 const ProcessOutput made =
                     RunProgram(Which(QStringLiteral("sox")),
                                {SignalWav(f), QStringLiteral("-C"), QStringLiteral("-2.5"), out});
                 EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
                 return ReadAll(out);
             }}),
    [](const ::testing::TestParamInfo<Made>& param) { return std::string(param.param.name); });

} // namespace
