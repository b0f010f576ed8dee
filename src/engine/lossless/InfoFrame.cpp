#include "engine/lossless/InfoFrame.h"

#include "engine/lossless/Crc16.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace brackenhue::lossless {
namespace {

constexpr qsizetype kLameTagSize = 36;
constexpr qsizetype kMusicLengthAt = 28; // inside the LAME extension
constexpr qsizetype kMusicCrcAt = 32;
constexpr qsizetype kTagCrcAt = 34;
constexpr qsizetype kVbriAt = 4 + 32;

quint32 BigEndian32(const uchar* at)
{
    return (quint32(at[0]) << 24) | (quint32(at[1]) << 16) | (quint32(at[2]) << 8) | quint32(at[3]);
}

quint16 BigEndian16(const uchar* at)
{
    return quint16((at[0] << 8) | at[1]);
}

void StoreBigEndian16(uchar* at, quint16 value)
{
    at[0] = uchar(value >> 8);
    at[1] = uchar(value & 0xFF);
}

// Where "Xing" or "Info" stands in the frame, or -1. It follows the side information; writers
// disagree on whether a CRC before it moves it, so both places count.
qsizetype XingOffset(const uchar* data, const Frame& frame)
{
    const qsizetype sideInfoEnd = 4 + frame.header.sideInfoSize();
    for (const qsizetype at : {sideInfoEnd, sideInfoEnd + 2}) {
        if (at + 8 > frame.present)
            continue;
        const uchar* tag = data + frame.offset + at;
        if (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0)
            return at;
    }
    return -1;
}

// Where the LAME extension starts in the frame, or -1 when there is no room for one.
qsizetype LameOffset(const uchar* data, const Frame& frame)
{
    const qsizetype xing = XingOffset(data, frame);
    if (xing < 0)
        return -1;
    const quint32 flags = BigEndian32(data + frame.offset + xing + 4);
    // Frame count, byte count, seek table and quality, each present when its flag is set.
    qsizetype lame = xing + 8;
    lame += (flags & 1) ? 4 : 0;
    lame += (flags & 2) ? 4 : 0;
    lame += (flags & 4) ? 100 : 0;
    lame += (flags & 8) ? 4 : 0;
    return lame + kLameTagSize <= frame.present ? lame : -1;
}

void StoreBigEndian32(uchar* at, quint32 value)
{
    StoreBigEndian16(at, quint16(value >> 16));
    StoreBigEndian16(at + 2, quint16(value & 0xFFFF));
}

// Bit rates of Layer III in kbit/s by index: MPEG-1, then MPEG-2 and 2.5.
constexpr int kLayer3Bitrates[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};

constexpr qsizetype kXingSize = 4 + 4 + 4 + 4 + 100 + 4; // id, flags, frames, bytes, TOC, quality

} // namespace

bool IsInfoFrame(const uchar* data, const Frame& frame)
{
    if (frame.header.layer != 3)
        return false;
    if (XingOffset(data, frame) >= 0)
        return true;
    return kVbriAt + 4 <= frame.present &&
           std::memcmp(data + frame.offset + kVbriAt, "VBRI", 4) == 0;
}

std::optional<LameTag> FindLameTag(const uchar* data, qsizetype size, const Frame& frame)
{
    const qsizetype lame = LameOffset(data, frame);
    if (lame < 0)
        return std::nullopt;

    LameTag tag;
    tag.frameStart = frame.offset;
    tag.tagCrcAt = frame.offset + lame + kTagCrcAt;
    tag.musicCrcAt = frame.offset + lame + kMusicCrcAt;
    tag.tagCrcRight = ArcCrc16(data + tag.frameStart, tag.tagCrcAt - tag.frameStart) ==
                      BigEndian16(data + tag.tagCrcAt);
    // The music length counts from the Info frame's first byte to the last audio frame's end.
    const qint64 musicLength = BigEndian32(data + frame.offset + lame + kMusicLengthAt);
    tag.musicBegin = frame.offset + frame.length;
    tag.musicEnd = frame.offset + qsizetype(musicLength);
    tag.musicCrcRight = musicLength >= frame.length && musicLength <= size - frame.offset &&
                        ArcCrc16(data + tag.musicBegin, tag.musicEnd - tag.musicBegin) ==
                            BigEndian16(data + tag.musicCrcAt);
    return tag;
}

