/*
 * Measures how long an MPEG audio file plays by walking its frames with FrameWalk over the region
 * FindAudioRegion gives, reading each frame's bytes only to tell tag frames from audio. Samples
 * are summed per sample rate, whole audio frames are counted, and the first change in channel
 * count is recorded. When the first frame is an Info frame with gapless data, its delay and
 * padding are taken off the first stream. The in-memory overload wraps the bytes in MemoryReader
 * and takes the same path.
 */
#include "engine/lossless/StreamLength.h"

#include "engine/lossless/InfoFrame.h"
#include "engine/lossless/MpegFrames.h"

#include <algorithm>

namespace brackenhue::lossless {

double StreamLength::seconds() const
{
    double total = 0;
    for (const Part& part : parts)
        total += double(part.samples) / part.sampleRate;
    return total;
}

qint64 StreamLength::samples() const
{
    qint64 total = 0;
    for (const Part& part : parts)
        total += part.samples;
    return total;
}

std::optional<StreamLength> MeasureStreamLength(const QByteArray& file)
{
    return MeasureStreamLength(file.size(),
                               MemoryReader(reinterpret_cast<const uchar*>(file.constData())));
}

std::optional<StreamLength> MeasureStreamLength(qsizetype size, const ByteReader& bytes)
{
    FrameWalk walk(FindAudioRegion(size, bytes), bytes);
    // Whether a frame holds a tag rather than audio, from its own bytes.
    const auto isInfoFrame = [&bytes](const Frame& frame, std::optional<Gapless>* gapless) {
        // Offsets in the frame then count from `data`, which starts at the frame's own first byte.
        Frame local = frame;
        local.offset = 0;
        const uchar* data = bytes(frame.offset, frame.present);
        if (!IsInfoFrame(data, local))
            return false;
        if (gapless != nullptr)
            *gapless = ReadGapless(data, local);
        return true;
    };
    std::optional<Frame> frame = walk.next();
    if (!frame)
        return std::nullopt;

    StreamLength length;
    std::optional<Gapless> gapless;
    // Gapless values come only from the first frame; a later Info frame only adds to
    // tagFrameSeconds.
    if (isInfoFrame(*frame, &gapless) && gapless) {
        length.gapless = true;
        length.encoderDelay = gapless->delay;
        length.encoderPadding = gapless->padding;
    }
    // Delay and padding describe the file the Info frame opens: up to the next change of stream.
    qint64 firstStreamSamples = 0;
    const int firstRate = frame->header.sampleRate;
    bool inFirstStream = true;
    for (bool first = true; frame; frame = walk.next(), first = false) {
        // Checked before the cut-off test below, so a cut-off frame that starts a new stream still
        // ends the first one.
        if (!first && frame->streamStart)
            inFirstStream = false;
        const FrameHeader& header = frame->header;
        const int samples =
            header.layer == 1 ? 384 : (header.layer == 3 && header.lsf() ? 576 : 1152);
        if (frame->present < frame->length)
            continue;
        if (isInfoFrame(*frame, nullptr)) {
            // The opening Info frame is not counted here.
            if (!first)
                length.tagFrameSeconds += double(samples) / header.sampleRate;
            continue;
        }
        if (length.channels == 0) {
            length.channels = header.channels();
        } else if (length.channelsChangeAt < 0 && header.channels() != length.channels) {
            length.channelsChangeAt = frame->offset;
            length.channelsChangeSeconds = length.seconds();
        }
        // Parts stay in the order their rates first appear; a rate that returns later adds to its
        // earlier part.
        auto part = std::find_if(
            length.parts.begin(), length.parts.end(),
            [&](const StreamLength::Part& p) { return p.sampleRate == header.sampleRate; });
        if (part == length.parts.end()) {
            length.parts.push_back({header.sampleRate, 0});
            part = length.parts.end() - 1;
        }
        part->samples += samples;
        ++length.frames;
        if (inFirstStream)
            firstStreamSamples += samples;
    }
    if (length.gapless) {
        // Capped at the first stream's samples: a delay of 576 and padding of 1000 on a
        // 1152-sample first stream trims 1152, not 1576.
        const qint64 trimmed = std::min<qint64>(firstStreamSamples, qint64(length.encoderDelay) +
                                                                        length.encoderPadding);
        for (StreamLength::Part& part : length.parts) {
            // firstRate comes from the first frame, even when that frame is the Info frame.
            if (part.sampleRate == firstRate) {
                part.samples -= trimmed;
                break;
            }
        }
    }
    return length;
}

} // namespace brackenhue::lossless
