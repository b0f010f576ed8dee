#pragma once

#include "engine/lossless/Bits.h"
#include "engine/lossless/Layer3.h"
#include "engine/lossless/MpegFrames.h"

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace brackenhue::lossless {

// The parses of a run of frames, on a copy of their channels' bits, so that they can run on
// another thread while the exchange goes on with later frames: left/right granules' channels,
// which are only checked, and mid/side granules' second channels, which are negated in the copy
// (to be copied back into the stream).
class ParseBatch {
public:
    // Kept small: the batch is filled on one thread and read on others.
    struct Parse {
        qint64 copyBit = 0; // where the channel's data starts in the copy
        GranuleChannel channel;
        int part2Bits = 0;
    };
    struct BatchFrame {
        std::size_t index = 0;  // in the file
        qsizetype offset = 0;   // in the file
        qint64 streamShift = 0; // from a bit of the copy to the same bit of the stream
        bool negate = false;
        int firstParse = 0;
        int parseCount = 0;
        qint64 streamBit(const Parse& parse) const { return parse.copyBit + streamShift; }
    };

    // Adds a frame's parses: `bytes` holds the main data stream from its bit 0, at least up to
    // the end of each channel given and kBitSlack bytes more.
    void add(std::size_t index, const Frame& frame, bool negate, const uchar* bytes,
             const ChannelData* channels, int count, qint64 streamBit);

    bool empty() const { return frames_.empty(); }
    std::size_t frameCount() const { return frames_.size(); }
    int sampleRateIndex() const { return sampleRateIndex_; }
    void setSampleRateIndex(int index) { sampleRateIndex_ = index; }
    const std::vector<BatchFrame>& frames() const { return frames_; }
    const std::vector<Parse>& parses() const { return parses_; }
    const uchar* copy() const { return bytes_.data(); }

    // Runs the parses, all at once: afterwards damaged() tells the first frame whose data is
    // damaged, if one is (parsed frame by frame to find it).
    void run();
    std::optional<std::size_t> damaged() const { return damaged_; }

    // The same in parts, which threads may take side by side: each part's frames have bytes of
    // their own in the copy. Each part runs once; finish() comes after all are done.
    static constexpr int kParts = 8;
    void runPart(int part);
    void finish();

    void clear();

private:
    std::vector<ChannelData> channelData(bool negate, std::size_t first, std::size_t end) const;
    std::pair<std::size_t, std::size_t> partFrames(int part) const;
    bool runFrames(std::size_t first, std::size_t end);

    bool partFits_[kParts] = {};

    int sampleRateIndex_ = 0;
    ByteBuffer bytes_;
    std::vector<BatchFrame> frames_;
    std::vector<Parse> parses_;
    std::optional<std::size_t> damaged_;
};

// Runs one batch at a time for its owner, on a thread of a pool the exchanges share: the
// pool's thread and the owner, once it waits, each take the parts not yet taken. The owner
// waits only for parts under way, never for a pool thread still to start (which then finds
// nothing to take), and first by spinning a little, as a part is short. A pool task that has
// run its parts stays a little for the next batch.
class ParseWorker {
public:
    ParseWorker();
    ~ParseWorker();
    ParseWorker(const ParseWorker&) = delete;
    ParseWorker& operator=(const ParseWorker&) = delete;

    // Starts running the batch, which stays the worker's until wait() gives it back.
    void start(ParseBatch& batch);
    // Waits until the batch started last is done: it, or nullptr when none is under way.
    ParseBatch* wait();

    // What the pool's tasks share with the owner; a task that starts late holds it, not the
    // owner.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    ParseBatch* batch_ = nullptr; // under way, or done and not yet waited for
    quint32 generation_ = 0;      // of the batch under way
};

} // namespace brackenhue::lossless
