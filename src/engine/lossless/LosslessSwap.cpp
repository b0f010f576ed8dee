#include "engine/lossless/LosslessSwap.h"

#include "engine/lossless/Bits.h"
#include "engine/lossless/Crc16.h"
#include "engine/lossless/FileBytes.h"
#include "engine/lossless/InfoFrame.h"
#include "engine/lossless/Layer3.h"
#include "engine/lossless/MpegFrames.h"
#include "engine/lossless/ParseBatch.h"
#include "engine/lossless/VolumeAdjustments.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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

LosslessSwapResult NotLosslessAt(const QString& what, std::size_t index, qsizetype offset)
{
    return NotLossless(QStringLiteral("Frame %1 (at byte %2) %3.")
                           .arg(qulonglong(index + 1))
                           .arg(qlonglong(offset))
                           .arg(what));
}

LosslessSwapResult NotLosslessAt(const QString& what, std::size_t index, const Frame& frame)
{
    return NotLosslessAt(what, index, frame.offset);
}

// Files are read and written in pieces of this size, with a look at the stop flag between.
constexpr qsizetype kPiece = qsizetype(1) << 20;
// A granule's data starts at most this many bytes before its frame's main data area (a 9-bit
// main_data_begin in MPEG-1, 8 bits in MPEG-2 and 2.5).
constexpr qsizetype kReservoirReach = 511;
// How far past a granule's end the bit helpers and the Huffman parse may read.
constexpr qsizetype kReadPastEnd = 64;
// How much of the main data stream's window goes before it is moved down.
constexpr qsizetype kStreamSlide = 4096;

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

// Where the exchange reads the input and puts the result: the file in memory, or files read and
// written in pieces. What is read stays readable until the next call of the same reader.
class Medium {
public:
    virtual ~Medium() = default;
    virtual qsizetype size() const = 0;
    // Readers for the frame walk, the bytes between frames and whole frames.
    virtual const ByteReader& walkReader() = 0;
    virtual const ByteReader& gapReader() = 0;
    virtual const ByteReader& frameReader() = 0;
    // Where the result's bytes [from, from + count) (count at most kPiece) are put together,
    // to be passed to store(); pieces are asked for in order, each right after the one before.
    // Only the bytes fill() was asked for hold the input's; the rest are for the caller to put.
    virtual uchar* piece(qsizetype from, qsizetype count) = 0;
    // Puts the input's bytes [at, at + count), inside the piece, into it.
    virtual void fill(qsizetype at, qsizetype count) = 0;
    virtual void store(qsizetype from, qsizetype count) = 0;
    // Changes stored bytes after the fact.
    virtual void patch(qsizetype at, const uchar* bytes, qsizetype count) = 0;
    virtual void exchangeVolumes(qsizetype tagsEnd) = 0;
    // Whether a read or a write failed or the run was stopped (the file route only).
    virtual bool broken() const = 0;
};

// The stream window and the batches, which an exchange leaves to the next one on its thread:
// the pages of fresh buffers cost the kernel more time than the bytes they take cost to fill.
// Their sizes are bounded by the window's, whatever the file.
struct ExchangeBuffers {
    ByteBuffer stream;
    ParseBatch batches[2];
};

thread_local std::unique_ptr<ExchangeBuffers> tSpareBuffers;

std::unique_ptr<ExchangeBuffers> TakeBuffers()
{
    if (tSpareBuffers)
        return std::move(tSpareBuffers);
    return std::make_unique<ExchangeBuffers>();
}

void GiveBuffersBack(std::unique_ptr<ExchangeBuffers> buffers)
{
    buffers->stream.clear();
    for (ParseBatch& batch : buffers->batches)
        batch.clear();
    tSpareBuffers = std::move(buffers);
}

// A frame given by the walk, until its bytes are in the result.
struct PendingFrame {
    Frame frame;
    std::size_t index = 0;
    qsizetype areaOffset = 0; // where its main data area starts in the frame
    qsizetype areaStart = -1; // where that area starts in the main data stream, or -1 for none
    bool processed = false;
    // Its bytes before the area (header, CRC and side information) as they become; for a frame
    // with an area only.
    uchar head[6 + kSideInfoBufferSize] = {};
};

// The frames given by the walk and not yet written, in order, in a vector: the front is let go
// by moving its start (the rest moved down once that is half the vector), so that frames are
// neither allocated one by one nor moved each time.
class PendingFrames {
public:
    using iterator = std::vector<PendingFrame>::iterator;
    iterator begin() { return frames_.begin() + qsizetype(first_); }
    iterator end() { return frames_.end(); }
    // A new frame at the back, put together there.
    PendingFrame& emplace_back() { return frames_.emplace_back(); }
    void clear()
    {
        frames_.clear();
        first_ = 0;
    }
    // Lets the first `count` frames go.
    void dropFront(std::size_t count)
    {
        first_ += count;
        if (2 * first_ >= frames_.size()) {
            frames_.erase(frames_.begin(), frames_.begin() + qsizetype(first_));
            first_ = 0;
        }
    }

private:
    std::vector<PendingFrame> frames_;
    std::size_t first_ = 0;
};

