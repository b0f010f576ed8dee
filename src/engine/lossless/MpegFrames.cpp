/*
 * Finds where the audio lies in an MP3 file and walks its frames one by one. FindAudioRegion()
 * drops leading ID3v2 tags and peels trailing tags off the end. FrameWalk then steps through that
 * region. It accepts a header only when following headers confirm it, and it remembers the current
 * stream's first header and its free-format length. While inside a run it moves straight from
 * frame to frame; otherwise it scans byte by byte and skips ID3v2 tags whole. All bytes come
 * through a ByteReader, which takes an offset and a count and gives a pointer, so reading from
 * memory and reading in windows are handled alike.
 */
#include "engine/lossless/MpegFrames.h"

#include <cstring>

namespace brackenhue::lossless {
namespace {

// Bit rates in kbit/s by index: [MPEG-1 or LSF][layer - 1][index].
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

constexpr int kSampleRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

// A free-format stream's frame length is found from the distance between headers; no real
// stream's frames come near this.
constexpr qsizetype kMaxFreeFormatLength = 8192;
// How many candidate next headers a free-format frame is tried against.
constexpr int kFreeFormatCandidates = 8;

constexpr qsizetype kId3HeaderSize = 10;
constexpr qsizetype kId3v1Size = 128;
constexpr qsizetype kApeFooterSize = 32;
constexpr qsizetype kLyrics3v1MaxSize = 5100;

bool BytesAre(const uchar* at, const char* text)
{
    // Compares strlen(text) bytes, so the caller must make sure that many bytes can be read at
    // `at`.
    return std::memcmp(at, text, std::strlen(text)) == 0;
}

quint32 LittleEndian32(const uchar* at)
{
    return quint32(at[0]) | (quint32(at[1]) << 8) | (quint32(at[2]) << 16) | (quint32(at[3]) << 24);
}

// The trailing tags' total size, peeled off from the end one block at a time: ID3v1 is last,
// APEv2, Lyrics3 and appended ID3v2 tags stand before it in any order.
qsizetype TrailingTagsStart(const ByteReader& data, qsizetype begin, qsizetype end)
{
    const auto bytesAre = [&data](qsizetype at, const char* text) {
        return BytesAre(data(at, qsizetype(std::strlen(text))), text);
    };
    // Each pass that removes a block restarts with continue, and the loop ends only after a pass
    // finds nothing, so tags stacked in any order are all peeled off.
    for (bool found = true; found;) {
        found = false;
        if (end - begin >= kId3v1Size && bytesAre(end - kId3v1Size, "TAG")) {
            end -= kId3v1Size;
            found = true;
            continue;
        }
        if (end - begin >= kApeFooterSize && bytesAre(end - kApeFooterSize, "APETAGEX")) {
            const uchar* footer = data(end - kApeFooterSize, kApeFooterSize);
            // The APE footer's size at offset 12 counts the items and the footer but not the
            // header. Bit 31 of the flags at offset 20 adds the 32-byte header. For example, size
            // 100 with a header removes 132 bytes.
            const qsizetype size = qsizetype(LittleEndian32(footer + 12)); // items and footer
            const bool hasHeader = (LittleEndian32(footer + 20) & 0x80000000u) != 0;
            const qsizetype block = size + (hasHeader ? kApeFooterSize : 0);
            // A size too small to cover the footer, or a block reaching before `begin`, is not
            // taken, and the checks below still run.
            if (size >= kApeFooterSize && block <= end - begin) {
                end -= block;
                found = true;
                continue;
            }
        }
        // Lyrics3v2 ends with six decimal digits and then "LYRICS200". The size counts from
        // "LYRICSBEGIN" up to the digits, so the block is size + 15. For example, "000100" removes
        // 115 bytes, but only if "LYRICSBEGIN" stands at end - 115.
        if (end - begin >= 15 + 11 && bytesAre(end - 9, "LYRICS200")) {
            qsizetype size = 0;
            bool digits = true;
            const uchar* field = data(end - 15, 6);
            for (qsizetype i = 0; i < 6; ++i) {
                digits = digits && field[i] >= '0' && field[i] <= '9';
                // The sum is built even from non-digits; the `digits` flag rejects such a field
                // afterwards.
                size = size * 10 + (field[i] - '0');
            }
            const qsizetype block = size + 15;
            if (digits && block <= end - begin && bytesAre(end - block, "LYRICSBEGIN")) {
                end -= block;
                found = true;
                continue;
            }
        }
        // Lyrics3v1 carries no size, so the scan goes backwards from just before "LYRICSEND" over
        // at most 5100 bytes. It takes the "LYRICSBEGIN" nearest the end.
        if (end - begin >= 9 + 11 && bytesAre(end - 9, "LYRICSEND")) {
            const qsizetype earliest = qMax(begin, end - 9 - kLyrics3v1MaxSize - 11);
            for (qsizetype at = end - 9 - 11; at >= earliest; --at) {
                if (bytesAre(at, "LYRICSBEGIN")) {
                    end = at;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
        }
        // An appended ID3v2 tag ends in a "3DI" footer with a syncsafe size. The block is size +
        // 20 (header and footer) and must begin with "ID3". No continue is needed because this is
        // the last check of the pass.
        if (end - begin >= 2 * kId3HeaderSize && bytesAre(end - kId3HeaderSize, "3DI")) {
            const uchar* footer = data(end - kId3HeaderSize, kId3HeaderSize);
            qsizetype size = 0;
            bool syncsafe = true;
            for (int i = 6; i < 10; ++i) {
                syncsafe = syncsafe && footer[i] < 0x80;
                size = (size << 7) | footer[i];
            }
            const qsizetype block = size + 2 * kId3HeaderSize;
            if (syncsafe && block <= end - begin && bytesAre(end - block, "ID3")) {
                end -= block;
                found = true;
            }
        }
    }
    return end;
}

// The length of the frame at `at` when the stream's free-format frame length is not known yet:
// the distance to a following header that starts a frame of the same length, or 0.
qsizetype DiscoverFreeFormatLength(const ByteReader& data, qsizetype at, const FrameHeader& header,
                                   qsizetype end)
{
    // The next header cannot lie inside this frame's header or side information, so the search
    // starts after them.
    const qsizetype first = at + header.sideInfoOffset() + header.sideInfoSize();
    const qsizetype last = qMin(end - 4, at + kMaxFreeFormatLength);
    int candidates = 0;
    // Only candidates that parse and belong to the same stream count toward the limit of eight;
    // other 0xFF bytes are passed over freely.
    for (qsizetype next = first; next <= last && candidates < kFreeFormatCandidates; ++next) {
        const uchar* candidate = data(next, 4);
        if (candidate[0] != 0xFF)
            continue;
        const std::optional<FrameHeader> following = ParseFrameHeader(candidate);
        if (!following || !following->sameStream(header))
            continue;
        ++candidates;
        // Padding is taken off this frame's distance, and the following frame's own padding is
        // added back. For example, a padded frame at 0 with the next header at 418 gives an
        // unpadded length of 417; if the next frame is unpadded, the check looks for a third
        // header at 835.
        const qsizetype unpadded = next - at - header.paddingSize();
        const qsizetype after = next + unpadded + following->paddingSize();
        if (unpadded <= 0)
            continue;
        if (after == end)
            return unpadded;
        if (after + 4 <= end) {
            const std::optional<FrameHeader> third = ParseFrameHeader(data(after, 4));
            if (third && third->sameStream(header))
                return unpadded;
        }
    }
    return 0;
}

} // namespace

int FrameHeader::sideInfoSize() const
{
    // Side information bytes: MPEG-1 uses 17 for mono and 32 otherwise; MPEG-2 and 2.5 use 9 and
    // 17.
    if (lsf())
        return mode == ChannelMode::Mono ? 9 : 17;
    return mode == ChannelMode::Mono ? 17 : 32;
}

int FrameHeader::length() const
{
    // Index 0 is free format and yields 0 here; FrameWalk supplies a discovered length instead.
    const int kbps = kBitrates[lsf() ? 1 : 0][layer - 1][bitrateIndex];
    if (kbps == 0)
        return 0;
    const int bitrate = kbps * 1000;
    if (layer == 1)
        return (12 * bitrate / sampleRate + (padding ? 1 : 0)) * 4;
    const int factor = layer == 3 && lsf() ? 72 : 144;
    // For example, MPEG-1 Layer III at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417
    // after truncation, or 418 with padding.
    return factor * bitrate / sampleRate + (padding ? 1 : 0);
}

bool FrameHeader::sameStream(const FrameHeader& other) const
{
    // Bit rate, padding and channel mode may differ between frames; only free format versus fixed
    // bit rate must agree.
    return version == other.version && layer == other.layer &&
           sampleRateIndex == other.sampleRateIndex &&
           (bitrateIndex == 0) == (other.bitrateIndex == 0);
}

std::optional<FrameHeader> ParseFrameHeader(const uchar* bytes)
{
    const quint32 bits = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) |
                         (quint32(bytes[2]) << 8) | quint32(bytes[3]);
    // The first 11 bits must all be set (frame sync).
    if ((bits & 0xFFE00000u) != 0xFFE00000u)
        return std::nullopt;
    const quint32 versionBits = (bits >> 19) & 3;
    const quint32 layerBits = (bits >> 17) & 3;
    const quint32 bitrateBits = (bits >> 12) & 15;
    const quint32 rateBits = (bits >> 10) & 3;
    // Rejects the reserved version, the reserved layer, bit-rate index 15 and the reserved rate.
    if (versionBits == 1 || layerBits == 0 || bitrateBits == 15 || rateBits == 3)
        return std::nullopt;
    FrameHeader header;
    header.version = versionBits == 3   ? MpegVersion::Mpeg1
                     : versionBits == 2 ? MpegVersion::Mpeg2
                                        : MpegVersion::Mpeg25;
    // Layer bits 3, 2 and 1 give Layers I, II and III.
    header.layer = 4 - int(layerBits);
    // A clear protection bit means a 16-bit CRC follows the header.
    header.crc = ((bits >> 16) & 1) == 0;
    header.bitrateIndex = int(bitrateBits);
    const int versionBase = header.version == MpegVersion::Mpeg1   ? 0
                            : header.version == MpegVersion::Mpeg2 ? 3
                                                                   : 6;
    header.sampleRateIndex = versionBase + int(rateBits);
    header.sampleRate = kSampleRates[header.sampleRateIndex];
    header.padding = ((bits >> 9) & 1) != 0;
    header.mode = ChannelMode((bits >> 6) & 3);
    header.modeExtension = int((bits >> 4) & 3);
    return header;
}

qsizetype Id3v2TagSize(const uchar* at, qsizetype available)
{
    // A version byte of 0xFF cannot belong to a tag.
    if (available < kId3HeaderSize || !BytesAre(at, "ID3") || at[3] == 0xFF || at[4] == 0xFF)
        return 0;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i) {
        if (at[i] & 0x80)
            return 0; // sizes are "syncsafe": seven bits a byte
        size = (size << 7) | at[i];
    }
    // From version 4 on, a footer flag adds a 10-byte footer. For example, size bytes 00 00 02 01
    // give 257, so the total is 267. A tag longer than the available bytes gives 0 and is not
    // skipped.
    const bool footer = at[3] >= 4 && (at[5] & 0x10);
    const qsizetype total = kId3HeaderSize + size + (footer ? kId3HeaderSize : 0);
    return total <= available ? total : 0;
}

ByteReader MemoryReader(const uchar* data)
{
    // The count is ignored because the whole file is already in memory.
    return [data](qsizetype at, qsizetype) { return data + at; };
}

AudioRegion FindAudioRegion(const QByteArray& file)
{
    return FindAudioRegion(file.size(),
                           MemoryReader(reinterpret_cast<const uchar*>(file.constData())));
}

AudioRegion FindAudioRegion(qsizetype size, const ByteReader& bytes)
{
    AudioRegion region{0, size};
    // Some writers put more than one ID3v2 tag in front of the audio.
    while (const qsizetype tag =
               Id3v2TagSize(bytes(region.begin, qMin(kId3HeaderSize, region.end - region.begin)),
                            region.end - region.begin))
        region.begin += tag;
    // Trailing tags are searched for only after the leading ones, so the two can never overlap.
    region.end = TrailingTagsStart(bytes, region.begin, region.end);
    return region;
}

std::vector<Frame> FindFrames(const uchar* data, AudioRegion region)
{
    std::vector<Frame> frames;
    FrameWalk walk(region, MemoryReader(data));
    while (std::optional<Frame> frame = walk.next())
        frames.push_back(*frame);
    return frames;
}

FrameWalk::FrameWalk(AudioRegion region, ByteReader bytes)
    : region_(region)
    , bytes_(std::move(bytes))
    , at_(region.begin)
{
}

qsizetype FrameWalk::frameLength(const FrameHeader& header, qsizetype freeLength) const
{
    if (header.bitrateIndex != 0)
        return header.length();
    // A free-format length that is not yet known stays 0, and callers reject it as shorter than
    // the side-information offset.
    return freeLength > 0 ? freeLength + header.paddingSize() : 0;
}

bool FrameWalk::matches(qsizetype at, const FrameHeader& header) const
{
    if (at + 4 > region_.end)
        return false;
    const std::optional<FrameHeader> next = ParseFrameHeader(bytes_(at, 4));
    return next && next->sameStream(header);
}

// Whether `needed` frames of the kind of `header` follow each other from `at`, or fewer that
// end exactly at the region's end.
bool FrameWalk::chained(qsizetype at, const FrameHeader& header, qsizetype freeLength,
                        int needed) const
{
    // Lengths follow each frame's own header, since bit rate and padding may change, but every
    // header is matched against the first one.
    FrameHeader current = header;
    for (int count = 1;; ++count) {
        const qsizetype length = frameLength(current, freeLength);
        if (length < current.sideInfoOffset())
            return false;
        at += length;
        if (at >= region_.end)
            return at == region_.end || count >= 2; // a cut-off frame after a confirmed one
        if (!matches(at, header))
            return false;
        // With `needed` 2, one confirming header is enough: count 1 plus 1 reaches 2.
        if (count + 1 >= needed)
            return true;
        current = *ParseFrameHeader(bytes_(at, 4));
    }
}

Frame FrameWalk::take(bool first)
{
    // The third field clips the length to the region, so a cut-off last frame reports only its
    // bytes that are present.
    const Frame frame{at_, length_, qMin(length_, region_.end - at_), header_, first};
    at_ += length_;
    inRun_ = true;
    return frame;
}

std::optional<Frame> FrameWalk::next()
{
    const qsizetype end = region_.end;
    // A frame directly after a taken one needs only its own header to match the stream; if that
    // fails, the scan below starts from the same place.
    if (inRun_) {
        // The run of frames goes on while each one leads to the next.
        inRun_ = false;
        if (at_ + 4 <= end && matches(at_, *reference_)) {
            header_ = *ParseFrameHeader(bytes_(at_, 4));
            length_ = frameLength(header_, freeFormatLength_);
            // A length that does not even reach past the side information is not treated as a
            // frame.
            if (length_ >= header_.sideInfoOffset())
                return take(false);
        }
    }
    while (at_ + 4 <= end) {
        const uchar* here = bytes_(at_, qMin(kFrameWalkRead, end - at_));
        if (here[0] != 0xFF) {
            // A tag between frames (joined files) is skipped whole: its pictures could hold
            // anything.
            const qsizetype tag = here[0] == 'I' ? Id3v2TagSize(here, end - at_) : 0;
            at_ += tag > 0 ? tag : 1;
            continue;
        }
        std::optional<FrameHeader> header = ParseFrameHeader(here);
        if (!header) {
            ++at_;
            continue;
        }
        // `reference_` holds the current stream's first header. Any change of version, layer,
        // sample rate or free format starts a new stream, and its free-format length must then be
        // found again.
        const bool newStream = !reference_ || !header->sameStream(*reference_);
        qsizetype freeLength = newStream ? 0 : freeFormatLength_;
        if (header->bitrateIndex == 0 && freeLength == 0)
            freeLength = DiscoverFreeFormatLength(bytes_, at_, *header, end);
        // The file's first Layer III run needs only a frame that leads to another, as decoders
        // take it at the start; Layer I headers are common in junk and need the longer chain.
        const bool firstRun = !reference_ && header->layer == 3;
        // A new stream after the first, or a first run that is not Layer III, needs
        // kNewStreamChain headers in a row; the rest need two.
        if (!chained(at_, *header, freeLength, newStream && !firstRun ? kNewStreamChain : 2)) {
            ++at_;
            continue;
        }
        if (newStream) {
            reference_ = header;
            freeFormatLength_ = freeLength;
        }
        header_ = *header;
        length_ = frameLength(header_, freeFormatLength_);
        // `first` marks the opening frame of each stream, so parts joined end to end can be told
        // apart.
        return take(newStream);
    }
    return std::nullopt;
}

} // namespace brackenhue::lossless
