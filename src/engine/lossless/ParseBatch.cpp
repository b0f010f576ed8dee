#include "engine/lossless/ParseBatch.h"

#include "engine/lossless/Bits.h"

#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <utility>

namespace brackenhue::lossless {

void ParseBatch::add(std::size_t index, const Frame& frame, bool negate, const uchar* bytes,
                     const ChannelData* channels, int count, qint64 streamBit)
{
    qint64 first = channels[0].start;
    qint64 end = channels[0].start + channels[0].channel->part23Length;
    for (int k = 1; k < count; ++k) {
        first = std::min(first, channels[k].start);
        end = std::max(end, channels[k].start + channels[k].channel->part23Length);
    }
    // The bytes the channels are in, and what the parse may read past them.
    const qint64 firstByte = first >> 3;
    const auto length = std::size_t(((end + 7) >> 3) - firstByte + kBitSlack);
    const std::size_t at = bytes_.size();
    bytes_.resize(at + length);
    std::memcpy(bytes_.data() + at, bytes + firstByte, length);

    BatchFrame batched;
    batched.index = index;
    batched.frame = frame;
    batched.negate = negate;
    batched.firstParse = int(parses_.size());
    batched.parseCount = count;
    frames_.push_back(batched);
    for (int k = 0; k < count; ++k) {
        Parse parse;
        parse.streamBit = streamBit + channels[k].start;
        parse.copyBit = 8 * qint64(at) + channels[k].start - 8 * firstByte;
        parse.channel = *channels[k].channel;
        parse.part2Bits = channels[k].part2Bits;
        parses_.push_back(parse);
    }
}

std::vector<ChannelData> ParseBatch::channelData(bool negate, int frame) const
{
    std::vector<ChannelData> data;
    data.reserve(parses_.size());
    for (int i = 0; i < int(frames_.size()); ++i) {
        const BatchFrame& batched = frames_[std::size_t(i)];
        if (frame >= 0 ? i != frame : batched.negate != negate)
            continue;
        for (int k = 0; k < batched.parseCount; ++k) {
            const Parse& parse = parses_[std::size_t(batched.firstParse + k)];
            data.push_back({parse.copyBit, &parse.channel, parse.part2Bits});
        }
    }
    return data;
}

void ParseBatch::run()
{
    damaged_.reset();
    uchar* copy = bytes_.data();
    const std::vector<ChannelData> checks = channelData(false);
    const std::vector<ChannelData> negations = channelData(true);
    if (CheckManySpectra(copy, checks.data(), int(checks.size()), sampleRateIndex_) &&
        NegateManySpectra(copy, negations.data(), int(negations.size()), sampleRateIndex_))
        return;
    // Nothing was negated: frame by frame, the first damaged one is found.
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const std::vector<ChannelData> parses = channelData(false, int(i));
        const int count = int(parses.size());
        const bool fits = frames_[i].negate
                              ? NegateSpectra(copy, parses.data(), count, sampleRateIndex_)
                              : CheckSpectra(copy, parses.data(), count, sampleRateIndex_);
        if (!fits) {
            damaged_ = i;
            return;
        }
    }
}

void ParseBatch::clear()
{
    bytes_.clear();
    frames_.clear();
    parses_.clear();
    damaged_.reset();
}

namespace {

// Parse threads stay for the next batch or file: starting a thread for each costs more than a
// batch's parse takes to hand over.
QThreadPool& ParsePool()
{
    static QThreadPool pool;
    return pool;
}

} // namespace

ParseWorker::~ParseWorker()
{
    wait();
}

void ParseWorker::start(ParseBatch& batch)
{
    {
        const std::lock_guard lock(mutex_);
        batch_ = &batch;
        done_ = false;
    }
    ParsePool().start([this, &batch] {
        batch.run();
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    });
}

ParseBatch* ParseWorker::wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return batch_ == nullptr || done_; });
    return std::exchange(batch_, nullptr);
}

} // namespace brackenhue::lossless
