/*
 * Tests ConvertFile, which re-encodes an MP3 through SoX with its left and right channels
 * exchanged and reports a FileOutcome through a callback. The fixture gives each test a temporary
 * folder with "in" and "out" subfolders. It builds inputs whose loud tone is on the left, runs a
 * conversion and waits on the event loop for the outcome. It then decodes the result to see that
 * the levels changed sides. Replacement scripts stand in for SoX to cut its output short, crash or
 * hang. The last test checks the parsing and message helpers on fixed texts.
 */
#include "engine/Conversion.h"
#include "engine/PathNames.h"
#include "engine/Tags.h"
#include "support/LosslessFixtures.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace brackenhue;
using namespace testing_support;

namespace {

// Tone amplitudes for the two sides of a test input. ExpectExchanged's bounds of 0.1 and 0.4 lie
// between them, so a file whose channels kept their sides fails both checks.
constexpr double kLoud = 0.8;
constexpr double kQuiet = 0.05;

class Conversion : public ::testing::Test {
protected:
    // Both subfolders must exist before any test writes into them; the tests later list "out" and
    // "in" to prove that no scratch file was left behind.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkpath(QStringLiteral("in"));
        QDir(dir_.path()).mkpath(QStringLiteral("out"));
    }

    // Paths under the temporary folder: in("x") names in/x, out("x") names out/x, and path("x")
    // names x at the top.
    QString in(const QString& name) const { return dir_.filePath(QStringLiteral("in/") + name); }
    QString out(const QString& name) const { return dir_.filePath(QStringLiteral("out/") + name); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // An input with the loud tone on the left only, so an exchange shows after decoding.
    QString leftLoud(const QString& file, double seconds = 1.0)
    {
        return MakeStereoMp3(file, seconds, kLoud, kQuiet);
    }

    // Builds a request and waits for ConvertFile's asynchronous answer. An empty sox falls back to
    // the program Which finds for "sox"; tests pass a fake script here instead. The outcome is
    // only ever delivered through the callback, so the lambda stores it and WaitUntil runs the
    // event loop until it is set.
    FileOutcome convert(const QString& input, const QString& output,
                        const QString& bitrate = QStringLiteral("64"), QString sox = QString())
    {
        ConversionRequest request;
        request.sox = sox.isEmpty() ? Which(QStringLiteral("sox")) : sox;
        request.input = input;
        request.output = output;
        request.bitrate = bitrate;
        // Empty until the callback runs, which tells "no answer yet" apart from any outcome.
        std::optional<FileOutcome> outcome;
        // The conversion is tied to this object; it must outlive the wait, because destroying it
        // abandons the conversion without a callback.
        QObject context;
        ConvertFile(request, &context, [&](const FileOutcome& o) { outcome = o; });
        EXPECT_TRUE(WaitUntil([&] { return outcome.has_value(); }));
        // If the wait timed out, the EXPECT above has already failed and a default-constructed
        // outcome is returned so the caller can go on.
        return outcome.value_or(FileOutcome{});
    }

    // Every name in a folder, hidden ones included: a scratch file left behind shows here.
    static QStringList Names(const QString& folder)
    {
        // Lists files only, so a folder such as out/taken.mp3 does not count. Hidden and System
        // add dot files, dangling links and FIFOs, so scratch files of any kind still show up.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // The input had 0.8 on the left and 0.05 on the right; after the exchange the left must be
    // under 0.1 and the right over 0.4.
    static void ExpectExchanged(const QString& file)
    {
        const ChannelLevels levels = DecodeLevels(file);
        EXPECT_EQ(levels.channels, 2);
        EXPECT_LT(levels.left, 0.1) << "the quiet right channel should now be on the left";
        EXPECT_GT(levels.right, 0.4) << "the loud left channel should now be on the right";
    }

    // Returns the path of a shell script that stands in for SoX. When the first argument is "--i",
    // which asks SoX for information about a file, it runs the real SoX with the same arguments.
    // Otherwise it runs afterRealSox, where "$real" names the real program.
    QString fakeSox(const QByteArray& afterRealSox)
    {
        // Passes look-ups through to the real SoX and misbehaves only around the conversion.
        const QString script = path(QStringLiteral("fake-sox"));
        // The real SoX path goes inside single quotes, so spaces in it survive the shell.
        WriteAll(script, "#!/bin/sh\nreal='" + Which(QStringLiteral("sox")).toUtf8() +
                             "'\nif [ \"$1\" = --i ]; then exec \"$real\" \"$@\"; fi\n" +
                             afterRealSox);
        // Owner read, write and execute: enough for the conversion to start the script.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }

    // Removed with everything inside when the fixture is destroyed.
    QTemporaryDir dir_;
};

TEST_F(Conversion, ExchangesChannelsAtTheChosenRate)
{
    // An upper-case extension, to show that the output name is normalised.
    const QString input = leftLoud(in(QStringLiteral("song.MP3")));
    const QByteArray original = ReadAll(input);
    // OutputPathFor puts the input's file name under the chosen folder; the next checks show the
    // extension comes out in lower case, song.MP3 becoming song.mp3.
    const QString output = OutputPathFor(dir_.filePath(QStringLiteral("out/")), input);

    const FileOutcome outcome = convert(input, output);
    ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
    EXPECT_FALSE(outcome.replacedInput);
    EXPECT_EQ(output, out(QStringLiteral("song.mp3")));
    ExpectExchanged(output);
    // The chosen rate of 64 must be what the encoder used.
    EXPECT_TRUE(FfmpegDescription(output).contains(QStringLiteral("64 kb/s")));
    // Writing to another folder must not touch the input's bytes.
    EXPECT_EQ(ReadAll(input), original);
    // Exactly one file in "out": the result, with no scratch copy beside it.
    EXPECT_EQ(Names(path(QStringLiteral("out"))), QStringList{QStringLiteral("song.mp3")});
    // A new file gets the permissions any new file of the user's would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// Gives the input a title, a comment, an attached cover picture and an ID3v1 trailer, and checks
// that every one of them survives the re-encode.
TEST_F(Conversion, KeepsEveryTagOfTheInput)
{
    // Tags of every kind SoX would drop: a comment, a cover picture, an ID3v1 trailer.
    const QString plain = leftLoud(path(QStringLiteral("plain.mp3")));
    const QString cover = path(QStringLiteral("cover.png"));
    const QString ffmpeg = Which(QStringLiteral("ffmpeg"));
    // ffmpeg's lavfi source draws a single 32 by 32 blue frame, which is saved as the PNG cover.
    ASSERT_EQ(
        RunProgram(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-v"),
                            QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                            QStringLiteral("-i"), QStringLiteral("color=c=blue:s=32x32:d=1"),
                            QStringLiteral("-frames:v"), QStringLiteral("1"), cover})
            .exitCode,
        0);
    const QString input = in(QStringLiteral("tagged.mp3"));
    // Copies the audio unchanged, adds the picture as a second stream, and writes an ID3v2.3 tag,
    // an ID3v1 trailer, a title and a comment.
    const auto tagged = RunProgram(ffmpeg, {QStringLiteral("-nostdin"),
                                            QStringLiteral("-v"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-i"),
                                            plain,
                                            QStringLiteral("-i"),
                                            cover,
                                            QStringLiteral("-map"),
                                            QStringLiteral("0"),
                                            QStringLiteral("-map"),
                                            QStringLiteral("1"),
                                            QStringLiteral("-c"),
                                            QStringLiteral("copy"),
                                            QStringLiteral("-id3v2_version"),
                                            QStringLiteral("3"),
                                            QStringLiteral("-write_id3v1"),
                                            QStringLiteral("1"),
                                            QStringLiteral("-metadata"),
                                            QStringLiteral("title=Take 1"),
                                            QStringLiteral("-metadata"),
                                            QStringLiteral("comment=left mic was on the right"),
                                            input});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.standardError.toStdString();

    const QString output = out(QStringLiteral("tagged.mp3"));
    const FileOutcome outcome = convert(input, output);
    ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
    ExpectExchanged(output);

    // FindTags reports the byte lengths of the tag before the audio and the tag after it; an ID3v1
    // trailer is always 128 bytes.
    const TagLayout before = FindTags(input);
    const TagLayout after = FindTags(output);
    ASSERT_GT(before.leading, 0);
    ASSERT_EQ(before.trailing, 128);
    const QByteArray original = ReadAll(input);
    const QByteArray result = ReadAll(output);
    // TagLib writes the ID3v2 tag anew, frame by frame (tags_test checks them); the ID3v1 tag
    // comes out as it went in.
    EXPECT_GT(after.leading, 0);
    // The trailing tag must match byte for byte, compared at its measured length in each file.
    EXPECT_EQ(result.right(after.trailing), original.right(before.trailing));
    const QString description = FfmpegDescription(output);
    EXPECT_TRUE(description.contains(QStringLiteral("Take 1")));
    EXPECT_TRUE(description.contains(QStringLiteral("left mic was on the right")));
    EXPECT_TRUE(description.contains(QStringLiteral("(attached pic)")));
    // No scratch file remains after the tags have been copied.
    EXPECT_EQ(Names(path(QStringLiteral("out"))), QStringList{QStringLiteral("tagged.mp3")});
}

// Each file name below holds characters that a shell, a glob or SoX's own argument parsing would
// act on. Every one must convert as itself.
TEST_F(Conversion, NamesThatShellsAndSoxWouldInterpret)
{
    // "a[1].mp3" would be read as the wildcard matching "a1.mp3"; the decoy has the loud tone
    // on the other side, so reading it instead would show.
    const QStringList names{QStringLiteral("a[1].mp3"), QStringLiteral("-n 'x' \"y\" $HOME;.mp3"),
                            QStringLiteral("|echo.mp3"), QStringLiteral("ünï cødé ♫.mp3")};
    // The decoy has its loud tone on the right. If "a[1].mp3" were expanded to a1.mp3, the result
    // would come out loud on the left and ExpectExchanged would fail.
    MakeStereoMp3(in(QStringLiteral("a1.mp3")), 1.0, kQuiet, kLoud);
    for (const QString& name : names) {
        // Labels any failure in the loop with the name that caused it.
        SCOPED_TRACE(name.toStdString());
        const QString input = leftLoud(in(name));
        const QString output = OutputPathFor(dir_.filePath(QStringLiteral("out/")), input);
        const FileOutcome outcome = convert(input, output);
        ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
        ExpectExchanged(output);
    }
    // An output folder "o?t" that the wildcard would also find as "oAt", a link to it: SoX
    // would take the two names it matches for an input and an output, and fail.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("o?t")));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("o?t")), path(QStringLiteral("oAt"))));
    const QString input = leftLoud(in(QStringLiteral("song.mp3")));
    // Writing into "o?t" proves the output name reaches SoX unexpanded.
    const QString output = path(QStringLiteral("o?t/song.mp3"));
    const FileOutcome outcome = convert(input, output);
    ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
    ExpectExchanged(output);
}

// Each bad case must fail with a reason that contains a known phrase, and no case may leave a file
// in "out".
TEST_F(Conversion, FailuresGiveAReasonAndLeaveNothingBehind)
{
    const QString text = in(QStringLiteral("notes.mp3"));
    // Text under an MP3 name, which SoX cannot decode.
    WriteAll(text, "this is not audio\n");
    // A mono input, which the channel remix cannot work on.
    const QString mono = MakeMonoMp3(in(QStringLiteral("mono.mp3")), 0.5);
    const QString fifo = in(QStringLiteral("pipe.mp3"));
    // A FIFO exists but is not a regular file. Opening it for reading would block, so it must be
    // refused before SoX runs.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString good = leftLoud(in(QStringLiteral("good.mp3")), 0.3);
    // A folder stands at the output name taken.mp3.
    QDir(dir_.path()).mkpath(QStringLiteral("out/taken.mp3"));

    // Input, output, bitrate and a phrase the reason must contain.
    const struct {
        QString input;
        QString output;
        QString bitrate;
        const char* reason;
    } cases[] = {
        {in(QStringLiteral("missing.mp3")), out(QStringLiteral("missing.mp3")),
         QStringLiteral("64"), "does not exist"},
        {fifo, out(QStringLiteral("pipe.mp3")), QStringLiteral("64"), "not a regular file"},
        {text, out(QStringLiteral("notes.mp3")), QStringLiteral("64"), "SoX cannot read it"},
        {mono, out(QStringLiteral("mono.mp3")), QStringLiteral("64"), "too few input channels"},
        {good, out(QStringLiteral("taken.mp3")), QStringLiteral("64"), "A folder stands"},
        {good, dir_.filePath(QStringLiteral("no/such/folder/good.mp3")), QStringLiteral("64"),
         "Cannot create a file in the output folder"},
    };
    // Each case runs on its own; an earlier failure must not change a later one's reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const FileOutcome outcome = convert(c.input, c.output, c.bitrate);
        EXPECT_FALSE(outcome.converted);
        EXPECT_TRUE(outcome.reason.contains(QString::fromLatin1(c.reason)))
            << outcome.reason.toStdString();
    }
    // Names lists files only, so the out/taken.mp3 folder does not show here.
    EXPECT_EQ(Names(path(QStringLiteral("out"))), QStringList{});
    // A failed read leaves the input's text as it was.
    EXPECT_EQ(ReadAll(text), QByteArray("this is not audio\n"));
}

// An output that is already there survives a failed conversion and is replaced by a later one that
// succeeds.
TEST_F(Conversion, AnEarlierOutputIsReplacedOnlyByAVerifiedResult)
{
    const QString output = out(QStringLiteral("song.mp3"));
    WriteAll(output, "earlier output");
    const QString broken = in(QStringLiteral("song.mp3"));
    WriteAll(broken, "not audio");
    // The broken input fails, so the earlier output must keep its bytes.
    EXPECT_FALSE(convert(broken, output).converted);
    EXPECT_EQ(ReadAll(output), QByteArray("earlier output"));

    // Writes real audio over the broken input, so the same names now convert.
    leftLoud(broken);
    ASSERT_TRUE(convert(broken, output).converted);
    ExpectExchanged(output);
}

// When the output path equals the input, the result replaces the input only after success and
// keeps the input's permission bits.
TEST_F(Conversion, InPlaceReplacesTheInputOnlyAfterSuccess)
{
    const QString input = leftLoud(in(QStringLiteral("song.mp3")));
    // Mode 0640, so the check at the end can tell kept bits from fresh defaults.
    QFile::setPermissions(input, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // A file of the user's under the name the old tool used for its scratch copy.
    WriteAll(in(QStringLiteral("song1.mp3")), "mine");

    // OutputPathFor with the input's own folder returns the input's own path.
    const FileOutcome outcome =
        convert(input, OutputPathFor(dir_.filePath(QStringLiteral("in/")), input));
    ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
    EXPECT_TRUE(outcome.replacedInput);
    ExpectExchanged(input);
    // The conversion must pick a scratch name that cannot collide with the user's song1.mp3.
    EXPECT_EQ(ReadAll(in(QStringLiteral("song1.mp3"))), QByteArray("mine"));
    EXPECT_EQ(Names(path(QStringLiteral("in"))),
              (QStringList{QStringLiteral("song.mp3"), QStringLiteral("song1.mp3")}));
    // The 0x0FFF mask drops Qt's "Owner" flags and compares the user, group and other bits.
    EXPECT_EQ(QFileInfo(input).permissions() & 0x0FFF,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup);
}

// The output is reached through a link to the input's folder. The two path texts differ but name
// one file, so the conversion must treat it as in place.
TEST_F(Conversion, SameFileUnderAnotherNameIsNeverDeletedBeforeItIsRead)
{
    // The output folder is a link to the input's folder: the texts differ, the file is one.
    // Deleting "the existing output" first would delete the input before SoX reads it.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("in")), path(QStringLiteral("alias"))));
    const QString input = leftLoud(in(QStringLiteral("song.mp3")));
    const QString output = OutputPathFor(dir_.filePath(QStringLiteral("alias/")), input);
    // Proves that the two texts really differ.
    ASSERT_NE(output, input);

    const FileOutcome outcome = convert(input, output);
    ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
    // The shared file was recognised, so the outcome counts as replacing the input.
    EXPECT_TRUE(outcome.replacedInput);
    ExpectExchanged(input);
    // Nothing appears beside the input, whether a scratch file or a second copy.
    EXPECT_EQ(Names(path(QStringLiteral("in"))), QStringList{QStringLiteral("song.mp3")});
}

// A mono input converted onto itself fails, and its bytes and folder stay as they were.
TEST_F(Conversion, AFailedInPlaceConversionKeepsTheInput)
{
    const QString mono = MakeMonoMp3(in(QStringLiteral("mono.mp3")), 0.5);
    const QByteArray original = ReadAll(mono);
    const FileOutcome outcome = convert(mono, mono);
    EXPECT_FALSE(outcome.converted);
    EXPECT_EQ(ReadAll(mono), original);
    EXPECT_EQ(Names(path(QStringLiteral("in"))), QStringList{QStringLiteral("mono.mp3")});
}

// Uses fake SoX scripts to simulate a full disk and a crash. Each must end in failure, with no
// file left under the output name.
TEST_F(Conversion, ACutOffOrCrashedToolNeverLeavesAFileUnderTheFinalName)
{
    // Two seconds of audio, so that half a file is clearly shorter than the input.
    const QString input = leftLoud(in(QStringLiteral("song.mp3")), 2.0);
    const QByteArray original = ReadAll(input);
    const QString output = out(QStringLiteral("song.mp3"));
    // A full disk: SoX's output is cut short, yet it reports success. The seventh argument is
    // the output file.
    const QString cutting = fakeSox("\"$real\" \"$@\" || exit $?\nsize=$(stat -c %s \"$7\")\n"
                                    "truncate -s $((size / 2)) \"$7\"\nexit 0\n");
    // The cut is caught by the length check, whose message begins "The converted file is
    // incomplete".
    FileOutcome outcome = convert(input, output, QStringLiteral("64"), cutting);
    EXPECT_FALSE(outcome.converted);
    EXPECT_TRUE(outcome.reason.contains(QStringLiteral("incomplete")))
        << outcome.reason.toStdString();
    EXPECT_EQ(Names(path(QStringLiteral("out"))), QStringList{});

    // The script sends SIGSEGV to its own shell, so the tool ends by a signal rather than an exit
    // code.
    const QString crashing = fakeSox("kill -SEGV $$\n");
    outcome = convert(input, output, QStringLiteral("64"), crashing);
    EXPECT_FALSE(outcome.converted);
    EXPECT_TRUE(outcome.reason.contains(QStringLiteral("unexpectedly")));
    EXPECT_EQ(Names(path(QStringLiteral("out"))), QStringList{});

    // The same faults in place: the input stays as it was.
    outcome = convert(input, input, QStringLiteral("64"), cutting);
    EXPECT_FALSE(outcome.converted);
    EXPECT_EQ(ReadAll(input), original);
    EXPECT_EQ(Names(path(QStringLiteral("in"))), QStringList{QStringLiteral("song.mp3")});
}

// Destroying the context while SoX hangs must stop the tool, skip the callback and remove the
// scratch file.
TEST_F(Conversion, AnAbandonedConversionStopsItsToolAndCleansUp)
{
    // The program closes while SoX hangs after writing: nothing may stay behind.
    const QString input = leftLoud(in(QStringLiteral("song.mp3")), 0.5);
    // The real conversion finishes writing, then the script sleeps for a minute in SoX's place.
    const QString hanging = fakeSox("\"$real\" \"$@\"\nexec sleep 60\n");
    ConversionRequest request;
    request.sox = hanging;
    request.input = input;
    request.output = out(QStringLiteral("song.mp3"));
    request.bitrate = QStringLiteral("64");
    bool called = false;
    {
        // Scoped to the block below, so the conversion is abandoned at its closing brace.
        QObject context;
        ConvertFile(request, &context, [&](const FileOutcome&) { called = true; });
        // A file in "out" shows that the conversion is under way and has written.
        ASSERT_TRUE(WaitUntil([&] { return !Names(path(QStringLiteral("out"))).isEmpty(); }));
    }
    // An abandoned conversion never reports.
    EXPECT_FALSE(called);
    // Checked at once with no wait, so the cleanup must be done by the time the context is gone.
    EXPECT_EQ(Names(path(QStringLiteral("out"))), QStringList{});
}

// For files from LAME, from SoX and with a large trailing tag, the result must decode to exactly
// the input's sample count with two different decoders.
TEST_F(Conversion, AResultPlaysExactlyAsLongAsItsInputWhateverItsTags)
{
    // The input's length is measured from its frames: a large tag at the end is not audio, and
    // the result carries an Info frame, so gapless decoders give exactly the input's samples.
    const QString wav = MakeTestWav(path(QStringLiteral("in/tone.wav")), 2.0);
    const QString lame = EncodeWithLame(wav, in(QStringLiteral("lame.mp3")),
                                        {QStringLiteral("-b"), QStringLiteral("128")});
    const QString sox = leftLoud(in(QStringLiteral("sox.mp3")), 2.0);
    const QString tagged = in(QStringLiteral("tagged.mp3"));
    QByteArray bytes = ReadAll(lame);
    // An APEv2 tag of 150 kB at the end: footer-less items plus a footer.
    QByteArray body(150000, 'x');
    // An APEv2 footer: the 8-byte "APETAGEX" preamble, four little-endian 32-bit fields, then 8
    // reserved zero bytes, 32 bytes in all.
    QByteArray footer("APETAGEX");
    // Appends v as four bytes, lowest first.
    const auto put32 = [&footer](quint32 v) {
        for (int i = 0; i < 4; ++i)
            footer.append(char((v >> (8 * i)) & 0xff));
    };
    // Tag version.
    put32(2000);
    // Tag size counts the items and the footer: 150000 + 32 = 150032.
    put32(quint32(body.size() + 32));
    // Item count, then flags, both zero.
    put32(0);
    put32(0);
    // Reserved bytes that end the footer.
    footer.append(QByteArray(8, '\0'));
    // LAME's file followed by the tag, so its audio is the same as lame.mp3.
    WriteAll(tagged, bytes + body + footer);

    for (const QString& input : {lame, sox, tagged}) {
        SCOPED_TRACE(input.toStdString());
        const QString output = out(QFileInfo(input).fileName());
        const FileOutcome outcome = convert(input, output, QStringLiteral("128"));
        ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
        for (const Decoder decoder : {Decoder::FfmpegFloat, Decoder::Mpg123}) {
            // The tagged file's reference is lame.mp3, because the tag adds no samples.
            const Pcm before = Decode(input == tagged ? lame : input, decoder);
            const Pcm after = Decode(output, decoder);
            // The decoder is printed as a number to show which one differed.
            EXPECT_EQ(after.frames(), before.frames()) << int(decoder);
        }
    }
}

// Five copies of one LAME file joined end to end must convert, and the result must be about as
// long as the joined input.
TEST_F(Conversion, FilesJoinedEndToEndAreReencodedWhole)
{
    // Five LAME files joined, as audiobooks are: each part opens with its own Info frame, which
    // SoX decodes as a frame of silence; the result is as long as that, not refused as longer.
    const QString wav = MakeTestWav(path(QStringLiteral("in/part.wav")), 1.0);
    const QString part = EncodeWithLame(wav, in(QStringLiteral("part.mp3")),
                                        {QStringLiteral("-b"), QStringLiteral("128")});
    const QString joined = in(QStringLiteral("joined.mp3"));
    // Each copy keeps its own Info frame at its start.
    WriteAll(joined, ReadAll(part).repeated(5));
    const QString output = out(QStringLiteral("joined.mp3"));
    const FileOutcome outcome = convert(joined, output, QStringLiteral("128"));
    ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
    const Pcm before = Decode(joined, Decoder::FfmpegFloat);
    const Pcm after = Decode(output, Decoder::FfmpegFloat);
    // A tolerance of 0.2 × 44100 = 8820 frames. Five Info frames read as silence add 5 × 1152 =
    // 5760, which fits.
    EXPECT_NEAR(double(after.frames()), double(before.frames()), 0.2 * 44100);
}

// The parsing helpers checked on fixed texts, with no files or programs involved.
TEST(ConversionParsing, SoxInfoAndDurations)
{
    // Text laid out like SoX's file information, which ParseSoxInfo reads for channels, rate and
    // sample count.
    const auto info = ParseSoxInfo(QStringLiteral(
        "\nInput File     : 'a.mp3'\nChannels       : 2\nSample Rate    : 44100\n"
        "Precision      : 16-bit\nDuration       : 00:00:02.04 = 89832 samples = 152.776 CDDA "
        "sectors\n"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_EQ(info->samples, 89832);
    // Without a Duration line no sample count is known, so nothing is returned.
    EXPECT_FALSE(ParseSoxInfo(QStringLiteral("Channels : 2\nSample Rate : 44100\n")).has_value());

    // One MP3 frame of 1152 samples at 44100 Hz, about 0.0261 s.
    const double frame = 1152.0 / 44100;
    // One frame longer and two frames shorter both pass. Half the length, three frames longer, and
    // a zero frame length with equal lengths all fail.
    EXPECT_TRUE(LengthsMatch(2.0, 2.0 + frame, frame)); // encoder padding
    EXPECT_TRUE(LengthsMatch(2.0, 2.0 - 2 * frame, frame));
    EXPECT_FALSE(LengthsMatch(2.0, 1.0, frame));
    EXPECT_FALSE(LengthsMatch(2.0, 2.0 + 3 * frame, frame));
    EXPECT_FALSE(LengthsMatch(2.0, 2.0, 0));
    // A result cut short and one longer than the input are told apart.
    EXPECT_EQ(LengthMismatchMessage(833.2, 412.5, std::nullopt),
              QStringLiteral("The converted file is incomplete: 412.50 s of 833.20 s were "
                             "written. Is the disk full?"));
    EXPECT_EQ(LengthMismatchMessage(833.2, 412.5, QStringLiteral("No space left on device")),
              QStringLiteral("The converted file is incomplete: 412.50 s of 833.20 s were "
                             "written. No space left on device."));
    // A result 0.08 s longer than its input gets its own message.
    EXPECT_EQ(LengthMismatchMessage(833.2, 833.28, std::nullopt),
              QStringLiteral("The converted file is longer than the input: 833.28 s were "
                             "written for 833.20 s of audio. The input's audio data is probably "
                             "damaged."));

    // The FAIL line wins over warnings and is given without its "sox FAIL " prefix.
    EXPECT_EQ(SoxMessage("sox WARN x: y\nsox FAIL remix: too few input channels\n"),
              QStringLiteral("remix: too few input channels"));
    // Without a FAIL line the text comes back with its trailing line breaks removed.
    EXPECT_EQ(SoxMessage("something odd\n\n"), QStringLiteral("something odd"));
    // --no-glob before each file name stops SoX from expanding wildcards, -C sets the rate, and
    // "remix 2 1" puts the right channel first.
    EXPECT_EQ(
        SoxSwapArguments(QStringLiteral("/i.mp3"), QStringLiteral("128"), QStringLiteral("/o.mp3")),
        (QStringList{QStringLiteral("-V3"), QStringLiteral("--no-glob"), QStringLiteral("/i.mp3"),
                     QStringLiteral("-C"), QStringLiteral("128"), QStringLiteral("--no-glob"),
                     QStringLiteral("/o.mp3"), QStringLiteral("remix"), QStringLiteral("2"),
                     QStringLiteral("1")}));
}

} // namespace