std::optional<Gapless> ReadGapless(const uchar* data, const Frame& frame)
{
    const qsizetype lame = LameOffset(data, frame);
    if (lame < 0)
        return std::nullopt;
    const uchar* tag = data + frame.offset + lame;
    if (std::memcmp(tag, "LAME", 4) != 0 && std::memcmp(tag, "Lavf", 4) != 0 &&
        std::memcmp(tag, "Lavc", 4) != 0)
        return std::nullopt;
    const uchar* field = tag + 21;
    return Gapless{(field[0] << 4) | (field[1] >> 4), ((field[1] & 0x0F) << 8) | field[2]};
}

std::optional<InfoFrameInsertion> MakeInfoFrame(qsizetype size, const ByteReader& bytes,
                                                int leadingSamples, int trailingSamples)
{
    const AudioRegion region = FindAudioRegion(size, bytes);
    FrameWalk walk(region, bytes);
    const std::optional<Frame> firstFrame = walk.next();
    if (!firstFrame || firstFrame->header.layer != 3 || firstFrame->header.bitrateIndex == 0)
        return std::nullopt;
    {
        Frame local = *firstFrame;
        local.offset = 0;
        if (IsInfoFrame(bytes(firstFrame->offset, firstFrame->present), local))
            return std::nullopt;
    }
    const Gapless gapless{leadingSamples - kDecoderDelay, trailingSamples + kDecoderDelay};
    const FrameHeader& first = firstFrame->header;
    const qint64 samplesPerFrame = first.lsf() ? 576 : 1152;
    // The stream the tag describes: the frames that follow the first one's kind.
    qint64 count = 1;
    bool varying = false;
    qsizetype audioEnd = firstFrame->offset + firstFrame->present;
    while (const std::optional<Frame> frame = walk.next()) {
        if (frame->streamStart)
            break;
        varying = varying || frame->header.bitrateIndex != first.bitrateIndex;
        audioEnd = frame->offset + frame->present;
        ++count;
    }
    if (gapless.delay < 0 || gapless.delay > 4095 || gapless.padding > 4095 ||
        qint64(gapless.delay) + gapless.padding > count * samplesPerFrame)
        return std::nullopt;

    // A CBR stream's own frame size where the tags fit, else the smallest frame that holds them.
    const qsizetype needed = 4 + first.sideInfoSize() + kXingSize + kLameTagSize;
    FrameHeader header = first;
    header.crc = false;
    header.padding = false;
    header.modeExtension = 0;
    if (varying || header.length() < needed) {
        header.bitrateIndex = 1;
        while (header.bitrateIndex < 14 && header.length() < needed)
            ++header.bitrateIndex;
    }
    const qsizetype length = header.length();
    if (length < needed)
        return std::nullopt;

    InfoFrameInsertion insertion;
    insertion.at = firstFrame->offset;
    insertion.frame = QByteArray(length, '\0');
    auto* out = reinterpret_cast<uchar*>(insertion.frame.data());
    const uchar* firstHeader = bytes(firstFrame->offset, 4);
    out[0] = 0xFF;
    out[1] = uchar(firstHeader[1] | 0x01);                                // no CRC
    out[2] = uchar((header.bitrateIndex << 4) | (firstHeader[2] & 0x0C)); // rate, no padding
    out[3] = uchar(firstHeader[3] & 0xCF); // mode, no mode extension, the same flags

    const qsizetype audioBegin = firstFrame->offset;
    const qint64 streamBytes = length + (audioEnd - audioBegin);
    const qsizetype xing = 4 + first.sideInfoSize();
    uchar* tag = out + xing;
    std::memcpy(tag, varying ? "Xing" : "Info", 4);
    StoreBigEndian32(tag + 4, 0x0F);
    StoreBigEndian32(tag + 8, quint32(count));
    StoreBigEndian32(tag + 12, quint32(streamBytes));
    // The seek table: where each percent of the playing time starts, in 256ths of the stream;
    // the frames are walked again for the hundred places.
    FrameWalk again(region, bytes);
    std::optional<Frame> frame = again.next();
    qint64 index = 0;
    for (int percent = 0; percent < 100; ++percent) {
        const qint64 wanted = std::min(count - 1, percent * count / 100);
        for (; index < wanted && frame; ++index)
            frame = again.next();
        if (!frame)
            return std::nullopt; // the file read differently the second time
        const qint64 at = length + frame->offset - audioBegin;
        tag[16 + percent] = uchar(std::min<qint64>(255, 256 * at / streamBytes));
    }
    StoreBigEndian32(tag + 116, 0); // quality: not known

    uchar* lame = tag + kXingSize;
    std::memcpy(lame, "LAME3.100", 9);
    lame[9] = varying ? 4 : 1; // tag revision 0; VBR method: vbr-mtrh or CBR
    const int kbps = kLayer3Bitrates[first.lsf() ? 1 : 0][first.bitrateIndex];
    lame[20] = uchar(std::min(255, kbps)); // the bit rate (CBR) or minimal bit rate (VBR)
    lame[21] = uchar(gapless.delay >> 4);
    lame[22] = uchar(((gapless.delay & 0x0F) << 4) | (gapless.padding >> 8));
    lame[23] = uchar(gapless.padding & 0xFF);
    // Source sample rate: 0 up to 32 kHz, 1 for 44.1, 2 for 48, 3 above.
    const int source = first.sampleRate <= 32000 ? 0 : first.sampleRate == 44100 ? 1 : 2;
    lame[24] = uchar(source << 6);
    StoreBigEndian32(lame + kMusicLengthAt, quint32(streamBytes));
    quint16 music = 0;
    for (qsizetype at = audioBegin; at < audioEnd;) {
        const qsizetype piece = std::min<qsizetype>(audioEnd - at, 64 * 1024);
        music = ArcCrc16(music, bytes(at, piece), piece);
        at += piece;
    }
    StoreBigEndian16(lame + kMusicCrcAt, music);
    StoreBigEndian16(lame + kTagCrcAt, ArcCrc16(out, lame + kTagCrcAt - out));
    return insertion;
}

