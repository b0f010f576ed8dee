#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace testing_support {

struct ProcessOutput {
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program to its end (tests may block; the program never does).
ProcessOutput
RunProgram(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
           int timeoutMs = 120000);

// The absolute path of a program on PATH; fails the calling test when it is missing.
QString Which(const QString& name);

// A stereo MP3 made by the real SoX: a 440 Hz tone on the left at leftLevel and a 1 kHz tone on
// the right at rightLevel (0 to 1), so a swap is easy to see after decoding. soxOutputOptions
// go before the output name ("-C", "64" for CBR at 64 kbit/s, "-C", "-4.2" for VBR).
QString MakeStereoMp3(const QString& path, double seconds, double leftLevel, double rightLevel,
                      const QStringList& soxOutputOptions = {QStringLiteral("-C"),
                                                             QStringLiteral("128")});

// A stand-in for SoX at path: it answers "--i" and "-h" as the real one does, converts as the
// real one does, then notes its process id in pidsFile and hangs for a minute. Stopping a run
// while it hangs stops it mid-conversion, with its output written but not yet checked.
QString MakeHangingSox(const QString& path, const QString& pidsFile);

// A mono MP3, which has no channels to exchange.
QString MakeMonoMp3(const QString& path, double seconds);

// The one way the tests decode MP3: with FFmpeg's floating-point decoder (mp3float) or with
// mpg123 (for what FFmpeg cannot decode: free format, junk between frames).
enum class Decoder {
    FfmpegFloat,
    Mpg123,
};

// Decoded audio: interleaved 32-bit float samples.
struct Pcm {
    std::vector<float> samples;
    int channels = 0;
    qint64 frames() const { return channels > 0 ? qint64(samples.size()) / channels : 0; }
};

struct DecodeOptions {
    bool stereo = false;  // mono comes out doubled into two channels
    bool mayFail = false; // a decoder that fails gives empty audio instead of failing the test
};

// Decodes the whole file. Without options.stereo, FFmpeg's audio has the file's own channels and
// mpg123's is taken to be stereo.
Pcm Decode(const QString& path, Decoder decoder = Decoder::FfmpegFloat, DecodeOptions options = {});

// RMS level of each channel after decoding with FFmpeg's floating-point MP3 decoder.
struct ChannelLevels {
    double left = 0;
    double right = 0;
    qint64 frames = 0;
    int channels = 0;
};
ChannelLevels DecodeLevels(const QString& path);

// FFmpeg's description of a file (its error output for "-i").
QString FfmpegDescription(const QString& path);

// Runs the event loop until the predicate holds or the time is up; answers the predicate.
bool WaitUntil(const std::function<bool()>& predicate, int timeoutMs = 60000);

// Sets an environment variable for as long as it lives, then puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    bool wasSet_;
    QByteArray previous_;
};

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);

} // namespace testing_support
