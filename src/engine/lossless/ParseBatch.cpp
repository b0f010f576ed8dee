#include "engine/lossless/ParseBatch.h"

#include "engine/lossless/Bits.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace brackenhue::lossless {
namespace {

// Copies a channel a word at a time: it was just stored as two 8-byte words (ReadSideInfo), and
// a 16-byte load across both would wait until they are done.
void CopyChannel(GranuleChannel& to, const GranuleChannel& from)
{
    static_assert(sizeof(GranuleChannel) == 16);
    auto* target = reinterpret_cast<uchar*>(&to);
    const auto* source = reinterpret_cast<const uchar*>(&from);
    quint64 words[2];
    std::memcpy(&words[0], source, 8);
    std::memcpy(&words[1], source + 8, 8);
    std::memcpy(target, &words[0], 8);
    std::memcpy(target + 8, &words[1], 8);
}

} // namespace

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
    batched.offset = frame.offset;
    batched.streamShift = streamBit + 8 * firstByte - 8 * qint64(at);
    batched.negate = negate;
    batched.firstParse = int(parses_.size());
    batched.parseCount = count;
    frames_.push_back(batched);
    for (int k = 0; k < count; ++k) {
        // Put together where it stays: a copy of it on the stack would be stored in pieces and
        // loaded whole, and such a load waits for the stores to be done.
        Parse& parse = parses_.emplace_back();
        parse.copyBit = 8 * qint64(at) + channels[k].start - 8 * firstByte;
        CopyChannel(parse.channel, *channels[k].channel);
        parse.part2Bits = channels[k].part2Bits;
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

struct ParseWorker::Shared {
    // The batch's generation (bits 32 to 63), the next part to take (16 to 31) and how many
    // taken parts are still running (0 to 15). A part is taken only while its generation is
    // the batch's, so a task that starts after its batch was done touches nothing else.
    std::atomic<quint64> state{0};
    ParseBatch* batch = nullptr; // read only once a part of it is taken
    std::mutex mutex;
    std::condition_variable idle;

    // A part of the batch of `generation` to run, or -1 when none is left.
    int take(quint32 generation)
    {
        quint64 now = state.load(std::memory_order_acquire);
        while (true) {
            const int next = int((now >> 16) & 0xFFFF);
            if (quint32(now >> 32) != generation || next >= ParseBatch::kParts)
                return -1;
            const quint64 taken = now + (quint64(1) << 16) + 1;
            if (state.compare_exchange_weak(now, taken, std::memory_order_acq_rel))
                return next;
        }
    }
    // A taken part has run.
    void done()
    {
        if ((state.fetch_sub(1, std::memory_order_acq_rel) & 0xFFFF) == 1) {
            const std::lock_guard lock(mutex);
            idle.notify_all();
        }
    }
    bool running() const { return (state.load(std::memory_order_acquire) & 0xFFFF) != 0; }
    quint32 generation() const { return quint32(state.load() >> 32); }

    // Whether a task waits for the next batch, having run all parts it could take of the one
    // of `generation`: the next is handed over soon after, and a task that stays on spares the
    // pool a thread's wake-up (a system call, and on a virtual machine a long wait) per batch.
    // One task at a time waits, a little, giving way to other threads; true when a new batch
    // came.
    bool awaitNext(quint32 generation)
    {
        if (waiting.fetch_add(1) > 0) {
            waiting.fetch_sub(1);
            return false;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (this->generation() == generation && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        waiting.fetch_sub(1);
        // start() may have counted on this task just before it stopped waiting.
        return this->generation() != generation;
    }
    std::atomic<int> waiting{0}; // tasks in awaitNext()
};

ParseWorker::ParseWorker()
    : shared_(std::make_shared<Shared>())
{
}

ParseWorker::~ParseWorker()
{
    wait();
}

void ParseWorker::start(ParseBatch& batch)
{
    batch_ = &batch;
    ++generation_;
    shared_->batch = &batch;
    // Seen by a task in awaitNext() before it stops waiting, or its wait is seen here.
    shared_->state.store(quint64(generation_) << 32);
    if (shared_->waiting.load() > 0)
        return;
    ParsePool().start([shared = shared_, generation = generation_]() mutable {
        while (true) {
            for (int part = shared->take(generation); part >= 0; part = shared->take(generation)) {
                shared->batch->runPart(part);
                shared->done();
            }
            if (!shared->awaitNext(generation))
                return;
            generation = shared->generation();
        }
    });
}

ParseBatch* ParseWorker::wait()
{
    if (batch_ == nullptr)
        return nullptr;
    // The parts the pool's thread has not taken yet run here.
    for (int part = shared_->take(generation_); part >= 0; part = shared_->take(generation_)) {
        batch_->runPart(part);
        shared_->done();
    }
    // Those it took: a part takes well under a millisecond, and a thread woken takes long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (shared_->running() && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__)
        __builtin_ia32_pause(); // leaves the core's resources to a thread beside it
#endif
    }
    if (shared_->running()) {
        std::unique_lock lock(shared_->mutex);
        shared_->idle.wait(lock, [this] { return !shared_->running(); });
    }
    ParseBatch* batch = std::exchange(batch_, nullptr);
    batch->finish();
    return batch;
}

} // namespace brackenhue::lossless