// The exchange, frame after frame, with a window of the main data stream: every frame's main
// data area (what follows its side information) joined in stream order. The bit reservoir lets
// a granule's data start in earlier frames, so granules are found and changed on this stream
// and the areas are then written back where they came from, once no later granule can reach
// them.
class Exchange {
public:
    explicit Exchange(Medium& medium)
        : medium_(medium)
        , buffers_(TakeBuffers())
    {
    }
    ~Exchange()
    {
        worker_.wait();
        GiveBuffersBack(std::move(buffers_));
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    LosslessSwapResult run();

private:
    void scanGap(const Frame& before, qsizetype end);
    void append(PendingFrame& pending);
    void addInputMusic(qsizetype at, qsizetype count);
    void takeHeldMusic();
    void addInputMusicUpTo(qsizetype end);
    std::optional<LosslessSwapResult> process(PendingFrame& pending);
    std::optional<LosslessSwapResult> processFrame(PendingFrame& pending);
    void processReady(bool walkDone);
    void flush(bool all);
    void writeThrough(qsizetype upTo);
    bool writing() const;

    Medium& medium_;
    AudioRegion region_;
    PendingFrames pending_;
    std::size_t processedCount_ = 0; // of the frames in pending_, from its front
    qsizetype processedFileEnd_ = 0; // where the last frame processed ends in the file
    std::optional<Frame> previousFrame_;
    std::size_t frameCount_ = 0;
    bool sawStereo_ = false;
    qsizetype junkAt_ = -1; // the first frame-like header between frames
    std::optional<LosslessSwapResult> frameError_;
    std::optional<Frame> otherLayer_;
    std::size_t otherLayerIndex_ = 0;

    std::optional<Frame> infoFrame_; // the tag frame that opens the stream, if one does
    std::size_t firstAudio_ = 0;
    std::optional<LameTag> lameTag_;
    QByteArray infoFrameBytes_;
    quint16 inputMusicCrc_ = 0;
    qsizetype inputMusicAt_ = 0;   // where the input's music CRC has got to
    qsizetype inputMusicHeld_ = 0; // the end of the frames after that, held back for it
    quint16 outputMusicCrc_ = 0;

    std::unique_ptr<ExchangeBuffers> buffers_;
    // The main data stream's bytes from streamBase_ on, with kBitSlack zeros past them.
    ByteBuffer& stream_ = buffers_->stream;
    qsizetype streamBase_ = 0;
    qsizetype streamLength_ = 0; // bytes of the stream so far
    qsizetype processedEnd_ = 0; // where the areas of the frames processed so far end
    qsizetype written_ = 0;      // bytes of the result done

    qint64 usedEnd_ = 0;        // where the data of the granules so far ends, in bits
    qint64 reservoirStart_ = 0; // where the current stream's main data starts, in bits
    int previousChannels_ = 0;  // of the audio frame before
    int leftRightFrames_ = 0;
    int midSideFrames_ = 0;

    // The parses of frames, gathered in batches: many parses side by side run faster, and a
    // batch is parsed on a thread of its own while the next one fills. Left/right granules'
    // channels are checked (and exchanged in the stream at once: the batch has a copy of their
    // bits), mid/side granules' second channels negated, in the copy, and copied back once the
    // batch is done. Every batch is done before any of its frames' bytes are written and before
    // a frame after it is refused.
    struct Exchanged {
        qint64 start; // bits of the main data stream
        int firstBits;
        int secondBits;
    };
    // Frames in a batch: enough parses for the vector lanes to stay busy, and to outweigh
    // handing the batch over.
    static constexpr std::size_t kBatchFrames = 512;
    // The first batches are smaller (64, 128 and 256 frames), so that the pool's thread starts
    // on them soon rather than wait for a whole batch to fill.
    static constexpr std::size_t BatchLimit(int handedOver)
    {
        return kBatchFrames >> std::max(0, 3 - handedOver);
    }
    std::optional<LosslessSwapResult> handOver();
    std::optional<LosslessSwapResult> settleBatches();
    std::optional<LosslessSwapResult> finishBatch(ParseBatch& batch);
    ParseBatch (&batches_)[2] = buffers_->batches;
    int filling_ = 0;    // the batch that takes frames; the other may be under way
    int handedOver_ = 0; // batches handed over to the worker so far
    ParseWorker worker_; // after the batches: it is stopped before they go
};

bool Exchange::writing() const
{
    // Once the file is known not to be exchanged its result is not needed; a mono file's is
    // its input.
    return !otherLayer_ && (!sawStereo_ || (!frameError_ && junkAt_ < 0));
}

// Where a header of the stream around it stands in the bytes between frames (or after the last
// one). The frame walk takes such a header for junk when its frame does not lead to another one,
// as with a frame cut short in the middle of a file, but a decoder that finds it while
// resynchronising decodes it, with main data from the exchanged frames before it. Tags between
// frames are skipped whole.
void Exchange::scanGap(const Frame& before, qsizetype end)
{
    const ByteReader& bytes = medium_.gapReader();
    for (qsizetype at = before.offset + before.length; at + 4 <= end && junkAt_ < 0;) {
        const uchar* here = bytes(at, qMin<qsizetype>(16, end - at));
        if (here[0] == 'I') {
            if (const qsizetype tag = Id3v2TagSize(here, end - at)) {
                at += tag;
                continue;
            }
        }
        if (here[0] == 0xFF) {
            const std::optional<FrameHeader> header = ParseFrameHeader(here);
            if (header && header->sameStream(before.header))
                junkAt_ = at;
        }
        ++at;
    }
}

void Exchange::append(PendingFrame& pending)
{
    const Frame& frame = pending.frame;
    pending.areaOffset = frame.header.sideInfoOffset() + frame.header.sideInfoSize();
    if (pending.index < firstAudio_ || pending.areaOffset > frame.present)
        return; // a tag frame, or a cut-off frame without all of its side information
    const qsizetype length = frame.present - pending.areaOffset;
    const uchar* bytes = medium_.frameReader()(frame.offset, frame.present);
    std::memcpy(pending.head, bytes, std::size_t(pending.areaOffset));
    const uchar* area = bytes + pending.areaOffset;
    pending.areaStart = streamLength_;
    const std::size_t used = std::size_t(streamLength_ - streamBase_);
    stream_.resize(used + std::size_t(length + kBitSlack));
    std::memcpy(stream_.data() + used, area, std::size_t(length));
    std::memset(stream_.data() + used + length, 0, std::size_t(kBitSlack));
    streamLength_ += length;
}

std::optional<LosslessSwapResult> Exchange::process(PendingFrame& pending)
{
    std::optional<LosslessSwapResult> refused = processFrame(pending);
    // The frames in the batches are refused for their own damage first.
    if (refused) {
        if (std::optional<LosslessSwapResult> earlier = settleBatches())
            return earlier;
    }
    return refused;
}

// The results of a batch that is done: the refusal of its first damaged frame, or its
// negated channels copied back into the stream.
std::optional<LosslessSwapResult> Exchange::finishBatch(ParseBatch& batch)
{
    std::optional<LosslessSwapResult> refused;
    if (const std::optional<std::size_t> damaged = batch.damaged()) {
        const ParseBatch::BatchFrame& frame = batch.frames()[*damaged];
        refused =
            NotLosslessAt(QStringLiteral("has damaged audio data"), frame.index, frame.offset);
    } else {
        for (const ParseBatch::BatchFrame& frame : batch.frames()) {
            if (!frame.negate)
                continue;
            for (int k = 0; k < frame.parseCount; ++k) {
                const ParseBatch::Parse& parse = batch.parses()[std::size_t(frame.firstParse + k)];
                // The bits stand at the same place in a byte in the copy as in the stream.
                CopyAlignedBits(stream_.data(), frame.streamBit(parse) - 8 * streamBase_,
                                batch.copy(), parse.copyBit, parse.channel.part23Length);
            }
        }
    }
    batch.clear();
    return refused;
}

// Hands the batch that filled over to the worker, once the one before it is done.
std::optional<LosslessSwapResult> Exchange::handOver()
{
    // The worker starts on the new batch before the negations of the one it has done are
    // copied back: the batch has its own copy of its bits.
    ParseBatch* done = worker_.wait();
    worker_.start(batches_[filling_]);
    filling_ = 1 - filling_;
    ++handedOver_;
    if (done == nullptr)
        return std::nullopt;
    std::optional<LosslessSwapResult> refused = finishBatch(*done);
    if (refused) {
        // The batch just started holds later frames only: whatever it finds is not told.
        if (ParseBatch* later = worker_.wait())
            later->clear();
    }
    return refused;
}

// Finishes every batch: the one under way, then the one filling. That one runs here alone when
// it is the file's only one; otherwise the pool's thread takes parts of it beside this one, as
// it would have the batches before, rather than wait with nothing to do.
std::optional<LosslessSwapResult> Exchange::settleBatches()
{
    if (ParseBatch* done = worker_.wait()) {
        if (std::optional<LosslessSwapResult> refused = finishBatch(*done)) {
            batches_[filling_].clear();
            return refused;
        }
    }
    ParseBatch& batch = batches_[filling_];
    if (batch.empty())
        return std::nullopt;
    if (handedOver_ == 0) {
        batch.run();
        return finishBatch(batch);
    }
    worker_.start(batch);
    return finishBatch(*worker_.wait());
}

std::optional<LosslessSwapResult> Exchange::processFrame(PendingFrame& pending)
{
    pending.processed = true;
    const Frame& frame = pending.frame;
    processedFileEnd_ = frame.offset + frame.present;
    const std::size_t i = pending.index;
    const FrameHeader& header = frame.header;
    const qsizetype areaStart = pending.areaStart;
    if (i < firstAudio_)
        return std::nullopt; // the tag frame in front stays as it is
    if (areaStart >= 0)
        processedEnd_ = areaStart + frame.present - pending.areaOffset;
    // Decoders keep the bit reservoir across a change of stream (joined files), but not alike:
    // FFmpeg drops granules whose data it does not hold and restarts its resampler. A part
    // whose first granules take data from before the change (a file cut in mid-stream) is
    // refused; files joined whole start with data of their own.
    if (frame.streamStart && areaStart >= 0)
        reservoirStart_ = 8 * qint64(areaStart);
    const bool midSide = header.mode == ChannelMode::JointStereo && header.modeExtension == 2;
    if (header.mode == ChannelMode::JointStereo && (header.modeExtension & 1))
        return NotLosslessAt(QStringLiteral("uses intensity stereo, which cannot be "
                                            "exchanged losslessly"),
                             i, frame);
    if (areaStart < 0)
        return std::nullopt;
    // The frame's own bytes, as a frame at offset 0.
    const uchar* data = medium_.frameReader()(frame.offset, frame.present);
    Frame local = frame;
    local.offset = 0;
    // Joined files can hold a tag frame further on; it stays as it is too (its granules hold no
    // data), but decoders keep its bytes in the reservoir.
    if (i > 0 && IsInfoFrame(data, local))
        return std::nullopt;
    // Where the channels change, decoders overlap the first granule of the new layout with what
    // the old one left in channel 0 alone (mono frames fill only that one): no exchange can make
    // that granule come out exchanged.
    if (previousChannels_ != 0 && header.channels() != previousChannels_)
        return NotLosslessAt(header.channels() == 2
                                 ? QStringLiteral("turns the mono audio before it into stereo; "
                                                  "a file that changes between mono and "
                                                  "stereo cannot be exchanged losslessly")
                                 : QStringLiteral("turns the stereo audio before it into mono; "
                                                  "a file that changes between mono and "
                                                  "stereo cannot be exchanged losslessly"),
                             i, frame);
    previousChannels_ = header.channels();

    // The side information is read, and exchanged, in the frame's head: kSideInfoBufferSize
    // bytes from its start, as the bit helpers want them.
    const int sideInfoSize = header.sideInfoSize();
    uchar* sideInfo = pending.head + header.sideInfoOffset();
    const SideInfo info = ReadSideInfo(sideInfo, header);
    const qsizetype areaLength = frame.present - pending.areaOffset;
    const qint64 areaEnd = 8 * qint64(areaStart + areaLength);
    // The same as a bit of the window.
    const auto windowBit = [this](qint64 bit) { return bit - 8 * streamBase_; };
    // A granule is exchanged when all of its data is there: not before the stream's start (a
    // reservoir that was cut off) and not past its frame's end (a cut-off frame).
    qint64 start = 8 * qint64(areaStart - info.mainDataBegin);
    bool exchangeSideInfo[2] = {false, false};
    // The channels to parse, all of the frame's together once its granules are known (the
    // parses run side by side): the channels of left/right granules, which are checked and then
    // exchanged, or mid/side granules' second channels, which are negated. A frame refused later
    // on is refused for the damage of an earlier granule first, as when each is parsed in turn.
    ChannelData parses[kMostSpectra];
    int parseCount = 0;
    Exchanged exchanged[2];
    int exchangedCount = 0;
    const auto refuse = [&](const QString& reason) {
        if (!CheckSpectra(stream_.data(), parses, parseCount, header.sampleRateIndex))
            return NotLosslessAt(QStringLiteral("has damaged audio data"), i, frame);
        return NotLosslessAt(reason, i, frame);
    };
    for (int granule = 0; granule < header.granules(); ++granule) {
        const GranuleChannel& first = info.granule[granule][0];
        const GranuleChannel& second = info.granule[granule][1];
        const int firstBits = first.part23Length;
        const int secondBits = header.channels() == 2 ? second.part23Length : 0;
        const qint64 end = start + firstBits + secondBits;
        const bool whole = start >= 0 && end <= areaEnd;
        if (whole && end > start && start < reservoirStart_)
            return refuse(QStringLiteral("takes audio data from before a change "
                                         "of sample rate or MPEG version (files "
                                         "joined in mid-stream)"));
        if (whole && end > start) {
            if (start < usedEnd_)
                return refuse(QStringLiteral("has damaged audio data (it overlaps "
                                             "the previous frame's)"));
            usedEnd_ = end;
        }
        if (whole && header.channels() == 2) {
            if (midSide) {
                if (!first.sameBlocks(second))
                    return refuse(QStringLiteral("is mid/side stereo with different "
                                                 "block types in its two channels"));
                const qint64 at = start + firstBits;
                parses[parseCount++] = {windowBit(at), &second,
                                        ScalefactorBits(second, header, info.scfsi[1], granule)};
            } else {
                // Each channel moves to where the other was, so its decoding must not reach
                // into what follows it: the same check as for the negated channel.
                for (int channel = 0; channel < 2; ++channel) {
                    const GranuleChannel& side = info.granule[granule][channel];
                    const qint64 at = channel == 0 ? start : start + firstBits;
                    parses[parseCount++] = {
                        windowBit(at), &side,
                        ScalefactorBits(side, header, info.scfsi[channel], granule)};
                }
                exchanged[exchangedCount++] = {start, firstBits, secondBits};
                exchangeSideInfo[granule] = true;
            }
        }
        start = end;
    }
    const bool negated = midSide && parseCount > 0;
    if (parseCount > 0) {
        // Parses of another sample rate go in a batch of their own.
        if (!batches_[filling_].empty() &&
            batches_[filling_].sampleRateIndex() != header.sampleRateIndex) {
            if (std::optional<LosslessSwapResult> refused = handOver())
                return refused;
        }
        ParseBatch& batch = batches_[filling_];
        batch.setSampleRateIndex(header.sampleRateIndex);
        batch.add(i, frame, negated, stream_.data(), parses, parseCount, 8 * streamBase_);
    }
    // Each granule's two channels from the batch's copy of their bits, the second first. A
    // left/right frame's parses are its granules' channels in turn.
    const ParseBatch& batch = batches_[filling_];
    for (int k = 0; k < exchangedCount; ++k) {
        const Exchanged& granule = exchanged[k];
        const auto parse = batch.parses().end() - 2 * (exchangedCount - k);
        const qint64 at = windowBit(granule.start);
        CopyBits(stream_.data(), at, batch.copy(), parse[1].copyBit, granule.secondBits);
        CopyBits(stream_.data(), at + granule.secondBits, batch.copy(), parse[0].copyBit,
                 granule.firstBits);
    }
    if (batches_[filling_].frameCount() == BatchLimit(handedOver_)) {
        if (std::optional<LosslessSwapResult> refused = handOver())
            return refused;
    }
    midSideFrames_ += negated ? 1 : 0;

    if (exchangeSideInfo[0] || exchangeSideInfo[1]) {
        ++leftRightFrames_;
        uchar before[kSideInfoBufferSize];
        if (header.crc)
            std::memcpy(before, sideInfo, sizeof before);
        ExchangeSideInfoChannels(sideInfo, header, exchangeSideInfo);
        if (header.crc) {
            // The CRC covers header bytes 2 and 3 and the side information. A CRC that was
            // wrong stays wrong by the same error.
            const quint16 headerCrc = MpegCrc16(0xFFFF, data + 2, 2);
            const quint16 stored = BigEndian16(data + 4);
            const auto crc = quint16(stored ^ MpegCrc16(headerCrc, before, sideInfoSize) ^
                                     MpegCrc16(headerCrc, sideInfo, sideInfoSize));
            pending.head[4] = uchar(crc >> 8);
            pending.head[5] = uchar(crc & 0xFF);
        }
    }
    return std::nullopt;
}

// Processes the frames in turn whose areas, and what the parse may read past them, are in the
// stream window.
void Exchange::processReady(bool walkDone)
{
    // The frames processed stand first, in order.
    for (auto at = pending_.begin() + qsizetype(processedCount_); at != pending_.end(); ++at) {
        PendingFrame& pending = *at;
        if (frameError_ || !writing())
            return;
        const qsizetype areaEnd =
            pending.areaStart < 0 ? 0
                                  : pending.areaStart + pending.frame.present - pending.areaOffset;
        if (!walkDone && areaEnd + kReadPastEnd > streamLength_)
            return;
        ++processedCount_;
        if (std::optional<LosslessSwapResult> refused = process(pending)) {
            frameError_ = std::move(refused);
            return;
        }
        if (medium_.broken())
            return;
    }
    if (walkDone) {
        if (std::optional<LosslessSwapResult> refused = settleBatches())
            frameError_ = std::move(refused);
    }
}

// Writes the input's bytes up to `upTo` with the changes of the frames in them.
void Exchange::writeThrough(qsizetype upTo)
{
    // The memory route writes over its input: the frames held back for the CRC go in first.
    if (lameTag_ && written_ < upTo)
        takeHeldMusic();
    while (written_ < upTo && !medium_.broken()) {
        const qsizetype from = written_;
        const qsizetype to = qMin(from + kPiece, upTo);
        uchar* piece = medium_.piece(from, to - from);
        const auto put = [&](qsizetype at, const uchar* bytes, qsizetype length) {
            const qsizetype begin = qMax(at, from);
            const qsizetype end = qMin(at + length, to);
            if (begin < end)
                std::memcpy(piece + (begin - from), bytes + (begin - at), std::size_t(end - begin));
        };
        // The frames with an area are put together from what the exchange holds of them; the
        // input is read again only for the bytes around them.
        qsizetype done = from;
        for (const PendingFrame& pending : pending_) {
            const Frame& frame = pending.frame;
            if (frame.offset >= to)
                break;
            if (pending.areaStart < 0 || frame.offset + frame.present <= from)
                continue;
            if (frame.offset > done)
                medium_.fill(done, frame.offset - done);
            put(frame.offset, pending.head, pending.areaOffset);
            put(frame.offset + pending.areaOffset,
                stream_.data() + (pending.areaStart - streamBase_),
                frame.present - pending.areaOffset);
            done = qMin(frame.offset + frame.present, to);
        }
        if (done < to)
            medium_.fill(done, to - done);
        if (medium_.broken())
            return;
        if (lameTag_) {
            const qsizetype begin = qMax(from, lameTag_->musicBegin);
            const qsizetype end = qMin(to, lameTag_->musicEnd);
            if (begin < end)
                outputMusicCrc_ = ArcCrc16(outputMusicCrc_, piece + (begin - from), end - begin);
        }
        medium_.store(from, to - from);
        written_ = to;
    }
}

// Adds a frame's bytes, [at, at + count) of the input, to the input's music CRC. Runs of frames
// are taken together, read again from where the walk has just been: the CRC of a frame's few
// bytes alone costs more than their fold.
void Exchange::addInputMusic(qsizetype at, qsizetype count)
{
    constexpr qsizetype kMusicRun = 32 * 1024;
    if (at != inputMusicHeld_)
        addInputMusicUpTo(at);
    inputMusicHeld_ = qMax(inputMusicAt_, at + count);
    if (inputMusicHeld_ - inputMusicAt_ >= kMusicRun)
        takeHeldMusic();
}

// Adds the frames' bytes held back to the input's music CRC.
void Exchange::takeHeldMusic()
{
    const qsizetype begin = qMax(inputMusicAt_, lameTag_->musicBegin);
    const qsizetype end = qMin(inputMusicHeld_, lameTag_->musicEnd);
    if (begin < end)
        inputMusicCrc_ =
            ArcCrc16(inputMusicCrc_, medium_.frameReader()(begin, end - begin), end - begin);
    inputMusicAt_ = inputMusicHeld_;
}

// Adds the input's bytes up to `end` to its music CRC: the frames' held back, then those between
// frames (and after the last), read for it.
void Exchange::addInputMusicUpTo(qsizetype end)
{
    takeHeldMusic();
    const qsizetype to = qMin(end, lameTag_->musicEnd);
    for (qsizetype at = qMax(inputMusicAt_, lameTag_->musicBegin); at < to && !medium_.broken();) {
        const qsizetype count = qMin<qsizetype>(64 * 1024, to - at);
        inputMusicCrc_ = ArcCrc16(inputMusicCrc_, medium_.gapReader()(at, count), count);
        at += count;
    }
    inputMusicAt_ = inputMusicHeld_ = qMax(inputMusicAt_, end);
}

// Writes the frames that no later granule can reach any more (all of them at the end), and
// lets the stream window go of what they held.
void Exchange::flush(bool all)
{
    if (!writing())
        return;
    // A piece at a time: what can be written ends a little before the frames processed, and
    // before the first frame of the batches not done yet and the first bits their negations
    // are copied back to.
    qsizetype parsed = processedFileEnd_;
    qsizetype reach = processedEnd_ - kReservoirReach - 1;
    const ParseBatch* first = nullptr;
    for (const ParseBatch* batch : {&batches_[1 - filling_], &batches_[filling_]}) {
        if (!batch->empty()) {
            first = batch;
            break;
        }
    }
    if (first != nullptr) {
        const ParseBatch::BatchFrame& front = first->frames().front();
        parsed = qMin(parsed, front.offset);
        reach = qMin(
            reach, qsizetype(front.streamBit(first->parses()[std::size_t(front.firstParse)]) >> 3));
    }
    if (!all && parsed - written_ < kPiece + kPiece / 16)
        return;
    std::size_t done = 0;
    qsizetype upTo = written_;
    for (const PendingFrame& pending : pending_) {
        if (!all && (!pending.processed || pending.frame.offset >= parsed ||
                     (pending.areaStart >= 0 &&
                      pending.areaStart + pending.frame.present - pending.areaOffset > reach)))
            break;
        upTo = pending.frame.offset + pending.frame.present;
        ++done;
    }
    if (all)
        upTo = medium_.size();
    else if (upTo - written_ < kPiece)
        return; // written a piece at a time
    // At the end, every batch is done first.
    if (all) {
        if (std::optional<LosslessSwapResult> refused = settleBatches()) {
            frameError_ = std::move(refused);
            return;
        }
    }
    writeThrough(upTo);
    if (medium_.broken())
        return;
    pending_.dropFront(done);
    processedCount_ -= qMin(done, processedCount_);
    // The window keeps what the frames not written yet hold and what later granules may reach
    // (and the batches copy back to).
    qsizetype keep = qMax<qsizetype>(0, reach);
    for (const PendingFrame& pending : pending_)
        if (pending.areaStart >= 0)
            keep = qMin(keep, pending.areaStart);
    if (keep - streamBase_ >= kStreamSlide) {
        stream_.dropFront(std::size_t(keep - streamBase_));
        streamBase_ = keep;
    }
}

LosslessSwapResult Exchange::run()
{
    const auto broken = [] {
        LosslessSwapResult result;
        result.outcome = LosslessOutcome::Failed;
        return result; // the medium holds the reason
    };
    region_ = FindAudioRegion(medium_.size(), medium_.walkReader());
    if (medium_.broken())
        return broken();
    stream_.resize(std::size_t(kBitSlack));
    std::memset(stream_.data(), 0, std::size_t(kBitSlack));
    FrameWalk walk(region_, medium_.walkReader());
    while (true) {
        std::optional<Frame> frame = walk.next();
        if (medium_.broken())
            return broken();
        if (previousFrame_ && !otherLayer_ && junkAt_ < 0)
            scanGap(*previousFrame_, frame ? frame->offset : region_.end);
        if (!frame)
            break;
        previousFrame_ = frame;
        const std::size_t index = frameCount_++;
        if (frame->header.layer != 3) {
            // The file is refused for the first such frame, whatever comes after.
            otherLayer_ = frame;
            otherLayerIndex_ = index;
            break;
        }
        sawStereo_ = sawStereo_ || frame->header.channels() == 2;
        if (index == 0) {
            const uchar* data = medium_.frameReader()(frame->offset, frame->present);
            Frame local = *frame;
            local.offset = 0;
            if (IsInfoFrame(data, local)) {
                infoFrame_ = frame;
                firstAudio_ = 1;
                // Its CRCs are checked and made as the bytes they cover go by.
                infoFrameBytes_ = QByteArray(reinterpret_cast<const char*>(data), frame->present);
                lameTag_ = FindLameTag(data, frame->present, local);
                if (lameTag_) {
                    const qsizetype shift = frame->offset;
                    lameTag_->musicCrcAt += shift;
                    lameTag_->tagCrcAt += shift;
                    lameTag_->frameStart += shift;
                    lameTag_->musicBegin += shift;
                    lameTag_->musicEnd += shift;
                }
            }
        }
        if (lameTag_) {
            addInputMusic(frame->offset, frame->present);
            if (medium_.broken())
                return broken();
        }
        if (!writing())
            continue;
        if (frameError_) {
            // Only a file that may still turn out to be mono gets here: its result is its input.
            pending_.clear();
            processedCount_ = 0;
            writeThrough(frame->offset + frame->present);
            if (medium_.broken())
                return broken();
            continue;
        }
        PendingFrame& pending = pending_.emplace_back();
        pending.frame = *frame;
        pending.index = index;
        append(pending);
        if (medium_.broken())
            return broken();
        processReady(false);
        if (medium_.broken())
            return broken();
        flush(false);
        if (medium_.broken())
            return broken();
    }
    if (lameTag_) {
        addInputMusicUpTo(medium_.size());
        if (medium_.broken())
            return broken();
    }
    processReady(true);
    if (medium_.broken())
        return broken();

    if (frameCount_ == 0)
        return NotLossless(QString::fromLatin1(kNoFramesReason));
    if (otherLayer_) {
        const QString layer =
            otherLayer_->header.layer == 1 ? QStringLiteral("I") : QStringLiteral("II");
        if (otherLayerIndex_ == 0)
            return NotLossless(
                QStringLiteral("The audio is MPEG Layer %1, not Layer III (MP3).").arg(layer));
        return NotLosslessAt(
            QStringLiteral("starts a part in MPEG Layer %1, not Layer III (MP3)").arg(layer),
            otherLayerIndex_, *otherLayer_);
    }
    if (!sawStereo_) {
        flush(true);
        if (medium_.broken())
            return broken();
        LosslessSwapResult result;
        result.outcome = LosslessOutcome::Mono;
        return result;
    }
    if (junkAt_ >= 0)
        return NotLossless(QStringLiteral("The bytes at %1, between the audio frames, hold a "
                                          "damaged or cut-off frame that players may still "
                                          "decode; it cannot be exchanged losslessly.")
                               .arg(qlonglong(junkAt_)));
    if (frameError_)
        return *frameError_;

    flush(true);
    if (medium_.broken())
        return broken();
    if (lameTag_) {
        // The CRCs the input's LAME tag got right are made for the result: the music CRC
        // first, as the tag CRC covers it.
        const LameTag& tag = *lameTag_;
        const qsizetype frameStart = tag.frameStart;
        auto* bytes = reinterpret_cast<uchar*>(infoFrameBytes_.data());
        const qint64 musicLength = tag.musicEnd - frameStart;
        const bool musicCrcRight =
            musicLength >= infoFrame_->length && musicLength <= medium_.size() - frameStart &&
            inputMusicCrc_ == BigEndian16(bytes + (tag.musicCrcAt - frameStart));
        if (musicCrcRight) {
            bytes[tag.musicCrcAt - frameStart] = uchar(outputMusicCrc_ >> 8);
            bytes[tag.musicCrcAt - frameStart + 1] = uchar(outputMusicCrc_ & 0xFF);
        }
        if (tag.tagCrcRight) {
            const quint16 crc = ArcCrc16(bytes, tag.tagCrcAt - frameStart);
            bytes[tag.tagCrcAt - frameStart] = uchar(crc >> 8);
            bytes[tag.tagCrcAt - frameStart + 1] = uchar(crc & 0xFF);
        }
        medium_.patch(frameStart, bytes, infoFrameBytes_.size());
    }
    medium_.exchangeVolumes(region_.begin);
    if (medium_.broken())
        return broken();
    LosslessSwapResult result;
    result.outcome = LosslessOutcome::Swapped;
    result.leftRightFrames = leftRightFrames_;
    result.midSideFrames = midSideFrames_;
    return result;
}

} // namespace

