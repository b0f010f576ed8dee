/*
 * Builds and inspects the raw bytes of MP3 test material: a synthesized WAV for LAME to encode, a
 * walk over Layer III frame headers, the per-frame CRC-16 and the two CRCs of a LAME tag, plus
 * single-bit access for editing frames in place. WalkFrames is the base for the rest.
 * ComputedFrameCrc, StoredFrameCrc and StoreFrameCrc take the Mp3Frame records it returns, and
 * CheckLameTag and SetLameMusic look for the tag inside its first frame. Only MakeTestWav and
 * EncodeWithLame touch files or run programs; everything else works on an in-memory QByteArray.
 */
#include "support/LosslessFixtures.h"

#include "support/Mp3Fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace testing_support {
namespace {

// Appends the lowest `size` bytes of value, least significant first; value 0x1234 with size 2
// appends 0x34 then 0x12.
void AppendLittleEndian(QByteArray& bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += char((value >> (8 * i)) & 0xFF);
}

// Reads `size` bytes from `at` as a big-endian number, the byte order of frame headers and LAME
// tag fields. The caller keeps at + size within the array.
quint32 BigEndian(const QByteArray& bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// Bit rates in kbit/s of Layer III: MPEG-1, then MPEG-2 and 2.5.
constexpr int kBitrates[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
// Indexed first by the header's two version bits, then by its sample-rate index. Row 1 is all zero
// because WalkFrames rejects that version before it reaches the table.
constexpr int kSampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// Feeds bytes into a CRC-16 most significant bit first, continuing from `crc`. Two calls therefore
// chain into one CRC over two separate ranges, as ComputedFrameCrc does.
quint16 MpegCrc(quint16 crc, const QByteArray& bytes, qsizetype at, qsizetype length)
{
    for (qsizetype i = at; i < at + length; ++i) {
        crc = quint16(crc ^ (quint8(bytes.at(i)) << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = quint16((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// A CRC-16 processed least significant bit first and always starting from 0. Both checks of the
// LAME tag use it.
quint16 ArcCrc(const QByteArray& bytes, qsizetype at, qsizetype length)
{
    quint16 crc = 0;
    for (qsizetype i = at; i < at + length; ++i) {
        crc = quint16(crc ^ quint8(bytes.at(i)));
        for (int bit = 0; bit < 8; ++bit)
            crc = quint16((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

} // namespace

QString MakeTestWav(const QString& path, double seconds)
{
    constexpr int kRate = 44100;
    // One second gives 44100 stereo frames, which is 176400 bytes of PCM.
    const auto frames = qint64(seconds * kRate);
    // A fixed seed makes the linear congruential noise, and so the whole file, the same on every
    // run.
    quint32 random = 12345;
    const auto noise = [&random] {
        random = random * 1664525u + 1013904223u;
        // Keeps the top 24 bits of the state and maps them from [0, 1) to [-1, 1).
        return double(random >> 8) / double(1 << 24) * 2.0 - 1.0;
    };
    QByteArray pcm;
    pcm.reserve(frames * 4);
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double tau = 2 * std::numbers::pi * t;
        const double shared = 0.3 * std::sin(tau * 220) + 0.2 * std::sin(tau * 331);
        double left = shared + 0.15 * std::sin(tau * 440) + 0.03 * noise();
        double right = 0.8 * shared + 0.15 * std::sin(tau * 1000) + 0.03 * noise();
        // A 12 ms burst every 0.2 s, alternating between both channels and one.
        const double phase = std::fmod(t, 0.2);
        if (phase < 0.012) {
            const double burst = 0.9 * noise();
            left += burst;
            // In even 0.2 s periods the right channel gets the same burst as the left. In odd
            // periods it gets different, weaker noise, so a burst is shared in some periods and
            // one-sided in others.
            right += int(t / 0.2) % 2 == 0 ? burst : 0.5 * noise();
        }
        // Between 60% and 75% of the length both channels drop to 0.2% of their level, which gives
        // the nearly silent stretch.
        if (t > 0.6 * seconds && t < 0.75 * seconds) {
            left *= 0.002;
            right *= 0.002;
        }
        // Clamping before scaling keeps the rounded value within 16 bits. The mask keeps a
        // negative sample's two's-complement low bits so it is written as exactly two bytes.
        for (double sample : {left, right})
            AppendLittleEndian(
                pcm,
                quint32(qint16(std::lround(std::clamp(sample, -1.0, 1.0) * 32767.0))) & 0xFFFFu, 2);
    }
    QByteArray wav("RIFF");
    // The RIFF size counts everything after this field. The 4-byte WAVE id, the 24-byte fmt chunk
    // and the 8-byte data chunk header make up the 36, and the samples follow.
    AppendLittleEndian(wav, quint32(36 + pcm.size()), 4);
    wav += "WAVEfmt ";
    AppendLittleEndian(wav, 16, 4);
    AppendLittleEndian(wav, 1, 2); // PCM
    AppendLittleEndian(wav, 2, 2);
    AppendLittleEndian(wav, kRate, 4);
    AppendLittleEndian(wav, kRate * 4, 4);
    AppendLittleEndian(wav, 4, 2);
    AppendLittleEndian(wav, 16, 2);
    wav += "data";
    AppendLittleEndian(wav, quint32(pcm.size()), 4);
    WriteAll(path, wav + pcm);
    return path;
}

QString EncodeWithLame(const QString& wav, const QString& mp3, const QStringList& options)
{
    const ProcessOutput encoded =
        RunProgram(Which(QStringLiteral("lame")),
                   QStringList{QStringLiteral("--quiet")} << options << wav << mp3);
    // The test is marked failed but keeps running, and the output path is returned either way.
    EXPECT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
    return mp3;
}

double MaxExchangeDifference(const Pcm& a, const Pcm& b, qint64 frames)
{
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(b.channels, 2);
    if (frames < 0)
        frames = std::min(a.frames(), b.frames());
    double largest = 0;
    for (qint64 i = 0; i < frames; ++i) {
        const auto at = std::size_t(2 * i);
        // In interleaved stereo, index 2i is frame i's left sample and 2i+1 its right. Each is
        // compared with the other file's opposite channel.
        largest = std::max({largest, double(std::fabs(a.samples[at] - b.samples[at + 1])),
                            double(std::fabs(a.samples[at + 1] - b.samples[at]))});
    }
    return largest;
}

std::vector<Mp3Frame> WalkFrames(const QByteArray& file)
{
    std::vector<Mp3Frame> frames;
    // Starts past any leading ID3v2 tag. The walk stops at the first four bytes that are not a
    // usable Layer III header, so a trailing tag or the file's end ends it.
    qsizetype at = LeadingId3v2Size(file);
    while (at + 4 <= file.size()) {
        const quint32 header = BigEndian(file, at, 4);
        const quint32 version = (header >> 19) & 3;
        const int bitrateIndex = int((header >> 12) & 15);
        const int rateIndex = int((header >> 10) & 3);
        // Rejects a missing sync, the reserved version, any layer other than III, free format (bit
        // rate index 0), bit rate index 15 and the reserved sample rate.
        if ((header & 0xFFE00000u) != 0xFFE00000u || version == 1 || ((header >> 17) & 3) != 1 ||
            bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            break;
        Mp3Frame frame;
        frame.offset = at;
        frame.lsf = version != 3;
        frame.crc = ((header >> 16) & 1) == 0;
        frame.mode = int((header >> 6) & 3);
        frame.modeExtension = int((header >> 4) & 3);
        const int bitrate = kBitrates[frame.lsf ? 1 : 0][bitrateIndex] * 1000;
        // The length follows from bit rate and sample rate, plus the padding bit. For MPEG-1 at
        // 128 kbit/s and 44100 Hz, 144 * 128000 / 44100 truncates to 417, or 418 when padded.
        frame.length = (frame.lsf ? 72 : 144) * bitrate / kSampleRates[version][rateIndex] +
                       int((header >> 9) & 1);
        frames.push_back(frame);
        at += frame.length;
    }
    return frames;
}

quint16 ComputedFrameCrc(const QByteArray& file, const Mp3Frame& frame)
{
    // The CRC starts from 0xFFFF and covers header bytes 2 and 3. It skips the stored CRC at bytes
    // 4 and 5, then continues over the side information from byte 6.
    return MpegCrc(MpegCrc(0xFFFF, file, frame.offset + 2, 2), file, frame.offset + 6,
                   frame.sideInfoSize());
}

quint16 StoredFrameCrc(const QByteArray& file, const Mp3Frame& frame)
{
    return quint16(BigEndian(file, frame.offset + 4, 2));
}

void StoreFrameCrc(QByteArray& file, const Mp3Frame& frame, quint16 crc)
{
    file[frame.offset + 4] = char(crc >> 8);
    file[frame.offset + 5] = char(crc & 0xFF);
}

LameTagCheck CheckLameTag(const QByteArray& file)
{
    LameTagCheck check;
    const std::vector<Mp3Frame> frames = WalkFrames(file);
    if (frames.empty())
        return check;
    const Mp3Frame& first = frames.front();
    // Each marker is searched from the first frame to the end of the file. The bound check below
    // is what keeps the LAME fields inside the first frame.
    const qsizetype lame = file.indexOf("LAME", first.offset);
    const qsizetype info = file.indexOf("Info", first.offset);
    const qsizetype xing = file.indexOf("Xing", first.offset);
    // Taking the larger position makes tag negative only when neither Info nor Xing occurs.
    const qsizetype tag = std::max(info, xing);
    if (tag < 0 || lame < 0 || lame + 36 > first.offset + first.length)
        return check;
    check.found = true;
    // The music length counts from the first frame's start, so the music CRC covers the bytes
    // after that frame up to that length.
    const qsizetype musicLength = BigEndian(file, lame + 28, 4);
    check.musicCrcAt = lame + 32;
    check.musicCrcRight = ArcCrc(file, first.offset + first.length, musicLength - first.length) ==
                          BigEndian(file, lame + 32, 2);
    check.tagCrcRight =
        ArcCrc(file, first.offset, lame + 34 - first.offset) == BigEndian(file, lame + 34, 2);
    return check;
}

void SetLameMusic(QByteArray& file, qsizetype musicLength)
{
    // Needs at least one frame and a LAME marker, since front() on an empty walk is not allowed.
    const Mp3Frame first = WalkFrames(file).front();
    const qsizetype lame = file.indexOf("LAME", first.offset);
    const auto store = [&](qsizetype at, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + i] = char((value >> (8 * (bytes - 1 - i))) & 0xFF);
    };
    // The music length and music CRC must be written first, because the tag CRC written last
    // covers both of them.
    store(lame + 28, quint32(musicLength), 4);
    store(lame + 32, ArcCrc(file, first.offset + first.length, musicLength - first.length), 2);
    store(lame + 34, ArcCrc(file, first.offset, lame + 34 - first.offset), 2);
}

qsizetype LeadingId3v2Size(const QByteArray& file)
{
    if (!file.startsWith("ID3") || file.size() < 10)
        return 0;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (quint8(file.at(i)) & 0x7F);
    // Four 7-bit bytes make the body size. Ten header bytes are added, and ten more when the
    // footer flag is set: bytes 00 00 01 7F give 255 + 10 = 265.
    return 10 + size + ((quint8(file.at(5)) & 0x10) ? 10 : 0);
}

int BitAt(const QByteArray& bytes, qsizetype byteOffset, int bit)
{
    // Bit 10 counted from byteOffset lies in byte byteOffset + 1, shifted right by 5.
    return (quint8(bytes.at(byteOffset + bit / 8)) >> (7 - bit % 8)) & 1;
}

void SetBitAt(QByteArray& bytes, qsizetype byteOffset, int bit, int value)
{
    const qsizetype at = byteOffset + bit / 8;
    const auto mask = quint8(0x80u >> (bit % 8));
    bytes[at] = char(value ? (quint8(bytes.at(at)) | mask) : (quint8(bytes.at(at)) & ~mask));
}

} // namespace testing_support
