#include "engine/Conversion.h"

#include "engine/Bitrate.h"
#include "engine/PathNames.h"
#include "engine/ProcessRunner.h"
#include "engine/SafeReplace.h"
#include "engine/Tags.h"
#include "engine/Tools.h"
#include "engine/lossless/FileBytes.h"
#include "engine/lossless/InfoFrame.h"
#include "engine/lossless/StreamLength.h"
#include "shared/Aside.h"
#include "shared/FileChecks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brackenhue {
namespace {

// How far a result may be from the input's length, in frames of the result: the encoder pads
// its last frame.
constexpr double kFrameTolerance = 2;
// LAME (SoX's MP3 encoder) starts its output this many samples late: its own delay and the
// decoder's.
constexpr int kLameLeadingSamples = lossless::kLameEncoderDelay + lossless::kDecoderDelay;

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

struct Placement {
    std::optional<QString> error;
    bool inPlace = false;
};

// The audio between a file's tags, as a size and a digest: writing tags must not change it.
struct AudioBytes {
    qint64 size = -1;
    QByteArray digest;
};

std::optional<AudioBytes> ReadAudioBytes(const QString& path)
{
    const TagLayout tags = FindTags(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(tags.leading))
        return std::nullopt;
    AudioBytes audio;
    audio.size = file.size() - tags.leading - tags.trailing;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 left = audio.size; left > 0;) {
        const QByteArray piece = file.read(std::min<qint64>(left, qint64(1) << 20));
        if (piece.isEmpty())
            return std::nullopt;
        hash.addData(piece);
        left -= piece.size();
    }
    audio.digest = hash.result();
    return audio;
}