namespace {

// The whole file in memory, changed in place.
class MemoryMedium final : public Medium {
public:
    explicit MemoryMedium(uchar* data, qsizetype size)
        : data_(data)
        , size_(size)
        , reader_(MemoryReader(data))
    {
    }
    qsizetype size() const override { return size_; }
    const ByteReader& walkReader() override { return reader_; }
    const ByteReader& gapReader() override { return reader_; }
    const ByteReader& frameReader() override { return reader_; }
    // The result is put together over the input.
    uchar* piece(qsizetype from, qsizetype) override { return data_ + from; }
    void fill(qsizetype, qsizetype) override { }
    void store(qsizetype, qsizetype) override { }
    void patch(qsizetype at, const uchar* bytes, qsizetype count) override
    {
        std::memmove(data_ + at, bytes, std::size_t(count));
    }
    void exchangeVolumes(qsizetype tagsEnd) override { ExchangeVolumeAdjustments(data_, tagsEnd); }
    bool broken() const override { return false; }

private:
    uchar* data_;
    qsizetype size_;
    ByteReader reader_;
};

} // namespace

LosslessSwapResult SwapChannelsLosslessly(QByteArray file)
{
    // The result is written over the file's own bytes (a copy when the caller shares them),
    // each part once it has been read.
    MemoryMedium medium(reinterpret_cast<uchar*>(file.data()), file.size());
    LosslessSwapResult result = Exchange(medium).run();
    if (result.outcome == LosslessOutcome::Swapped || result.outcome == LosslessOutcome::Mono)
        result.bytes = std::move(file);
    return result;
}

