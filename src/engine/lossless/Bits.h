#pragma once

#include <QtEndian>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Copies `count` bits from src at srcBit to dst at dstBit. The ranges must not overlap. Once
// dst is at a byte boundary, whole 16-byte blocks (with SSE2) and then 64-bit words are stored,
// each byte put together from two bytes of src; what is left, and the bits before the
// boundary, are merged in under a mask.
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
    const int offset = int(srcBit & 7);
    const uchar* from = src + (srcBit >> 3);
    uchar* to = dst + (dstBit >> 3);
#if defined(__SSE2__)
    // Each byte is (src byte << offset) | (next src byte >> (8 - offset)): the shifts go by
    // 16-bit lanes, and the bits they carry across a lane's two bytes are masked off.
    if (count >= 128) {
        const __m128i left = _mm_cvtsi32_si128(offset);
        const __m128i right = _mm_cvtsi32_si128(8 - offset);
        const __m128i high = _mm_set1_epi8(char(0xFF << offset));
        const __m128i low = _mm_set1_epi8(char(0xFF >> (8 - offset)));
        // The byte after a block's last bit is read too: it is inside src or its slack.
        for (qint64 blocks = count >> 7; blocks > 0; --blocks, from += 16, to += 16) {
            __m128i first;
            __m128i next;
            std::memcpy(&first, from, sizeof first);
            std::memcpy(&next, from + 1, sizeof next);
            const __m128i bytes = _mm_or_si128(_mm_and_si128(_mm_sll_epi16(first, left), high),
                                               _mm_and_si128(_mm_srl_epi16(next, right), low));
            std::memcpy(to, &bytes, sizeof bytes);
        }
        const qint64 done = (count >> 7) << 7;
        srcBit += done;
        dstBit += done;
        count -= done;
    }
#endif
    qint64 words = count >> 6;
    // The byte after a word's last bit is read too: it is inside src or its slack.
    for (; words > 0; --words, from += 8, to += 8) {
        const quint64 high = LoadBigEndian64(from) << offset;
        const quint64 low = offset == 0 ? 0 : quint64(from[8]) >> (8 - offset);
        StoreBigEndian64(to, high | low);
    }
    const qint64 done = (count >> 6) << 6;
    srcBit += done;
    dstBit += done;
    count -= done;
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
