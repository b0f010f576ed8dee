/*
 * Test helpers that drive external programs through RunProgram: SoX makes MP3s, and FFmpeg or
 * mpg123 decode them. Which locates each tool on PATH and fails the test when it is missing.
 * Decode turns a decoder's raw float output into a Pcm, and DecodeLevels reduces that to
 * per-channel RMS levels. WaitUntil pumps the Qt event loop while asynchronous work completes, and
 * ScopedEnvironment sets one environment variable and restores it on destruction.
 */
#include "support/Mp3Fixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace testing_support {

ProcessOutput RunProgram(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // With standard input on the null device, a program that reads input gets end-of-file at once
    // instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    ProcessOutput output;
    // A program that never starts leaves exitCode at -1 with empty output.
    if (!process.waitForStarted(timeoutMs))
        return output;
    // Output is collected after the wait whether or not the program finished within the time.
    process.waitForFinished(timeoutMs);
    output.exitCode = process.exitCode();
    output.crashed = process.exitStatus() == QProcess::CrashExit;
    output.standardOutput = process.readAllStandardOutput();
    output.standardError = process.readAllStandardError();
    return output;
}

QString Which(const QString& name)
{
    const QString path = QStandardPaths::findExecutable(name);
    // A missing tool fails the test, but the empty path is still returned to the caller.
    EXPECT_FALSE(path.isEmpty()) << name.toStdString() << " is not installed";
    return path;
}

QString MakeStereoMp3(const QString& path, double seconds, double leftLevel, double rightLevel,
                      const QStringList& soxOutputOptions)
{
    QStringList arguments{QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                          QStringLiteral("-c"), QStringLiteral("2")};
    // --no-glob keeps wildcard characters in the output path literal. The synth makes one sine per
    // channel, and remix scales channel 1 by leftLevel and channel 2 by rightLevel.
    arguments << soxOutputOptions << QStringLiteral("--no-glob") << path << QStringLiteral("synth")
              << QString::number(seconds) << QStringLiteral("sine") << QStringLiteral("440")
              << QStringLiteral("sine") << QStringLiteral("1000") << QStringLiteral("remix")
              << QStringLiteral("1v%1").arg(leftLevel) << QStringLiteral("2v%1").arg(rightLevel);
    const ProcessOutput made = RunProgram(Which(QStringLiteral("sox")), arguments);
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    return path;
}