std::optional<QByteArray> InsertInfoFrame(const QByteArray& file, int leadingSamples,
                                          int trailingSamples)
{
    const std::optional<InfoFrameInsertion> insertion =
        MakeInfoFrame(file.size(), MemoryReader(reinterpret_cast<const uchar*>(file.constData())),
                      leadingSamples, trailingSamples);
    if (!insertion)
        return std::nullopt;
    QByteArray result = file;
    result.insert(insertion->at, insertion->frame);
    return result;
}

std::optional<QByteArray> InsertLameInfoFrame(const QByteArray& file, qint64 audioSamples)
{
    const auto* data = reinterpret_cast<const uchar*>(file.constData());
    const std::vector<Frame> frames = FindFrames(data, FindAudioRegion(file));
    if (frames.empty())
        return std::nullopt;
    const qint64 samplesPerFrame = frames.front().header.lsf() ? 576 : 1152;
    std::size_t count = 1;
    while (count < frames.size() && !frames[count].streamStart)
        ++count;
    constexpr int kLeading = kLameEncoderDelay + kDecoderDelay;
    const qint64 trailing = qint64(count) * samplesPerFrame - kLeading - audioSamples;
    if (audioSamples <= 0 || trailing < 0 || trailing > 4095)
        return std::nullopt;
    return InsertInfoFrame(file, kLeading, int(trailing));
}

} // namespace brackenhue::lossless
