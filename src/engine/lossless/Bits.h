#pragma once

#include <QtEndian>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <memory>

namespace brackenhue::lossless {

// A growing run of bytes that leaves what it grows by as it is, for buffers that are filled
// right after they grow, and that moves its bytes with memcpy when it needs more room.
class ByteBuffer {
public:
    uchar* data() { return bytes_.get(); }
    const uchar* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    void resize(std::size_t size)
    {
        if (size > capacity_) {
            const std::size_t capacity = std::max(size, 2 * capacity_);
            std::unique_ptr<uchar[]> bytes(new uchar[capacity]);
            if (size_ > 0)
                std::memcpy(bytes.get(), bytes_.get(), size_);
            bytes_ = std::move(bytes);
            capacity_ = capacity;
        }
        size_ = size;
    }
    void clear() { size_ = 0; }
    // Lets the first `count` bytes go.
    void dropFront(std::size_t count)
    {
        std::memmove(bytes_.get(), bytes_.get() + count, size_ - count);
        size_ -= count;
    }

private:
    std::unique_ptr<uchar[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Bit access on MSB-first bitstreams. Every buffer these work on keeps kBitSlack readable and
// writable bytes past its last bit, so a 64-bit word can be loaded anywhere inside it.
inline constexpr qsizetype kBitSlack = 8;

inline quint64 LoadBigEndian64(const uchar* at)
{
    quint64 word;
    std::memcpy(&word, at, sizeof word);
    return qFromBigEndian(word);
}

inline void StoreBigEndian64(uchar* at, quint64 value)
{
    const quint64 word = qToBigEndian(value);
    std::memcpy(at, &word, sizeof word);
}

// The 64 bits from bit position `bit` on: at least 57 of them come from the buffer.
inline quint64 BitWindow(const uchar* data, qint64 bit)
{
    return LoadBigEndian64(data + (bit >> 3)) << (bit & 7);
}

inline void FlipBit(uchar* data, qint64 bit)
{
    data[bit >> 3] ^= uchar(0x80u >> (bit & 7));
}

// Puts `count` bytes at `to`, each byte of them the 8 bits from bit `offset` (0 to 7) of a byte
// of `from` on; reads count + 1 bytes from `from`.
void ShiftBytes(uchar* to, const uchar* from, int offset, qint64 count);

// Copies `count` bits from src at srcBit to dst at dstBit. The ranges must not overlap. Once
// dst is at a byte boundary, whole bytes are stored (ShiftBytes); what is left, and the bits
// before the boundary, are merged in under a mask.
inline void CopyBits(uchar* dst, qint64 dstBit, const uchar* src, qint64 srcBit, qint64 count)
{
    const auto masked = [&](int n) {
        const quint64 value = BitWindow(src, srcBit) >> (64 - n);
        const int shift = 64 - int(dstBit & 7) - n;
        const quint64 mask = ((quint64(1) << n) - 1) << shift;
        uchar* word = dst + (dstBit >> 3);
        StoreBigEndian64(word, (LoadBigEndian64(word) & ~mask) | (value << shift));
        srcBit += n;
        dstBit += n;
        count -= n;
    };
    if ((dstBit & 7) != 0 && count > 0)
        masked(int(qMin<qint64>(count, 8 - (dstBit & 7))));
    // dst is at a byte boundary now: whole bytes, each put together from two bytes of src (the
    // byte after the last one's bits is read too: it is inside src or its slack).
    if (const qint64 bytes = count >> 3; bytes > 0) {
        ShiftBytes(dst + (dstBit >> 3), src + (srcBit >> 3), int(srcBit & 7), bytes);
        srcBit += 8 * bytes;
        dstBit += 8 * bytes;
        count -= 8 * bytes;
    }
    while (count > 0)
        masked(int(qMin<qint64>(count, 56)));
}

// CopyBits where both ranges start at the same bit of a byte: whole bytes copied as they are,
// the first and last bytes' own bits merged in under a mask.
inline void CopyAlignedBits(uchar* dst, qint64 dstBit, const uchar* src, qint64 srcBit,
                            qint64 count)
{
    Q_ASSERT((dstBit & 7) == (srcBit & 7));
    if (count <= 0)
        return;
    const int lead = int(dstBit & 7);
    uchar* to = dst + (dstBit >> 3);
    const uchar* from = src + (srcBit >> 3);
    const qint64 end = lead + count; // bits from the first byte's first
    const auto merge = [](uchar& into, uchar bits, uchar mask) {
        into = uchar((into & ~mask) | (bits & mask));
    };
    if (end <= 8) {
        merge(to[0], from[0], uchar((0xFFu >> lead) & (0xFFu << (8 - end))));
        return;
    }
    merge(to[0], from[0], uchar(0xFFu >> lead));
    const qint64 whole = end / 8 - 1; // the bytes between the first and the last
    std::memcpy(to + 1, from + 1, std::size_t(whole));
    if (const int tail = int(end & 7); tail != 0)
        merge(to[whole + 1], from[whole + 1], uchar(0xFFu << (8 - tail)));
}

} // namespace brackenhue::lossless
