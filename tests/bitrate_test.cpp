/*
 * Checks the bit-rate code: the box's entries, the mapping from box text to a rate or a probe,
 * number parsing, and reading real FFmpeg descriptions. MP3s are made by fixtures and muxed with
 * the ffmpeg found on the PATH. ProbeBitrate's answer arrives later through a callback, so
 * ProbeNow waits for it.
 */
#include "engine/Bitrate.h"
#include "support/Mp3Fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace brackenhue;
using namespace testing_support;

namespace {

TEST(Bitrate, EntriesOfTheBox)
{
    const QStringList entries = BitrateEntries();
    // Besides "Same bit rate", there are eighteen fixed rates from 320 down to 8 kbps; the default
    // entry sits at index 7.
    ASSERT_EQ(entries.size(), 19);
    EXPECT_EQ(entries.first(), QStringLiteral("Same bit rate as input file"));
    EXPECT_EQ(entries.at(1), QStringLiteral("320 kbps"));
    EXPECT_EQ(entries.indexOf(QString::fromLatin1(kDefaultBitrateEntry)), 7);
    EXPECT_EQ(entries.last(), QStringLiteral("8 kbps"));
}

TEST(Bitrate, ComboTextToRate)
{
    QTemporaryDir dir;
    // Three inputs: a real file, a dot-named copy of it, and a path that is never created.
    const QString visible = MakeStereoMp3(dir.filePath(QStringLiteral("a.mp3")), 0.2, 0.5, 0.5);
    const QString hidden = dir.filePath(QStringLiteral(".hidden.mp3"));
    QFile::copy(visible, hidden);
    const QString missing = dir.filePath(QStringLiteral("missing.mp3"));

    const struct {
        QString text;
        QString input;
        bool probe;
        const char* rate;
    } cases[] = {
        {QStringLiteral("320 kbps"), visible, false, "320"},
        {QStringLiteral("8 kbps"), missing, false, "8"},
        {QStringLiteral("  96 kbps "), visible, false, "96"},
        {QStringLiteral("kbps"), visible, false, "0"},
        {QStringLiteral("Same bit rate as input file"), visible, true, ""},
        {QStringLiteral("Same bit rate as input file"), missing, false, "128"},
        {QStringLiteral("Same bit rate as input file"), hidden, false, "128"},
        {QStringLiteral("Same bit rate as input file"), QString(), false, "128"},
        {QStringLiteral("320 KBPS"), missing, false, "128"}, // "kbps" is looked for exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.input.toStdString());
        const BitrateChoice choice = ChooseBitrate(c.text, c.input);
        EXPECT_EQ(choice.probe, c.probe);
        // The text is only checked when no probe is expected.
        if (!c.probe) {
            EXPECT_EQ(choice.text, QString::fromLatin1(c.rate));
        }
    }
}

TEST(Bitrate, LeadingNumberAndUsableRates)
{
    const struct {
        const char* in;
        const char* out;
    } numbers[] = {{"320", "320"}, {"0128", "128"}, {"1 28", "128"}, {"12.50x", "12.5"},
                   {"", "0"},      {"abc", "0"},    {"7.0", "7"},    {"64kb", "64"}};
    for (const auto& c : numbers)
        EXPECT_EQ(LeadingNumberText(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;

    // Any whole positive rate is usable, not just the box's; decimals, signs, exponents and
    // overlong numbers are not.
    for (const char* usable : {"8", "128", "320", "81"})
        EXPECT_TRUE(IsUsableBitrate(QString::fromLatin1(usable))) << usable;
    for (const char* unusable : {"", "0", "12.5", "-96", "kb/s", "stereo,", "1e3", "99999999"})
        EXPECT_FALSE(IsUsableBitrate(QString::fromLatin1(unusable))) << unusable;
}

TEST(Bitrate, ReadsRealFfmpegDescriptions)
{
    QTemporaryDir dir;
    const QString cbr = MakeStereoMp3(dir.filePath(QStringLiteral("cbr.mp3")), 0.5, 0.5, 0.5,
                                      {QStringLiteral("-C"), QStringLiteral("192")});
    const QString vbr = MakeStereoMp3(dir.filePath(QStringLiteral("vbr.mp3")), 0.5, 0.5, 0.5,
                                      {QStringLiteral("-C"), QStringLiteral("-4.2")});
    const QString low = MakeStereoMp3(dir.filePath(QStringLiteral("low.mp3")), 0.5, 0.5, 0.5,
                                      {QStringLiteral("-C"), QStringLiteral("64")});
    const QString two = dir.filePath(QStringLiteral("two.mka"));
    // Copies both MP3s' streams into one Matroska file, so its description has two audio lines.
    const auto muxed =
        RunProgram(Which(QStringLiteral("ffmpeg")),
                   {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-i"), cbr, QStringLiteral("-i"), low, QStringLiteral("-map"),
                    QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                    QStringLiteral("-c"), QStringLiteral("copy"), two});
    ASSERT_EQ(muxed.exitCode, 0) << muxed.standardError.toStdString();
    const QString text = dir.filePath(QStringLiteral("notes.mp3"));
    // A text file with an .mp3 name gives neither a rate nor failed lines.
    WriteAll(text, "not audio at all\n");

    EXPECT_EQ(ParseAudioBitrate(FfmpegDescription(cbr)).result, QStringLiteral("192"));
    // The VBR file's exact rate is not checked, only that it is usable.
    EXPECT_TRUE(IsUsableBitrate(ParseAudioBitrate(FfmpegDescription(vbr)).result));
    // With two audio streams the last one wins.
    EXPECT_EQ(ParseAudioBitrate(FfmpegDescription(two)).result, QStringLiteral("64"));
    const AudioBitrateReading none = ParseAudioBitrate(FfmpegDescription(text));
    EXPECT_EQ(none.result, QString());
    EXPECT_TRUE(none.failedLines.isEmpty());
}

TEST(Bitrate, AudioLineWithoutBlanks)
{
    const AudioBitrateReading reading = ParseAudioBitrate(
        QStringLiteral("  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s\r\n"
                       "\tAudio:mp3,44100Hz\r\n"));
    // The line with a bit rate comes first, and the later blank-free line wins. Its whole token
    // becomes the result, and its raw text, tab included, is recorded as failed.
    EXPECT_EQ(reading.result, QStringLiteral("Audio:mp3,44100Hz"));
    EXPECT_EQ(reading.failedLines, QStringList{QStringLiteral("\tAudio:mp3,44100Hz")});
}

BitrateProbe ProbeNow(const QString& ffmpeg, const QString& input)
{
    // context outlives the wait, so the callback can still arrive; without an answer, a default
    // probe is returned.
    QObject context;
    std::optional<BitrateProbe> probe;
    ProbeBitrate(ffmpeg, input, &context, [&](const BitrateProbe& p) { probe = p; });
    EXPECT_TRUE(WaitUntil([&] { return probe.has_value(); }));
    return probe.value_or(BitrateProbe{});
}

TEST(Bitrate, ProbeRunsFfmpegOnAwkwardNames)
{
    QTemporaryDir dir;
    // Blanks, quotes, a leading dash and shell characters must all reach FFmpeg untouched.
    const QString awkward =
        MakeStereoMp3(dir.filePath(QStringLiteral("-i 'it''s' \"$(x)\"; a*.mp3")), 0.3, 0.5, 0.5,
                      {QStringLiteral("-C"), QStringLiteral("96")});
    const BitrateProbe probe = ProbeNow(Which(QStringLiteral("ffmpeg")), awkward);
    EXPECT_EQ(probe.rate, QStringLiteral("96"));
    EXPECT_TRUE(probe.garbledLines.isEmpty());
    EXPECT_TRUE(probe.problem.isEmpty());
}

TEST(Bitrate, ProbeTellsGarbledLinesAndToolsThatCannotStart)
{
    QTemporaryDir dir;
    // No FFmpeg prints an audio line without blanks; a stand-in does.
    const QString fake = dir.filePath(QStringLiteral("ffmpeg"));
    // A shell script named ffmpeg prints one blank-free audio line and fails. Its line is still
    // parsed, becoming both the rate and the one garbled line.
    WriteAll(fake, "#!/bin/sh\necho 'Audio:garbled' >&2\nexit 1\n");
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::ExeOwner);
    const BitrateProbe garbled = ProbeNow(fake, dir.filePath(QStringLiteral("a.mp3")));
    EXPECT_EQ(garbled.rate, QStringLiteral("Audio:garbled"));
    EXPECT_EQ(garbled.garbledLines, QStringList{QStringLiteral("Audio:garbled")});

    const BitrateProbe unstarted =
        ProbeNow(dir.filePath(QStringLiteral("no-ffmpeg")), dir.filePath(QStringLiteral("a.mp3")));
    EXPECT_EQ(unstarted.rate, QString());
    EXPECT_TRUE(unstarted.problem.startsWith(QStringLiteral("FFmpeg could not be started")));
}

} // namespace