// Inserts `bytes` at `at` into the scratch file: what follows moves along a piece at a time,
// from the end on, so that the file is never held whole. Answers why that failed, or nothing.
std::optional<QString> InsertIntoScratch(const QString& scratch, qint64 at, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(scratch).constData(),
                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("The converted file \"%1\" cannot be written: %2")
            .arg(Shown(scratch), QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status = {};
    bool done = ::fstat(fd, &status) == 0;
    const qint64 size = done ? qint64(status.st_size) : 0;
    const qint64 shift = bytes.size();
    std::vector<uchar> piece(std::size_t(1) << 20);
    for (qint64 end = size; done && end > at;) {
        const qint64 count = std::min(qint64(piece.size()), end - at);
        end -= count;
        done = lossless::ReadAt(fd, piece.data(), count, end) &&
               lossless::WriteAt(fd, piece.data(), count, end + shift);
    }
    done =
        done && lossless::WriteAt(fd, reinterpret_cast<const uchar*>(bytes.constData()), shift, at);
    // A file that ended early was cut while it was moved along.
    const int error = done ? 0 : (errno != 0 ? errno : EIO);
    ::close(fd);
    if (done)
        return std::nullopt;
    const auto cause = WriteShortfallCause(scratch, size + shift);
    return QStringLiteral("The converted file \"%1\" could not be written whole: %2")
        .arg(Shown(scratch), cause.value_or(QString::fromLocal8Bit(std::strerror(error))));
}

// Checks the converted audio against the input's length, measured from the input's own frames
// (SoX's estimate counts trailing tags as audio, and SoX may stop reading a stream early), and
// gives the result the Info frame SoX does not write, so that players drop the encoder's delay
// and padding and it plays exactly as long as the input. Answers why the result is not whole.
std::optional<QString> CheckAndMarkLength(const QString& input, const QString& scratch,
                                          const std::optional<SoxInfo>& soxInput)
{
    // Both files are walked through a window of their bytes: either may be larger than memory.
    const lossless::FileBytes converted(scratch);
    const auto written = converted.opened()
                             ? lossless::MeasureStreamLength(converted.size(), converted.reader())
                             : std::nullopt;
    if (converted.failed())
        return QStringLiteral("The converted file \"%1\" cannot be read back.").arg(Shown(scratch));
    if (!written || written->parts.empty())
        return QStringLiteral("The converted file \"%1\" holds no MP3 audio.").arg(Shown(scratch));
    const lossless::FileBytes source(input);
    auto read = source.opened() ? lossless::MeasureStreamLength(source.size(), source.reader())
                                : std::nullopt;
    if (source.failed())
        read.reset(); // it changed while it was read: SoX's own count stands instead

    // What SoX decoded: every frame of the input, its encoder delay and padding included, and
    // the tag frames of files joined after the first as silence.
    std::optional<double> expected;
    if (read && !read->parts.empty())
        expected = read->seconds() + read->tagFrameSeconds +
                   (read->gapless ? double(read->encoderDelay + read->encoderPadding) /
                                        read->parts.front().sampleRate
                                  : 0.0);
    else if (soxInput && soxInput->sampleRate > 0)
        expected = double(soxInput->samples) / soxInput->sampleRate; // not MPEG audio
    const int rate = written->parts.front().sampleRate;
    const double samplesPerFrame =
        double(written->samples()) / double(qMax<qint64>(written->frames, 1));
    const double got = written->seconds() - double(kLameLeadingSamples) / rate;
    if (expected && !LengthsMatch(*expected, got, samplesPerFrame / rate)) {
        const auto cause =
            got > 0 && *expected > got
                ? WriteShortfallCause(scratch, qint64(double(converted.size()) * *expected / got))
                : std::nullopt;
        return LengthMismatchMessage(*expected, got, cause);
    }

    // Gapless playback: where the input's sample count is known exactly, at the same rate, and
    // the result holds no silence in its middle that the input's players leave out.
    if (!read || read->parts.size() != 1 || written->parts.size() != 1 ||
        read->parts.front().sampleRate != rate || read->tagFrameSeconds > 0)
        return std::nullopt;
    const qint64 leading =
        kLameLeadingSamples + (read->gapless ? read->encoderDelay + lossless::kDecoderDelay : 0);
    const qint64 trailing = written->samples() - leading - read->samples();
    if (trailing < 0 || leading > INT_MAX || trailing > INT_MAX)
        return std::nullopt;
    const auto marked =
        lossless::MakeInfoFrame(converted.size(), converted.reader(), int(leading), int(trailing));
    if (!marked || converted.failed())
        return std::nullopt;
    return InsertIntoScratch(scratch, marked->at, marked->frame);
}

// Checks the converted audio's length and marks it for gapless playback, puts the input's own
// tags on it, checks that writing them kept every byte of that audio (TagLib does not report a
// write that the disk cut short), and gives the result its final name. On failure nothing is
// left behind but the input.
Placement PlaceResult(const QString& input, const QString& output, const QString& scratch,
                      const std::optional<SoxInfo>& soxInput, const SharedStopFlag& stop)
{
    Placement placed;
    const auto failed = [&](const QString& reason) {
        const auto kept = DiscardScratch(scratch);
        placed.error = kept ? reason + u' ' + *kept : reason;
        return placed;
    };
    if (StopRequested(stop))
        return failed(StoppedReason());
    if (const auto problem = CheckAndMarkLength(input, scratch, soxInput))
        return failed(*problem);
    if (StopRequested(stop))
        return failed(StoppedReason());
    const std::optional<AudioBytes> converted = ReadAudioBytes(scratch);
    if (!converted)
        return failed(
            QStringLiteral("The converted file \"%1\" cannot be read back.").arg(Shown(scratch)));
    if (const auto error = CopyTags(input, scratch))
        return failed(*error);
    const std::optional<AudioBytes> tagged = ReadAudioBytes(scratch);
    if (!tagged || tagged->size != converted->size || tagged->digest != converted->digest) {
        const TagLayout sourceTags = FindTags(input);
        const qint64 needed = converted->size + sourceTags.leading + sourceTags.trailing;
        const auto cause = WriteShortfallCause(scratch, needed);
        return failed(
            QStringLiteral("Writing the tags cut the converted file \"%1\" short: %2")
                .arg(Shown(scratch), cause.value_or(QStringLiteral("is the disk full?"))));
    }
    // In place, the output's name already names the input: the checked result replaces it in
    // one step and keeps its mode, owner and group.
    placed.inPlace = IsSameFile(input, output);
    if (const auto error = CommitScratch(scratch, output, {input, placed.inPlace, stop}))
        return failed(*error);
    return placed;
}

// One conversion in flight. Lives until its last tool has answered.
class FileConversion : public std::enable_shared_from_this<FileConversion> {
public:
    FileConversion(const ConversionRequest& request, QObject* context,
                   std::function<void(const FileOutcome&)> done)
        : request_(request)
        , context_(context)
        , done_(std::move(done))
    {
        outcome_.input = request.input;
        outcome_.output = request.output;
        outcome_.bitrate = request.bitrate;
        outcome_.route = Route::Reencode;
    }

    ~FileConversion()
    {
        // Reached with a scratch file only when the conversion was abandoned midway (the program
        // is closing and its tool was stopped): leave nothing half-written behind.
        if (!scratch_.isEmpty())
            DiscardScratch(scratch_);
    }

    FileConversion(const FileConversion&) = delete;
    FileConversion& operator=(const FileConversion&) = delete;

    void start()
    {
        if (StopRequested(request_.stop))
            return fail(StoppedReason());
        if (const auto problem = InputProblem(request_.input))
            return fail(*problem);
        if (FolderExists(request_.output))
            return fail(QStringLiteral("A folder stands where the output \"%1\" should go.")
                            .arg(Shown(request_.output)));
        inputAbsolute_ = QFileInfo(request_.input).absoluteFilePath();
        if (!createScratch())
            return;
        const ToolCommand command{request_.sox,
                                  SoxSwapArguments(inputAbsolute_, request_.bitrate, scratch_)};
        auto self = shared_from_this();
        ToolRun::Start(command, context_, ConversionTimeLimit(QFileInfo(inputAbsolute_).size()),
                       [self](const ToolResult& run) { self->onConverted(run); });
    }

private:
    bool createScratch()
    {
        const Scratch scratch = CreateScratchBeside(request_.output);
        if (scratch.path.isEmpty()) {
            fail(scratch.error);
            return false;
        }
        scratch_ = scratch.path;
        return true;
    }

    void onConverted(const ToolResult& run)
    {
        if (request_.encoded)
            request_.encoded();
        if (StopRequested(request_.stop))
            return fail(StoppedReason());
        if (!run.started)
            return fail(QStringLiteral("SoX could not be started: %1").arg(run.startErrorText));
        // SoX describes the input once it has opened it as audio; without that description it
        // could not read it.
        const auto info = ParseSoxInfo(QString::fromLocal8Bit(run.standardError));
        if (!info && !run.crashed && !run.timedOut) {
            const QString message = SoxMessage(run.standardError);
            return fail(message.isEmpty() ? QStringLiteral("SoX cannot read it as audio.")
                                          : QStringLiteral("SoX cannot read it: %1").arg(message));
        }
        if (run.timedOut)
            return fail(
                QStringLiteral("SoX was stopped after %1 seconds without finishing.")
                    .arg(ConversionTimeLimit(QFileInfo(inputAbsolute_).size()).count() / 1000));
        if (run.crashed)
            return fail(QStringLiteral("SoX stopped unexpectedly while converting."));
        if (run.exitCode != 0) {
            const QString message = SoxMessage(run.standardError);
            // The exchange needs two channels from the first frame on: a stream that opens in
            // mono and turns stereo later is read as mono throughout.
            if (message.contains(QStringLiteral("too few input channels")))
                return fail(QStringLiteral("Its first frames are mono (one channel), so SoX reads "
                                           "the whole file as mono and there are no two channels "
                                           "to exchange. SoX said: %1")
                                .arg(message));
            return fail(message.isEmpty()
                            ? QStringLiteral("SoX failed with exit code %1.").arg(run.exitCode)
                            : QStringLiteral("SoX failed: %1").arg(message));
        }
        inputInfo_ = info;
        if (QFileInfo(scratch_).size() == 0) {
            const auto cause = WriteShortfallCause(scratch_, 1);
            return fail(cause ? QStringLiteral("SoX wrote no audio: %1").arg(*cause)
                              : QStringLiteral("SoX wrote no audio."));
        }
        finish();
    }

    void finish()
    {
        // From here on only files are touched, and waiting for the disk must not freeze the
        // window: the last steps run aside. They own the scratch file from now on and clean up
        // after themselves, even if the program closes meanwhile.
        auto self = shared_from_this();
        const QString scratch = std::exchange(scratch_, QString());
        if (request_.placing)
            request_.placing();
        RunAside<Placement>(
            AsideLane::Files, context_,
            [input = request_.input, output = request_.output, scratch, soxInput = inputInfo_,
             stop = request_.stop](const std::atomic<bool>&) {
                return PlaceResult(input, output, scratch, soxInput, stop);
            },
            [self](Placement placed) {
                if (placed.error)
                    return self->fail(*placed.error);
                self->outcome_.converted = true;
                self->outcome_.replacedInput = placed.inPlace;
                self->done_(self->outcome_);
            });
    }

    void fail(const QString& reason)
    {
        const auto kept = DiscardScratch(std::exchange(scratch_, QString()));
        outcome_.converted = false;
        outcome_.reason = kept ? reason + u' ' + *kept : reason;
        done_(outcome_);
    }

    ConversionRequest request_;
    QObject* context_;
    std::function<void(const FileOutcome&)> done_;
    FileOutcome outcome_;
    QString inputAbsolute_;
    QString scratch_;
    std::optional<SoxInfo> inputInfo_; // SoX's own description of the input
};

} // namespace

