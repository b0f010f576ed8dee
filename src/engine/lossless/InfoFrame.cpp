#include "engine/lossless/InfoFrame.h"

#include "engine/lossless/Crc16.h"

#include <cstring>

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
    const qsizetype xing = XingOffset(data, frame);
    if (xing < 0)
        return std::nullopt;
    const quint32 flags = BigEndian32(data + frame.offset + xing + 4);
    // Frame count, byte count, seek table and quality, each present when its flag is set.
    qsizetype lame = xing + 8;
    lame += (flags & 1) ? 4 : 0;
    lame += (flags & 2) ? 4 : 0;
    lame += (flags & 4) ? 100 : 0;
    lame += (flags & 8) ? 4 : 0;
    if (lame + kLameTagSize > frame.present)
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

void RefreshLameTag(uchar* data, const LameTag& tag)
{
    if (tag.musicCrcRight)
        StoreBigEndian16(data + tag.musicCrcAt,
                         ArcCrc16(data + tag.musicBegin, tag.musicEnd - tag.musicBegin));
    if (tag.tagCrcRight)
        StoreBigEndian16(data + tag.tagCrcAt,
                         ArcCrc16(data + tag.frameStart, tag.tagCrcAt - tag.frameStart));
}

} // namespace brackenhue::lossless
