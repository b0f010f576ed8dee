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

std::vector<ChannelData> ParseBatch::channelData(bool negate, std::size_t first,
                                                 std::size_t end) const
{
    std::vector<ChannelData> data;
    data.reserve(parses_.size());
    for (std::size_t i = first; i < end; ++i) {
        const BatchFrame& batched = frames_[i];
        if (batched.negate != negate)
            continue;
        for (int k = 0; k < batched.parseCount; ++k) {
            const Parse& parse = parses_[std::size_t(batched.firstParse + k)];
            data.push_back({parse.copyBit, &parse.channel, parse.part2Bits});
        }
    }
    return data;
}

std::pair<std::size_t, std::size_t> ParseBatch::partFrames(int part) const
{
    const std::size_t count = frames_.size();
    return {count * std::size_t(part) / kParts, count * std::size_t(part + 1) / kParts};
}

bool ParseBatch::runFrames(std::size_t first, std::size_t end)
{
    uchar* copy = bytes_.data();
    const std::vector<ChannelData> checks = channelData(false, first, end);
    const std::vector<ChannelData> negations = channelData(true, first, end);
    return CheckManySpectra(copy, checks.data(), int(checks.size()), sampleRateIndex_) &&
           NegateManySpectra(copy, negations.data(), int(negations.size()), sampleRateIndex_);
}

void ParseBatch::runPart(int part)
{
    const auto [first, end] = partFrames(part);
    partFits_[part] = runFrames(first, end);
}

void ParseBatch::finish()
{
    damaged_.reset();
    uchar* copy = bytes_.data();
    for (int part = 0; part < kParts; ++part) {
        if (partFits_[part])
            continue;
        // Nothing of this part was negated: frame by frame, the first damaged one is found.
        const auto [first, end] = partFrames(part);
        for (std::size_t i = first; i < end; ++i) {
            const BatchFrame& frame = frames_[i];
            const std::vector<ChannelData> parses = channelData(frame.negate, i, i + 1);
            const int count = int(parses.size());
            const bool fits = frame.negate
                                  ? NegateSpectra(copy, parses.data(), count, sampleRateIndex_)
                                  : CheckSpectra(copy, parses.data(), count, sampleRateIndex_);
            if (!fits) {
                damaged_ = i;
                return;
            }
        }
    }
}

void ParseBatch::run()
{
    // On one thread, as one part: the fewer the parses' runs, the busier the lanes.
    const bool fits = runFrames(0, frames_.size());
    std::fill(std::begin(partFits_), std::end(partFits_), fits);
    finish();
}

void ParseBatch::clear()
{
    taken_.store(0, std::memory_order_relaxed);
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
        for (int part = batch.take(); part < ParseBatch::kParts; part = batch.take())
            batch.runPart(part);
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    });
}

ParseBatch* ParseWorker::wait()
{
    if (batch_ == nullptr)
        return nullptr;
    // The parts the pool's thread has not taken yet run here.
    for (int part = batch_->take(); part < ParseBatch::kParts; part = batch_->take())
        batch_->runPart(part);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    ParseBatch* batch = std::exchange(batch_, nullptr);
    batch->finish();
    return batch;
}

} // namespace brackenhue::lossless
