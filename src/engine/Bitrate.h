#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace brackenhue {

// The fixed rates a result can be encoded at, in kbit/s, highest first. Every front end offers
// exactly these.
inline constexpr std::array<int, 18> kFixedRates{320, 256, 224, 192, 160, 144, 128, 112, 96,
                                                 80,  64,  56,  48,  40,  32,  24,  16,  8};
inline constexpr int kDefaultFixedRate = 128;

// The bit-rate box's entries: "Same bit rate as input file", then kFixedRates as "N kbps".
QStringList BitrateEntries();
inline constexpr int kSameBitrateIndex = 0;
inline constexpr char kSameBitrateEntry[] = "Same bit rate as input file";
inline constexpr char kDefaultBitrateEntry[] = "128 kbps";
inline constexpr char kFallbackBitrate[] = "128";

// What an entry of the bit-rate box asks for: a fixed rate, or the input's own rate, which
// only a probe of the file can tell.
struct BitrateChoice {
    bool probe = false;
    QString text; // the rate for SoX when not probing
};

// An entry with "kbps" gives its number ("320 kbps" gives "320"); any other text asks for a
// probe of an existing, visible input file, and falls back to "128" otherwise.
BitrateChoice ChooseBitrate(const QString& entryText, const QString& inputPath);

// The leading decimal number of a text in its shortest form ("0128" gives "128", "" gives "0").
// Blanks between digits are skipped, as the number reading of the original tool did.
QString LeadingNumberText(const QString& text);

// Reading FFmpeg's description of a file: every line with "Audio:" replaces the result with the
// second-to-last blank-separated piece of the line (the rate before "kb/s"), so the last audio
// stream wins. A line without any blank has no such piece: it is a failure, and the result
// becomes the whole trimmed line.
struct AudioBitrateReading {
    QString result;
    QStringList failedLines;
};
AudioBitrateReading ParseAudioBitrate(const QString& ffmpegReport);

// Whether a bit-rate text can go after SoX's -C: a whole number of kbit/s. Anything else would
// make SoX pick a quality setting or fail.
bool IsUsableBitrate(const QString& text);

// What FFmpeg said of one file's audio.
struct BitrateProbe {
    QString rate;             // the rate text, as ParseAudioBitrate() read it; empty: none found
    QStringList garbledLines; // audio lines without a rate (ParseAudioBitrate's failedLines)
    QString problem;          // why FFmpeg could not describe the file at all; empty when it did
};

// The average bit rate in kbit/s of the MPEG audio of the file at `path`, from its frames and
// their playing time: for streams FFmpeg cannot describe (free format). Read through a window
// of its bytes. Nothing when it holds no MPEG audio or cannot be read whole.
std::optional<int> BitrateFromFrames(const QString& path);

// How long FFmpeg may take to describe a file before it is taken to hang.
inline constexpr int kProbeTimeLimitMs = 60'000;

// Asks FFmpeg to describe the input and hands what it said of the audio to done, on the
// context's thread. Never blocks; deleting the context stops FFmpeg and drops done.
void ProbeBitrate(const QString& ffmpegPath, const QString& inputPath, QObject* context,
                  std::function<void(const BitrateProbe&)> done);

} // namespace brackenhue
