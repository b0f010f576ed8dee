/*
 * Handles the bit-rate choice for an encode. It builds the bit-rate box's entries and turns a
 * chosen entry into either a fixed rate or a request to probe the input. ProbeBitrate runs FFmpeg
 * without blocking and reads its error output through ParseAudioBitrate. IsUsableBitrate tells
 * whether a rate text can go to SoX. BitrateFromFrames gives an average rate measured from the
 * MPEG frames themselves.
 */
#include "engine/Bitrate.h"

#include "engine/PathNames.h"
#include "engine/ProcessRunner.h"
#include "engine/lossless/FileBytes.h"
#include "engine/lossless/MpegFrames.h"
#include "engine/lossless/StreamLength.h"
#include "shared/FileChecks.h"

#include <QFileInfo>

#include <chrono>
#include <cmath>

namespace brackenhue {

QStringList BitrateEntries()
{
    QStringList entries{QString::fromLatin1(kSameBitrateEntry)};
    for (const int rate : kFixedRates)
        entries << QStringLiteral("%1 kbps").arg(rate);
    return entries;
}

QString LeadingNumberText(const QString& text)
{
    QString whole;
    QString fraction;
    bool inFraction = false;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\t')
            continue;
        // Only ASCII digits count; any other digit ends the number, as does a second point.
        if (c.isDigit() && c.unicode() < 128) {
            (inFraction ? fraction : whole) += c;
        } else if (c == u'.' && !inFraction) {
            inFraction = true;
        } else {
            break;
        }
    }
    // "0128.50" gives whole "128" and fraction "5", so "128.5". Skipped blanks make "1 2 8" read
    // as "128".
    while (whole.size() > 1 && whole.startsWith(u'0'))
        whole.remove(0, 1);
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    return fraction.isEmpty() ? whole : whole + u'.' + fraction;
}

BitrateChoice ChooseBitrate(const QString& entryText, const QString& inputPath)
{
    // "kbps" is matched case-sensitively but removed case-insensitively. "320 kbps" becomes "320",
    // and LeadingNumberText keeps "320".
    if (entryText.contains(QStringLiteral("kbps"), Qt::CaseSensitive)) {
        QString number = entryText;
        number.remove(QStringLiteral("kbps"), Qt::CaseInsensitive);
        return {false, LeadingNumberText(number.trimmed())};
    }
    // Only a visible, existing file is worth asking FFmpeg about.
    if (!inputPath.isEmpty() && IsExistingFile(inputPath) &&
        !FileNameOf(inputPath).startsWith(u'.'))
        return {true, QString()};
    return {false, QString::fromLatin1(kFallbackBitrate)};
}

AudioBitrateReading ParseAudioBitrate(const QString& ffmpegReport)
{
    AudioBitrateReading reading;
    const QStringList lines = ffmpegReport.split(u'\n');
    for (QString line : lines) {
        // Dropping a trailing carriage return lets output with CRLF line ends read the same.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.contains(QStringLiteral("Audio:"), Qt::CaseSensitive))
            continue;
        // Empty parts are kept, so repeated blanks still count as separators. In "... fltp, 128
        // kb/s" the second-to-last piece is "128".
        const QStringList pieces = line.split(u' ', Qt::KeepEmptyParts);
        // Fewer than two pieces means the line has no blank at all.
        if (pieces.size() < 2) {
            reading.failedLines << line;
            reading.result = line.trimmed();
            continue;
        }
        reading.result = pieces.at(pieces.size() - 2).trimmed();
    }
    return reading;
}

bool IsUsableBitrate(const QString& text)
{
    // At most six ASCII digits, which keeps toInt within range. "0" and "000" fail the positive
    // test, and "128.5" fails the digit test.
    if (text.isEmpty() || text.size() > 6)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return text.toInt() > 0;
}

std::optional<int> BitrateFromFrames(const QString& path)
{
    const lossless::FileBytes file(path);
    if (!file.opened())
        return std::nullopt;
    const auto length = lossless::MeasureStreamLength(file.size(), file.reader());
    if (!length || length->seconds() <= 0)
        return std::nullopt;
    const lossless::AudioRegion region = lossless::FindAudioRegion(file.size(), file.reader());
    // Rate is audio bytes times 8 over seconds over 1000: 960000 bytes over 60 s gives 128.
    const double kbps = double(region.end - region.begin) * 8.0 / length->seconds() / 1000.0;
    // Any read failure during the measuring makes the result nothing, even when a rate was
    // computed.
    if (kbps < 1 || file.failed())
        return std::nullopt;
    return int(std::lround(kbps));
}

void ProbeBitrate(const QString& ffmpegPath, const QString& inputPath, QObject* context,
                  std::function<void(const BitrateProbe&)> done)
{
    // Resolved against the current folder before FFmpeg is given it.
    const QString absolute = QFileInfo(inputPath).absoluteFilePath();
    const ToolCommand command{ffmpegPath,
                              {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                               QStringLiteral("-i"), absolute}};
    // FFmpeg ends with an error here by design (it is given no output file); its description of
    // the input is on its error output whatever its exit code.
    ToolRun::Start(
        command, context, std::chrono::milliseconds(kProbeTimeLimitMs),
        [done = std::move(done)](const ToolResult& run) {
            BitrateProbe probe;
            // Only one problem is set. A start failure comes before a timeout, and a timed-out
            // run's output is not read.
            if (!run.started) {
                probe.problem =
                    QStringLiteral("FFmpeg could not be started: %1").arg(run.startErrorText);
            } else if (run.timedOut) {
                probe.problem = QStringLiteral("FFmpeg did not finish describing it "
                                               "within %1 seconds.")
                                    .arg(kProbeTimeLimitMs / 1000);
            } else {
                const AudioBitrateReading reading =
                    ParseAudioBitrate(QString::fromUtf8(run.standardError));
                probe.rate = reading.result;
                probe.garbledLines = reading.failedLines;
            }
            done(probe);
        });
}

} // namespace brackenhue