namespace {

// A file read in pieces, at most the size it had when it was opened, and a result written as
// it is made. A stop request ends the run at the next piece.
class FileMedium final : public Medium {
public:
    FileMedium(int input, qsizetype size, const QString& inputName, const QString& destination,
               const StopFlag* stop)
        : input_(input)
        , size_(size)
        , inputName_(inputName)
        , destination_(destination)
        , stop_(stop)
        // Each window is refilled from the input once its reader has moved past it, keeping
        // what lies just behind; a window of a piece's size reads most bytes only once. The
        // frames are asked for right behind the walk (its lookahead and a little more is kept),
        // so they are read from its window: the frames' reader is never used across a call of
        // the walk's.
        , walk_(size, kPiece, kFrameWalkLookahead + 64 * 1024, inputRead())
        , gaps_(size, 64 * 1024, 0, inputRead())
        , walkReader_([this](qsizetype at, qsizetype count) { return walk_.bytes(at, count); })
        , gapReader_([this](qsizetype at, qsizetype count) { return gaps_.bytes(at, count); })
        , frameReader_(walkReader_)
    {
    }
    ~FileMedium() override
    {
        if (output_ >= 0)
            ::close(output_);
    }

    qsizetype size() const override { return size_; }
    const ByteReader& walkReader() override { return walkReader_; }
    const ByteReader& gapReader() override { return gapReader_; }
    const ByteReader& frameReader() override { return frameReader_; }
    uchar* piece(qsizetype from, qsizetype count) override
    {
        piece_.resize(std::size_t(count));
        pieceFrom_ = from;
        return piece_.data();
    }
    void fill(qsizetype at, qsizetype count) override
    {
        readAt(at, piece_.data() + (at - pieceFrom_), count);
    }
    void store(qsizetype from, qsizetype count) override
    {
        if (broken() || !open())
            return;
        writeAll(piece_.data(), count);
        // The disk starts on the piece now rather than all of the file at the closing sync.
        if (!broken())
            ::sync_file_range(output_, off_t(from), off_t(count), SYNC_FILE_RANGE_WRITE);
    }
    void patch(qsizetype at, const uchar* bytes, qsizetype count) override
    {
        if (broken() || !open())
            return;
        if (!WriteAt(output_, bytes, count, at))
            fail(QStringLiteral("Cannot write"), destination_, errno);
    }
    void exchangeVolumes(qsizetype tagsEnd) override
    {
        if (tagsEnd == 0 || broken())
            return;
        // The tags in front, which are not audio: read whole to be changed in place.
        QByteArray tags(tagsEnd, Qt::Uninitialized);
        auto* data = reinterpret_cast<uchar*>(tags.data());
        for (qsizetype done = 0; done < tagsEnd; done += kPiece)
            if (!readAt(done, data + done, qMin(kPiece, tagsEnd - done)))
                return;
        ExchangeVolumeAdjustments(data, tagsEnd);
        patch(0, data, tagsEnd);
    }
    bool broken() const override { return outcome_.has_value(); }

