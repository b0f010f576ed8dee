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
    const auto* data = reinterpret_cast<const uchar*>(file.constData());
    const std::vector<Frame> frames = FindFrames(data, FindAudioRegion(file));
    if (frames.empty())
        return std::nullopt;

    StreamLength length;
    if (IsInfoFrame(data, frames.front())) {
        if (const std::optional<Gapless> gapless = ReadGapless(data, frames.front())) {
            length.gapless = true;
            length.encoderDelay = gapless->delay;
            length.encoderPadding = gapless->padding;
        }
    }
    // Delay and padding describe the file the Info frame opens: up to the next change of stream.
    qint64 firstStreamSamples = 0;
    int firstRate = frames.front().header.sampleRate;
    bool inFirstStream = true;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        if (i > 0 && frame.streamStart)
            inFirstStream = false;
        if (frame.present < frame.length || IsInfoFrame(data, frame))
            continue;
        const FrameHeader& header = frame.header;
        if (length.channels == 0) {
            length.channels = header.channels();
        } else if (length.channelsChangeAt < 0 && header.channels() != length.channels) {
            length.channelsChangeAt = frame.offset;
            length.channelsChangeSeconds = length.seconds();
        }
        const int samples =
            header.layer == 1 ? 384 : (header.layer == 3 && header.lsf() ? 576 : 1152);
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
        const qint64 trimmed = std::min<qint64>(firstStreamSamples, qint64(length.encoderDelay) +
                                                                        length.encoderPadding);
        for (StreamLength::Part& part : length.parts) {
            if (part.sampleRate == firstRate) {
                part.samples -= trimmed;
                break;
            }
        }
    }
    return length;
}

} // namespace brackenhue::lossless
