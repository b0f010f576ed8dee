#include "engine/lossless/LosslessSwap.h"

#include "engine/lossless/Bits.h"
#include "engine/lossless/Crc16.h"
#include "engine/lossless/InfoFrame.h"
#include "engine/lossless/Layer3.h"
#include "engine/lossless/MpegFrames.h"
#include "engine/lossless/VolumeAdjustments.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brackenhue {
namespace {

using namespace lossless;

LosslessSwapResult NotLossless(const QString& reason)
{
    LosslessSwapResult result;
    result.outcome = LosslessOutcome::NotLossless;
    result.reason = reason;
    return result;
}

LosslessSwapResult NotLosslessAt(const QString& what, std::size_t index, const Frame& frame)
{
    return NotLossless(QStringLiteral("Frame %1 (at byte %2) %3.")
                           .arg(qulonglong(index + 1))
                           .arg(qlonglong(frame.offset))
                           .arg(what));
}

// The file helper reads and writes in pieces of this size, looking at the stop flag between.
constexpr qsizetype kPiece = qsizetype(1) << 20;
// Larger files (over a day and a half of audio at 128 kbit/s) are re-encoded instead.
constexpr off_t kLargestInMemory = off_t(2) << 30;

// A descriptor closed when it goes.
struct FileDescriptor {
    explicit FileDescriptor(int opened)
        : fd(opened)
    {
    }
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd;
};

quint16 BigEndian16(const uchar* at)
{
    return quint16((at[0] << 8) | at[1]);
}

// Every frame's main data area (what follows its side information) joined in stream order:
// the bit reservoir lets a granule's data start in earlier frames, so granules are found and
// changed on this stream and the areas are then written back where they came from.
struct MainDataStream {
    std::vector<uchar> bytes;         // with kBitSlack zero bytes past the end
    std::vector<qsizetype> areaStart; // by frame: where its area starts, or -1 for none
};

MainDataStream JoinMainData(const uchar* data, const std::vector<Frame>& frames,
                            std::size_t firstAudio)
{
    MainDataStream stream;
    stream.areaStart.assign(frames.size(), -1);
    qsizetype total = 0;
    for (const Frame& frame : frames)
        total += frame.present;
    stream.bytes.reserve(std::size_t(total + kBitSlack));
    for (std::size_t i = firstAudio; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        const qsizetype areaOffset = frame.header.sideInfoOffset() + frame.header.sideInfoSize();
        if (areaOffset > frame.present)
            continue; // a cut-off frame without all of its side information
        stream.areaStart[i] = qsizetype(stream.bytes.size());
        stream.bytes.insert(stream.bytes.end(), data + frame.offset + areaOffset,
                            data + frame.offset + frame.present);
    }
    stream.bytes.resize(stream.bytes.size() + std::size_t(kBitSlack), 0);
    return stream;
}

// Where a header of the stream around it stands in the bytes between frames (or after the last
// one), or -1. The frame walk takes such a header for junk when its frame does not lead to
// another one, as with a frame cut short in the middle of a file, but a decoder that finds it
// while resynchronising decodes it, with main data from the exchanged frames before it. Tags
// between frames are skipped whole.
qsizetype FrameLikeJunk(const uchar* data, AudioRegion region, const std::vector<Frame>& frames)
{
    for (std::size_t i = 1; i <= frames.size(); ++i) {
        const Frame& before = frames[i - 1];
        const qsizetype end = i < frames.size() ? frames[i].offset : region.end;
        for (qsizetype at = before.offset + before.length; at + 4 <= end;) {
            if (data[at] == 'I') {
                if (const qsizetype tag = Id3v2TagSize(data + at, end - at)) {
                    at += tag;
                    continue;
                }
            }
            if (data[at] == 0xFF) {
                const std::optional<FrameHeader> header = ParseFrameHeader(data + at);
                if (header && header->sameStream(before.header))
                    return at;
            }
            ++at;
        }
    }
    return -1;
}

} // namespace

