#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace brackenhue::lossless {

enum class MpegVersion { Mpeg1, Mpeg2, Mpeg25 };

enum class ChannelMode { Stereo = 0, JointStereo = 1, DualChannel = 2, Mono = 3 };

// The four bytes that start every MPEG audio frame.
struct FrameHeader {
    MpegVersion version = MpegVersion::Mpeg1;
    int layer = 3;
    bool crc = false;        // a CRC-16 follows the header
    int bitrateIndex = 0;    // 0: free format
    int sampleRateIndex = 0; // 0 to 8 over all versions: 44.1, 48, 32, 22.05, 24, 16, 11.025,
                             // 12 and 8 kHz
    int sampleRate = 0;
    bool padding = false;
    ChannelMode mode = ChannelMode::Stereo;
    int modeExtension = 0;

    int channels() const { return mode == ChannelMode::Mono ? 1 : 2; }
    bool lsf() const { return version != MpegVersion::Mpeg1; } // MPEG-2 and 2.5
    int granules() const { return lsf() ? 1 : 2; }
    // Layer III side information, in bytes.
    int sideInfoSize() const;
    // Where the side information starts, counted from the frame's first byte.
    int sideInfoOffset() const { return crc ? 6 : 4; }
    // The frame's length in bytes from its bit rate, or 0 for free format.
    int length() const;
    // The padding slot's size in bytes.
    int paddingSize() const { return padding ? (layer == 1 ? 4 : 1) : 0; }
    // Whether a frame with this header can follow one with `other` in the same stream.
    bool sameStream(const FrameHeader& other) const;
};

std::optional<FrameHeader> ParseFrameHeader(const uchar* bytes);

// The part of a file between its leading tags (ID3v2) and its trailing tags (APEv2, Lyrics3,
// appended ID3v2, ID3v1).
struct AudioRegion {
    qsizetype begin = 0;
    qsizetype end = 0;
};
AudioRegion FindAudioRegion(const QByteArray& file);

// Where `count` bytes of a file from position `at` can be read. The pointer stays good until the
// next call. For files read in pieces.
using ByteReader = std::function<const uchar*(qsizetype at, qsizetype count)>;

// A ByteReader on bytes that are all in memory from `data` on.
ByteReader MemoryReader(const uchar* data);

// FindAudioRegion() for a file of `size` bytes read through `bytes` (at most 16 bytes a call).
AudioRegion FindAudioRegion(qsizetype size, const ByteReader& bytes);

// The size of the ID3v2 tag starting at `at` (header, body, footer), or 0 when no whole, valid
// tag starts there.
qsizetype Id3v2TagSize(const uchar* at, qsizetype available);

struct Frame {
    qsizetype offset = 0;
    qsizetype length = 0;  // as the header (or, in free format, the stream) gives it
    qsizetype present = 0; // the bytes of it in the audio region: less than length when cut off
    FrameHeader header;
    // The first frame of the file, or the first after a change of version, layer, sample rate
    // or free format (files of different kinds joined end to end).
    bool streamStart = false;
};

// How many frames in a row a run of frames whose kind differs from the stream so far needs
// before it counts: decoders resynchronise on such a chain, not on a single matching header.
inline constexpr int kNewStreamChain = 4;

// The frames of the audio region. The first run (of Layer III), and a run of frames of the same
// kind as the stream so far, counts when its first frame's length leads to another matching header
// (or exactly to the region's end); a later run of another kind (the file of another sample rate,
// MPEG version or layer after a joint) needs kNewStreamChain frames that follow each other (or
// fewer that end exactly at the region's end). Every frame of a run follows from its
// predecessor's length. Bytes between runs are junk. The last frame may be cut off.
std::vector<Frame> FindFrames(const uchar* data, AudioRegion region);

// The frames of FindFrames() one at a time, for a file read in pieces: `bytes` is asked for at
// most kFrameWalkRead bytes a call, never past the region's end, and at most
// kFrameWalkLookahead bytes past the frame it is about to give.
inline constexpr qsizetype kFrameWalkRead = 16;
inline constexpr qsizetype kFrameWalkLookahead = 48 * 1024;
class FrameWalk {
public:
    FrameWalk(AudioRegion region, ByteReader bytes);
    // The next frame, or nothing after the last one.
    std::optional<Frame> next();

private:
    qsizetype frameLength(const FrameHeader& header, qsizetype freeLength) const;
    bool matches(qsizetype at, const FrameHeader& header) const;
    bool chained(qsizetype at, const FrameHeader& header, qsizetype freeLength, int needed) const;
    Frame take(bool first);

    AudioRegion region_;
    ByteReader bytes_;
    qsizetype at_ = 0;
    std::optional<FrameHeader> reference_; // the kind of the current stream
    qsizetype freeFormatLength_ = 0;       // without padding; 0 while unknown
    bool inRun_ = false;                   // a frame was just given and its run goes on
    FrameHeader header_;
    qsizetype length_ = 0;
};

} // namespace brackenhue::lossless