    // Ends the run: the result file's descriptor closed, and for anything but a result the
    // file it created taken away again (one that was there is left empty).
    LosslessSwapResult finish(LosslessSwapResult result)
    {
        if (!broken() && (result.outcome == LosslessOutcome::Swapped ||
                          result.outcome == LosslessOutcome::Mono)) {
            if (open() && ::close(std::exchange(output_, -1)) != 0)
                fail(QStringLiteral("Cannot write"), destination_, errno);
            if (!broken())
                return result;
        }
        if (broken()) {
            result.outcome = *outcome_;
            result.reason = reason_;
        }
        if (output_ >= 0) {
            if (created_)
                ::unlink(QFile::encodeName(destination_).constData());
            else
                (void)::ftruncate(output_, 0);
            ::close(std::exchange(output_, -1));
        }
        result.bytes.clear();
        return result;
    }

private:
    FileWindow::Read inputRead()
    {
        return
            [this](qsizetype at, uchar* into, qsizetype count) { return readAt(at, into, count); };
    }

    bool readAt(qsizetype at, uchar* into, qsizetype count)
    {
        if (broken())
            return false;
        for (qsizetype done = 0; done < count; done += kPiece) {
            // Reads that stall (a network or FUSE file) are given up at the next piece once the
            // run is stopped.
            if (stopped())
                return false;
            if (ReadAt(input_, into + done, qMin(kPiece, count - done), at + done))
                continue;
            if (errno != 0) {
                fail(QStringLiteral("Cannot read"), inputName_, errno);
            } else {
                outcome_ = LosslessOutcome::Failed;
                reason_ = QStringLiteral("\"%1\" became shorter while it was read.")
                              .arg(QDir::toNativeSeparators(inputName_));
            }
            return false;
        }
        return true;
    }