LosslessSwapResult SwapChannelsLosslessly(QByteArray file)
{
    // The input, read until each part of it has been used: the result is then written over
    // the file's own bytes (a copy when the caller shares them).
    const auto* data = reinterpret_cast<const uchar*>(file.constData());
    const AudioRegion region = FindAudioRegion(file);
    const std::vector<Frame> frames = FindFrames(data, region);
    if (frames.empty())
        return NotLossless(QString::fromLatin1(kNoFramesReason));
    const auto otherLayer = std::find_if(
        frames.begin(), frames.end(), [](const Frame& frame) { return frame.header.layer != 3; });
    if (otherLayer != frames.end()) {
        const QString layer =
            otherLayer->header.layer == 1 ? QStringLiteral("I") : QStringLiteral("II");
        if (otherLayer == frames.begin())
            return NotLossless(
                QStringLiteral("The audio is MPEG Layer %1, not Layer III (MP3).").arg(layer));
        return NotLosslessAt(
            QStringLiteral("starts a part in MPEG Layer %1, not Layer III (MP3)").arg(layer),
            std::size_t(otherLayer - frames.begin()), *otherLayer);
    }
    if (std::none_of(frames.begin(), frames.end(),
                     [](const Frame& frame) { return frame.header.channels() == 2; })) {
        LosslessSwapResult result;
        result.outcome = LosslessOutcome::Mono;
        result.bytes = std::move(file);
        return result;
    }
    if (const qsizetype at = FrameLikeJunk(data, region, frames); at >= 0)
        return NotLossless(QStringLiteral("The bytes at %1, between the audio frames, hold a "
                                          "damaged or cut-off frame that players may still "
                                          "decode; it cannot be exchanged losslessly.")
                               .arg(qlonglong(at)));

    const bool infoFrame = IsInfoFrame(data, frames.front());
    const std::size_t firstAudio = infoFrame ? 1 : 0;
    const std::optional<LameTag> lameTag =
        infoFrame ? FindLameTag(data, file.size(), frames.front()) : std::nullopt;
    // Granules are changed in place: each one's bits are its own (overlaps are refused).
    MainDataStream stream = JoinMainData(data, frames, firstAudio);
    uchar* bits = stream.bytes.data();
    // A granule's two channels, at most 2 * 4095 bits and a partial byte on either side, while
    // they are exchanged.
    uchar granuleCopy[2 * 4095 / 8 + 2 + kBitSlack] = {};

    LosslessSwapResult result;
    result.outcome = LosslessOutcome::Swapped;
    // A frame's header, CRC and side information are read before they are written, and the
    // main data areas are written back only once all frames are done.
    auto* out = reinterpret_cast<uchar*>(file.data());

    qint64 usedEnd = 0;        // where the data of the granules so far ends, in bits
    qint64 reservoirStart = 0; // where the current stream's main data starts, in bits
    int previousChannels = 0;  // of the audio frame before
    for (std::size_t i = firstAudio; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        const FrameHeader& header = frame.header;
        // Decoders keep the bit reservoir across a change of stream (joined files), but not
        // alike: FFmpeg drops granules whose data it does not hold and restarts its resampler.
        // A part whose first granules take data from before the change (a file cut in
        // mid-stream) is refused; files joined whole start with data of their own.
        if (frame.streamStart && stream.areaStart[i] >= 0)
            reservoirStart = 8 * qint64(stream.areaStart[i]);
        const bool midSide = header.mode == ChannelMode::JointStereo && header.modeExtension == 2;
        if (header.mode == ChannelMode::JointStereo && (header.modeExtension & 1))
            return NotLosslessAt(QStringLiteral("uses intensity stereo, which cannot be "
                                                "exchanged losslessly"),
                                 i, frame);
        // Joined files can hold a tag frame further on; it stays as it is too (its granules
        // hold no data), but decoders keep its bytes in the reservoir.
        if (stream.areaStart[i] < 0 || (i > 0 && IsInfoFrame(data, frame)))
            continue;
        // Where the channels change, decoders overlap the first granule of the new layout with
        // what the old one left in channel 0 alone (mono frames fill only that one): no
        // exchange can make that granule come out exchanged.
        if (previousChannels != 0 && header.channels() != previousChannels)
            return NotLosslessAt(header.channels() == 2
                                     ? QStringLiteral("turns the mono audio before it into stereo; "
                                                      "a file that changes between mono and "
                                                      "stereo cannot be exchanged losslessly")
                                     : QStringLiteral("turns the stereo audio before it into mono; "
                                                      "a file that changes between mono and "
                                                      "stereo cannot be exchanged losslessly"),
                                 i, frame);
        previousChannels = header.channels();

        const int sideInfoSize = header.sideInfoSize();
        uchar sideInfo[kSideInfoBufferSize] = {};
        std::memcpy(sideInfo, data + frame.offset + header.sideInfoOffset(),
                    std::size_t(sideInfoSize));
        const SideInfo info = ReadSideInfo(sideInfo, header);
        const qsizetype areaLength = frame.present - header.sideInfoOffset() - sideInfoSize;
        const qint64 areaEnd = 8 * qint64(stream.areaStart[i] + areaLength);

        // A granule is exchanged when all of its data is there: not before the stream's start
        // (a reservoir that was cut off) and not past its frame's end (a cut-off frame).
        qint64 start = 8 * qint64(stream.areaStart[i] - info.mainDataBegin);
        bool exchangeSideInfo[2] = {false, false};
        bool negated = false;
        for (int granule = 0; granule < header.granules(); ++granule) {
            const GranuleChannel& first = info.granule[granule][0];
            const GranuleChannel& second = info.granule[granule][1];
            const int firstBits = first.part23Length;
            const int secondBits = header.channels() == 2 ? second.part23Length : 0;
            const qint64 end = start + firstBits + secondBits;
            const bool whole = start >= 0 && end <= areaEnd;
            if (whole && end > start && start < reservoirStart)
                return NotLosslessAt(QStringLiteral("takes audio data from before a change "
                                                    "of sample rate or MPEG version (files "
                                                    "joined in mid-stream)"),
                                     i, frame);
            if (whole && end > start) {
                if (start < usedEnd)
                    return NotLosslessAt(QStringLiteral("has damaged audio data (it overlaps "
                                                        "the previous frame's)"),
                                         i, frame);
                usedEnd = end;
            }
            if (whole && header.channels() == 2) {
                if (midSide) {
                    if (!first.sameBlocks(second))
                        return NotLosslessAt(QStringLiteral("is mid/side stereo with different "
                                                            "block types in its two channels"),
                                             i, frame);
                    const int part2 = ScalefactorBits(second, header, info.scfsi[1], granule);
                    if (!NegateSpectrum(bits, start + firstBits, second, part2,
                                        header.sampleRateIndex))
                        return NotLosslessAt(QStringLiteral("has damaged audio data"), i, frame);
                    negated = true;
                } else {
                    // Each channel moves to where the other was, so its decoding must not reach
                    // into what follows it: the same check as for the negated channel.
                    for (int channel = 0; channel < 2; ++channel) {
                        const GranuleChannel& coded = info.granule[granule][channel];
                        const int part2 =
                            ScalefactorBits(coded, header, info.scfsi[channel], granule);
                        if (!NegateSpectrum(bits, channel == 0 ? start : start + firstBits, coded,
                                            part2, header.sampleRateIndex, false))
                            return NotLosslessAt(QStringLiteral("has damaged audio data"), i,
                                                 frame);
                    }
                    // The granule's bytes aside, then its two channels back in turn.
                    const qint64 firstByte = start >> 3;
                    std::memcpy(granuleCopy, bits + firstByte,
                                std::size_t(((end + 7) >> 3) - firstByte));
                    const qint64 from = start & 7;
                    CopyBits(bits, start, granuleCopy, from + firstBits, secondBits);
                    CopyBits(bits, start + secondBits, granuleCopy, from, firstBits);
                    exchangeSideInfo[granule] = true;
                }
            }
            start = end;
        }
        result.midSideFrames += negated ? 1 : 0;

        if (exchangeSideInfo[0] || exchangeSideInfo[1]) {
            ++result.leftRightFrames;
            uchar changed[kSideInfoBufferSize];
            std::memcpy(changed, sideInfo, sizeof changed);
            ExchangeSideInfoChannels(changed, header, exchangeSideInfo);
            std::memcpy(out + frame.offset + header.sideInfoOffset(), changed,
                        std::size_t(sideInfoSize));
            if (header.crc) {
                // The CRC covers header bytes 2 and 3 and the side information. A CRC that was
                // wrong stays wrong by the same error.
                const quint16 headerCrc = MpegCrc16(0xFFFF, data + frame.offset + 2, 2);
                const quint16 stored = BigEndian16(data + frame.offset + 4);
                const auto crc = quint16(stored ^ MpegCrc16(headerCrc, sideInfo, sideInfoSize) ^
                                         MpegCrc16(headerCrc, changed, sideInfoSize));
                out[frame.offset + 4] = uchar(crc >> 8);
                out[frame.offset + 5] = uchar(crc & 0xFF);
            }
        }
    }

    for (std::size_t i = firstAudio; i < frames.size(); ++i) {
        if (stream.areaStart[i] < 0)
            continue;
        const Frame& frame = frames[i];
        const qsizetype areaOffset = frame.header.sideInfoOffset() + frame.header.sideInfoSize();
        std::memcpy(out + frame.offset + areaOffset, bits + stream.areaStart[i],
                    std::size_t(frame.present - areaOffset));
    }
    if (lameTag)
        RefreshLameTag(out, *lameTag);
    ExchangeVolumeAdjustments(out, region.begin);
    result.bytes = std::move(file);
    return result;
}