FileOutcome FailedOutcome(const QString& input, const QString& output, const QString& bitrate,
                          const QString& reason)
{
    FileOutcome outcome;
    outcome.input = input;
    outcome.output = output;
    outcome.bitrate = bitrate;
    outcome.reason = reason;
    return outcome;
}

std::optional<QString> InputProblem(const QString& inputPath)
{
    struct stat info { };
    if (inputPath.isEmpty() || ::stat(QFile::encodeName(inputPath).constData(), &info) != 0) {
        const int error = inputPath.isEmpty() ? ENOENT : errno;
        if (error == ENOENT)
            return QStringLiteral("The file does not exist.");
        return QStringLiteral("Cannot reach \"%1\": %2")
            .arg(Shown(inputPath), QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("It is not a regular file.");
    // Nothing to convert; and a file of the kernel's (under /proc) that says it is empty may
    // never end when it is read.
    if (info.st_size == 0)
        return QStringLiteral("The file is empty.");
    return std::nullopt;
}

std::chrono::milliseconds ConversionTimeLimit(qint64 inputBytes)
{
    // At 8 kbit/s a byte is a millisecond of audio; any SoX converts far faster than real time.
    constexpr qint64 kBaseMs = 120'000;
    return std::chrono::milliseconds(kBaseMs + qMax<qint64>(inputBytes, 0));
}

QString RouteName(Route route)
{
    switch (route) {
    case Route::Reencode:
        return QStringLiteral("re-encode");
    case Route::Lossless:
        return QStringLiteral("lossless");
    }
    return QString();
}

std::optional<QString> BitrateProblem(const QString& bitrate)
{
    if (IsUsableBitrate(bitrate))
        return std::nullopt;
    return bitrate.isEmpty()
               ? QStringLiteral("FFmpeg found no audio stream to take the bit rate from.")
               : QStringLiteral("\"%1\" is not a usable bit rate.").arg(bitrate);
}

QStringList SoxSwapArguments(const QString& input, const QString& bitrate, const QString& output)
{
    return {QStringLiteral("-V3"),
            QStringLiteral("--no-glob"),
            input,
            QStringLiteral("-C"),
            bitrate,
            QStringLiteral("--no-glob"),
            output,
            QStringLiteral("remix"),
            QStringLiteral("2"),
            QStringLiteral("1")};
}

std::optional<SoxInfo> ParseSoxInfo(const QString& text)
{
    static const QRegularExpression channels(QStringLiteral("^Channels\\s*:\\s*(\\d+)"),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression rate(QStringLiteral("^Sample Rate\\s*:\\s*(\\d+)"),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression duration(
        QStringLiteral("^Duration\\s*:\\s*\\S+\\s*=\\s*(\\d+) samples"),
        QRegularExpression::MultilineOption);
    const auto channelsMatch = channels.match(text);
    const auto rateMatch = rate.match(text);
    const auto durationMatch = duration.match(text);
    if (!channelsMatch.hasMatch() || !rateMatch.hasMatch() || !durationMatch.hasMatch())
        return std::nullopt;
    SoxInfo info;
    info.channels = channelsMatch.captured(1).toInt();
    info.sampleRate = rateMatch.captured(1).toInt();
    info.samples = durationMatch.captured(1).toLongLong();
    if (info.sampleRate <= 0)
        return std::nullopt;
    return info;
}

bool LengthsMatch(double expectedSeconds, double writtenSeconds, double frameSeconds)
{
    if (expectedSeconds < 0 || frameSeconds <= 0)
        return false;
    const double tolerance = kFrameTolerance * frameSeconds;
    return writtenSeconds >= expectedSeconds - tolerance &&
           writtenSeconds <= expectedSeconds + tolerance;
}

QString LengthMismatchMessage(double expectedSeconds, double writtenSeconds,
                              const std::optional<QString>& shortfallCause)
{
    if (writtenSeconds > expectedSeconds) {
        // Decoders differ on damaged frames: SoX's may make sound of what the frames' own
        // lengths leave out.
        return QStringLiteral("The converted file is longer than the input: %1 s were written "
                              "for %2 s of audio. The input's audio data is probably damaged.")
            .arg(writtenSeconds, 0, 'f', 2)
            .arg(expectedSeconds, 0, 'f', 2);
    }
    return QStringLiteral("The converted file is incomplete: %1 s of %2 s were written. %3")
        .arg(qMax(writtenSeconds, 0.0), 0, 'f', 2)
        .arg(expectedSeconds, 0, 'f', 2)
        .arg(shortfallCause ? *shortfallCause + u'.' : QStringLiteral("Is the disk full?"));
}

QString SoxMessage(const QByteArray& standardError)
{
    QStringList failures;
    QString last;
    const QStringList lines = QString::fromLocal8Bit(standardError).split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        last = line;
        static const QRegularExpression failPrefix(QStringLiteral("^\\S*sox FAIL\\s+"));
        const auto match = failPrefix.match(line);
        if (match.hasMatch())
            failures << line.mid(match.capturedLength());
    }
    return failures.isEmpty() ? last : failures.join(QStringLiteral("; "));
}

void ConvertFile(const ConversionRequest& request, QObject* context,
                 std::function<void(const FileOutcome&)> done)
{
    std::make_shared<FileConversion>(request, context, std::move(done))->start();
}

} // namespace brackenhue
