#include "engine/lossless/VolumeAdjustments.h"

#include "engine/lossless/MpegFrames.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace brackenhue::lossless {
namespace {

constexpr qsizetype kHeaderSize = 10;

quint32 BigEndian32(const uchar* at)
{
    return (quint32(at[0]) << 24) | (quint32(at[1]) << 16) | (quint32(at[2]) << 8) | quint32(at[3]);
}

std::optional<quint32> Syncsafe32(const uchar* at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at[i] & 0x80)
            return std::nullopt;
        value = (value << 7) | at[i];
    }
    return value;
}

// RVA2: an identification text ending in a zero byte, then per channel: its type, a 16-bit
// adjustment, the number of bits of the peak and the peak itself. Types 2 to 5 are front right,
// front left, back right and back left.
void ExchangeRva2(uchar* body, qsizetype length)
{
    const auto* terminator = static_cast<uchar*>(std::memchr(body, 0, std::size_t(length)));
    if (terminator == nullptr)
        return;
    const qsizetype first = terminator - body + 1;
    // Check that the whole frame parses before changing anything.
    qsizetype at = first;
    while (at < length) {
        if (length - at < 4)
            return;
        const qsizetype peakBytes = (body[at + 3] + 7) / 8;
        if (length - at - 4 < peakBytes)
            return;
        at += 4 + peakBytes;
    }
    for (at = first; at < length; at += 4 + (body[at + 3] + 7) / 8) {
        uchar& type = body[at];
        if (type >= 2 && type <= 5)
            type = uchar(type ^ 1); // 2 <-> 3, 4 <-> 5
    }
}

// RVAD: increment flags (bit 0 right, 1 left, 2 right back, 3 left back), the width in bits of
// every value, then right and left adjustment, right and left peak, and optionally the same
// four for the back channels.
void ExchangeRvad(uchar* body, qsizetype length)
{
    if (length < 2 || body[1] == 0)
        return;
    const qsizetype width = (body[1] + 7) / 8;
    if (length < 2 + 4 * width)
        return;
    const int groups = length >= 2 + 8 * width ? 2 : 1;
    for (int group = 0; group < groups; ++group) {
        const int right = 2 * group;
        const int rightBit = (body[0] >> right) & 1;
        const int leftBit = (body[0] >> (right + 1)) & 1;
        body[0] = uchar((body[0] & ~(3 << right)) | (rightBit << (right + 1)) | (leftBit << right));
    }
    for (int pair = 0; pair < 2 * groups; ++pair) {
        uchar* right = body + 2 + 2 * pair * width;
        std::swap_ranges(right, right + width, right + width);
    }
}

// The frames of the ID3v2 tag at `tag` (size bytes long, header included).
void ExchangeInTag(uchar* tag, qsizetype size)
{
    const int major = tag[3];
    const uchar flags = tag[5];
    if ((major != 3 && major != 4) || (flags & 0x80))
        return; // other versions have neither frame; a tag-wide unsynchronisation is left alone
    qsizetype at = kHeaderSize;
    const qsizetype end = std::min(size, kHeaderSize + qsizetype(*Syncsafe32(tag + 6)));
    if (flags & 0x40) { // extended header
        if (end - at < 4)
            return;
        if (major == 3) {
            at += 4 + qsizetype(BigEndian32(tag + at));
        } else {
            const std::optional<quint32> extended = Syncsafe32(tag + at);
            if (!extended)
                return;
            at += qsizetype(*extended);
        }
    }
    while (end - at >= kHeaderSize && tag[at] != 0) {
        uchar* header = tag + at;
        const std::optional<quint32> syncsafe = Syncsafe32(header + 4);
        if (major == 4 && !syncsafe)
            return;
        const qsizetype length = qsizetype(major == 4 ? *syncsafe : BigEndian32(header + 4));
        if (length > end - at - kHeaderSize)
            return;
        const uchar format = header[9];
        uchar* body = header + kHeaderSize;
        qsizetype bodyLength = length;
        bool readable = true;
        if (major == 3) {
            readable = (format & 0xC0) == 0; // neither compressed nor encrypted
            const qsizetype group = (format & 0x20) ? 1 : 0;
            body += group;
            bodyLength -= group;
        } else {
            readable = (format & 0x0E) == 0; // not compressed, encrypted or unsynchronised
            const qsizetype extra = ((format & 0x40) ? 1 : 0) + ((format & 0x01) ? 4 : 0);
            body += extra;
            bodyLength -= extra;
        }
        if (readable && bodyLength > 0) {
            if (std::memcmp(header, "RVA2", 4) == 0)
                ExchangeRva2(body, bodyLength);
            else if (major == 3 && std::memcmp(header, "RVAD", 4) == 0)
                ExchangeRvad(body, bodyLength);
        }
        at += kHeaderSize + length;
    }
}

} // namespace

void ExchangeVolumeAdjustments(uchar* data, qsizetype tagsEnd)
{
    qsizetype at = 0;
    while (const qsizetype size = Id3v2TagSize(data + at, tagsEnd - at)) {
        ExchangeInTag(data + at, size);
        at += size;
    }
}

} // namespace brackenhue::lossless
