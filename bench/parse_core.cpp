// The Huffman parse alone, on one thread: every granule channel of a file's stereo frames
// checked (as left/right granules are) or, with --negate, every second channel negated (as
// mid/side granules are), in batches of 512 frames as the exchange hands them over. Prints the
// best round's speed in bytes of the file per second. For work on the parse itself, where the
// whole swap's figures move too much with the other processor's load.
//
//   parse_core [--narrow] [--negate] INPUT [ROUNDS]

#include "engine/lossless/InfoFrame.h"
#include "engine/lossless/Layer3.h"
#include "engine/lossless/MpegFrames.h"
#include "engine/lossless/WideParse.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

using namespace brackenhue::lossless;

namespace {

struct Batch {
    int sampleRateIndex = 0;
    std::vector<ChannelData> channels;
};

} // namespace

int main(int argc, char** argv)
{
    int arg = 1;
    bool negate = false;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--narrow") == 0)
            AllowWideParse(false);
        else if (std::strcmp(argv[arg], "--negate") == 0)
            negate = true;
    }
    if (arg >= argc) {
        std::fputs("usage: parse_core [--narrow] [--negate] INPUT [ROUNDS]\n", stderr);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[arg]));
    const int rounds = arg + 1 < argc ? std::atoi(argv[arg + 1]) : 20;
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "parse_core: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());

    // The main data stream, and where each granule's channels lie in it.
    std::vector<uchar> stream;
    std::deque<SideInfo> infos;
    std::vector<Batch> batches(1);
    int framesInBatch = 0;
    FrameWalk walk(FindAudioRegion(bytes), MemoryReader(data));
    bool first = true;
    while (const std::optional<Frame> frame = walk.next()) {
        const FrameHeader& header = frame->header;
        Frame local = *frame;
        local.offset = 0;
        const uchar* at = data + frame->offset;
        const qsizetype area = header.sideInfoOffset() + header.sideInfoSize();
        if (header.layer != 3 || (first && IsInfoFrame(at, local)) || area > frame->present) {
            first = false;
            continue;
        }
        first = false;
        uchar sideInfo[kSideInfoBufferSize] = {};
        std::memcpy(sideInfo, at + header.sideInfoOffset(), std::size_t(header.sideInfoSize()));
        const SideInfo& info = infos.emplace_back(ReadSideInfo(sideInfo, header));
        const auto areaStart = qint64(stream.size());
        stream.insert(stream.end(), at + area, at + frame->present);
        if (header.channels() != 2)
            continue;
        if (batches.back().channels.empty())
            batches.back().sampleRateIndex = header.sampleRateIndex;
        qint64 start = 8 * (areaStart - info.mainDataBegin);
        for (int granule = 0; granule < header.granules(); ++granule) {
            const GranuleChannel* channels = info.granule[granule];
            if (start >= 0) {
                for (int channel = negate ? 1 : 0; channel < 2; ++channel) {
                    const qint64 offset = channel == 0 ? 0 : channels[0].part23Length;
                    batches.back().channels.push_back(
                        {start + offset, &channels[channel],
                         ScalefactorBits(channels[channel], header, info.scfsi[channel], granule)});
                }
            }
            start += channels[0].part23Length + channels[1].part23Length;
        }
        if (++framesInBatch == 512) {
            batches.emplace_back();
            framesInBatch = 0;
        }
    }
    stream.resize(stream.size() + 64, 0);

    qint64 best = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const Batch& batch : batches) {
            const int count = int(batch.channels.size());
            const bool fits = negate ? NegateManySpectra(stream.data(), batch.channels.data(),
                                                         count, batch.sampleRateIndex)
                                     : CheckManySpectra(stream.data(), batch.channels.data(), count,
                                                        batch.sampleRateIndex);
            if (!fits) {
                std::fputs("parse_core: the file's audio data does not parse\n", stderr);
                return 1;
            }
        }
        const qint64 elapsed = timer.nsecsElapsed();
        best = best < 0 ? elapsed : qMin(best, elapsed);
    }
    std::printf("%lld bytes in %.2f ms: %.0f MB/s\n", static_cast<long long>(bytes.size()),
                double(best) / 1e6, double(bytes.size()) * 1e3 / double(best));
    return 0;
}