QString MakeMonoMp3(const QString& path, double seconds)
{
    const ProcessOutput made = RunProgram(
        Which(QStringLiteral("sox")),
        {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
         QStringLiteral("1"), QStringLiteral("--no-glob"), path, QStringLiteral("synth"),
         QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440")});
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    return path;
}

QString MakeHangingSox(const QString& path, const QString& pidsFile)
{
    // For --i and -h the script execs the real SoX, so those answer unchanged. Otherwise it
    // converts, appends the shell's PID and execs sleep, which keeps that PID, so the recorded PID
    // is the hanging process.
    WriteAll(path, "#!/bin/sh\nreal='" + Which(QStringLiteral("sox")).toUtf8() +
                       "'\ncase \"$1\" in --i|-h) exec \"$real\" \"$@\";; esac\n"
                       "\"$real\" \"$@\"\necho $$ >> '" +
                       pidsFile.toUtf8() + "'\nexec sleep 60\n");
    // Owner read, write and execute, so the script can be run.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

Pcm Decode(const QString& path, Decoder decoder, DecodeOptions options)
{
    QStringList arguments;
    if (decoder == Decoder::FfmpegFloat) {
        arguments = {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                     QStringLiteral("-c:a"),     QStringLiteral("mp3float"),
                     QStringLiteral("-i"),       path};
        if (options.stereo)
            arguments << QStringLiteral("-ac") << QStringLiteral("2");
        // FFmpeg writes raw little-endian 32-bit floats to standard output.
        arguments << QStringLiteral("-f") << QStringLiteral("f32le") << QStringLiteral("-");
    } else {
        arguments = {QStringLiteral("-q")};
        if (options.stereo)
            arguments << QStringLiteral("--stereo");
        // -e f32 asks mpg123 for 32-bit float samples, and -s sends them to standard output.
        arguments << QStringLiteral("-e") << QStringLiteral("f32") << QStringLiteral("-s") << path;
    }
    const ProcessOutput decoded =
        RunProgram(Which(decoder == Decoder::FfmpegFloat ? QStringLiteral("ffmpeg")
                                                         : QStringLiteral("mpg123")),
                   arguments);
    Pcm pcm;
    if (decoded.crashed || decoded.exitCode != 0 || decoded.standardOutput.isEmpty()) {
        EXPECT_TRUE(options.mayFail) << decoded.standardError.toStdString();
        // Partial output from a non-zero exit is still used. Only a crash, or fewer than two
        // floats, gives empty audio.
        if (decoded.crashed || decoded.standardOutput.size() < qsizetype(2 * sizeof(float)))
            return pcm;
    }
    // Two channels are assumed for mpg123 and for FFmpeg with -ac 2; otherwise FFmpeg's
    // description decides.
    pcm.channels = 2;
    if (decoder == Decoder::FfmpegFloat && !options.stereo) {
        // FFmpeg names the stream's layout in its description of the input.
        static const QRegularExpression stream(QStringLiteral("Stream #0:\\d+.*: Audio: [^\\n]*"));
        const QString line = stream.match(QString::fromUtf8(decoded.standardError)).captured(0);
        if (line.contains(QStringLiteral(" mono")))
            pcm.channels = 1;
    }
    // Rounds the float count down to whole frames: 44 bytes of stereo is 11 floats, of which 10
    // are kept.
    const auto count = std::size_t(decoded.standardOutput.size()) / sizeof(float) /
                       std::size_t(pcm.channels) * std::size_t(pcm.channels);
    pcm.samples.resize(count);
    std::memcpy(pcm.samples.data(), decoded.standardOutput.constData(), count * sizeof(float));
    return pcm;
}

ChannelLevels DecodeLevels(const QString& path)
{
    const Pcm pcm = Decode(path);
    ChannelLevels levels;
    levels.channels = pcm.channels;
    levels.frames = pcm.frames();
    if (levels.frames == 0)
        return levels;
    double sums[2] = {0, 0};
    // Samples are interleaved, so i modulo the channel count picks the channel's sum. Mono fills
    // only sums[0] and reports right as 0.
    for (std::size_t i = 0; i < pcm.samples.size(); ++i)
        sums[i % std::size_t(pcm.channels)] += double(pcm.samples[i]) * double(pcm.samples[i]);
    levels.left = std::sqrt(sums[0] / double(levels.frames));
    levels.right = pcm.channels == 2 ? std::sqrt(sums[1] / double(levels.frames)) : 0.0;
    return levels;
}

QString FfmpegDescription(const QString& path)
{
    const ProcessOutput described = RunProgram(
        Which(QStringLiteral("ffmpeg")),
        {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), path});
    return QString::fromUtf8(described.standardError);
}

bool WaitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The predicate is checked before the deadline, so one that already holds answers true even
    // with no time left.
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        // Blocks up to 50 ms for events such as a process finishing, so queued callbacks run
        // between checks without a busy loop.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty bytes.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed assertion returns only from this helper. The test is marked failed, and its caller
    // keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// wasSet_ is kept apart from previous_ because an unset variable and one set to an empty value
// both read back as empty. Only the name pointer is stored, so its string must outlive the object.
ScopedEnvironment::ScopedEnvironment(const char* name, const QByteArray& value)
    : name_(name)
    , wasSet_(qEnvironmentVariableIsSet(name))
    , previous_(qgetenv(name))
{
    qputenv(name, value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (wasSet_)
        qputenv(name_, previous_);
    else
        qunsetenv(name_);
}

} // namespace testing_support