LosslessSwapResult SwapFileLosslessly(const QString& input, const QString& destination,
                                      const StopFlag* stop)
{
    LosslessSwapResult result;
    result.outcome = LosslessOutcome::Failed;
    const auto failed = [&result](const QString& what, const QString& path, int error) {
        result.outcome = LosslessOutcome::Failed;
        result.reason = QStringLiteral("%1 \"%2\": %3")
                            .arg(what, QDir::toNativeSeparators(path),
                                 QString::fromLocal8Bit(std::strerror(error)));
        result.bytes.clear();
        return result;
    };
    const auto stopped = [&result] {
        result.outcome = LosslessOutcome::Failed;
        result.reason = StoppedReason();
        result.bytes.clear();
        return result;
    };

    // Neither a FIFO nor a device may block the open, and only what was opened is judged: the
    // name may have come to name something else since it was checked.
    const FileDescriptor source(
        ::open(QFile::encodeName(input).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (source.fd < 0)
        return failed(QStringLiteral("Cannot read"), input, errno);
    struct stat info { };
    if (::fstat(source.fd, &info) != 0)
        return failed(QStringLiteral("Cannot read"), input, errno);
    if (!S_ISREG(info.st_mode)) {
        result.reason =
            QStringLiteral("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(input));
        return result;
    }
    // The exchange works on the whole file in memory.
    if (info.st_size > kLargestInMemory) {
        result.outcome = LosslessOutcome::NotLossless;
        result.reason = QStringLiteral("It is too large to be exchanged in memory.");
        return result;
    }
    // At most the size the file had when it was opened, in pieces, so that a read that stalls
    // (a network or FUSE file) is given up at the next piece once the run is stopped.
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    for (qsizetype done = 0; done < bytes.size();) {
        if (StopRequested(stop))
            return stopped();
        const ssize_t got = ::read(source.fd, bytes.data() + done,
                                   std::size_t(std::min(kPiece, bytes.size() - done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(QStringLiteral("Cannot read"), input, errno);
        if (got == 0) {
            result.reason = QStringLiteral("\"%1\" became shorter while it was read.")
                                .arg(QDir::toNativeSeparators(input));
            return result;
        }
        done += got;
    }
    if (StopRequested(stop))
        return stopped();

    result = SwapChannelsLosslessly(std::move(bytes));
    if (result.outcome == LosslessOutcome::NotLossless)
        return result;
    FileDescriptor target(::open(QFile::encodeName(destination).constData(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                 0666));
    if (target.fd < 0)
        return failed(QStringLiteral("Cannot write"), destination, errno);
    for (qsizetype done = 0; done < result.bytes.size();) {
        if (StopRequested(stop))
            return stopped();
        const ssize_t wrote = ::write(target.fd, result.bytes.constData() + done,
                                      std::size_t(std::min(kPiece, result.bytes.size() - done)));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return failed(QStringLiteral("Cannot write"), destination, wrote < 0 ? errno : ENOSPC);
        done += wrote;
    }
    if (::close(std::exchange(target.fd, -1)) != 0)
        return failed(QStringLiteral("Cannot write"), destination, errno);
    result.bytes.clear();
    return result;
}

} // namespace brackenhue
