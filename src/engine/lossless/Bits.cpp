#include "engine/lossless/Bits.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define BRACKENHUE_WIDE_BYTES 1
#endif

namespace brackenhue::lossless {

#ifdef BRACKENHUE_WIDE_BYTES
namespace {

#define BRACKENHUE_BYTES __attribute__((target("avx512f,avx512bw")))

// Each byte of `first` shifted left, with the bits shifted in from the byte after it (`next`
// holds those at the same place): 16-bit shifts, the bits carried across a pair masked off.
BRACKENHUE_BYTES inline __m512i Shifted(__m512i first, __m512i next, __m128i left, __m128i right,
                                        __m512i high, __m512i low)
{
    return _mm512_ternarylogic_epi32(_mm512_and_si512(_mm512_sll_epi16(first, left), high),
                                     _mm512_srl_epi16(next, right), low, 0xF8); // a | (b & c)
}

// 64 bytes at a time, the last ones under a mask (loads that are masked off do not fault).
BRACKENHUE_BYTES void ShiftBytesWide(uchar* to, const uchar* from, int offset, qint64 count)
{
    const __m128i left = _mm_cvtsi32_si128(offset);
    const __m128i right = _mm_cvtsi32_si128(8 - offset);
    const __m512i high = _mm512_set1_epi8(char(0xFF << offset));
    const __m512i low = _mm512_set1_epi8(char(0xFF >> (8 - offset)));
    for (; count >= 64; count -= 64, from += 64, to += 64) {
        _mm512_storeu_si512(to, Shifted(_mm512_loadu_si512(from), _mm512_loadu_si512(from + 1),
                                        left, right, high, low));
    }
    if (count > 0) {
        const __mmask64 mask = (quint64(1) << count) - 1;
        _mm512_mask_storeu_epi8(to, mask,
                                Shifted(_mm512_maskz_loadu_epi8(mask, from),
                                        _mm512_maskz_loadu_epi8(mask, from + 1), left, right, high,
                                        low));
    }
}

#undef BRACKENHUE_BYTES

bool WideBytes()
{
    static const bool supported =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return supported;
}

} // namespace
#endif

void ShiftBytes(uchar* to, const uchar* from, int offset, qint64 count)
{
#ifdef BRACKENHUE_WIDE_BYTES
    if (WideBytes()) {
        ShiftBytesWide(to, from, offset, count);
        return;
    }
#endif
    // Each byte is (from byte << offset) | (next byte >> (8 - offset)), eight at a time.
    for (; count >= 8; count -= 8, from += 8, to += 8) {
        const quint64 high = LoadBigEndian64(from) << offset;
        const quint64 low = offset == 0 ? 0 : quint64(from[8]) >> (8 - offset);
        StoreBigEndian64(to, high | low);
    }
    for (; count > 0; --count, ++from, ++to)
        *to = uchar((from[0] << offset) | (offset == 0 ? 0 : from[1] >> (8 - offset)));
}

} // namespace brackenhue::lossless