    bool open()
    {
        if (output_ >= 0)
            return true;
        if (stopped())
            return false;
        const QByteArray name = QFile::encodeName(destination_);
        constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
        output_ = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0666);
        created_ = output_ >= 0;
        if (output_ < 0 && errno == EEXIST)
            output_ = ::open(name.constData(), flags | O_TRUNC);
        if (output_ < 0) {
            fail(QStringLiteral("Cannot write"), destination_, errno);
            return false;
        }
        return true;
    }

    // Writes the result's next bytes, in order: the file's own offset says where.
    void writeAll(const uchar* bytes, qsizetype count)
    {
        for (qsizetype done = 0; done < count;) {
            if (stopped())
                return;
            const ssize_t wrote = ::write(output_, bytes + done, std::size_t(count - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return fail(QStringLiteral("Cannot write"), destination_,
                            wrote < 0 ? errno : ENOSPC);
            done += wrote;
        }
    }

    // Whether the run was asked to stop: it then ends as stopped.
    bool stopped()
    {
        if (!StopRequested(stop_))
            return false;
        outcome_ = LosslessOutcome::Failed;
        reason_ = StoppedReason();
        return true;
    }

    void fail(const QString& what, const QString& path, int error)
    {
        outcome_ = LosslessOutcome::Failed;
        reason_ = QStringLiteral("%1 \"%2\": %3")
                      .arg(what, QDir::toNativeSeparators(path),
                           QString::fromLocal8Bit(std::strerror(error)));
    }

    int input_;
    qsizetype size_;
    QString inputName_;
    QString destination_;
    const StopFlag* stop_;
    int output_ = -1;
    bool created_ = false;
    std::optional<LosslessOutcome> outcome_;
    QString reason_;
    std::vector<uchar> piece_;
    qsizetype pieceFrom_ = 0; // where the piece stands in the result
    FileWindow walk_;
    FileWindow gaps_;
    ByteReader walkReader_;
    ByteReader gapReader_;
    ByteReader frameReader_;
};

} // namespace

LosslessSwapResult SwapFileLosslessly(const QString& input, const QString& destination,
                                      const StopFlag* stop)
{
    LosslessSwapResult result;
    result.outcome = LosslessOutcome::Failed;
    const auto failed = [&result](const QString& what, const QString& path, int error) {
        result.reason = QStringLiteral("%1 \"%2\": %3")
                            .arg(what, QDir::toNativeSeparators(path),
                                 QString::fromLocal8Bit(std::strerror(error)));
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
    FileMedium medium(source.fd, qsizetype(info.st_size), input, destination, stop);
    return medium.finish(Exchange(medium).run());
}

} // namespace brackenhue
