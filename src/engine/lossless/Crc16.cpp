#include "engine/lossless/Crc16.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
// GCC takes the intrinsics' undefined starting values for uninitialised ones.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace brackenhue::lossless {
namespace {

constexpr std::array<quint16, 256> MsbFirstTable()
{
    std::array<quint16, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? (crc << 1) ^ 0x8005u : crc << 1;
        table[byte] = quint16(crc);
    }
    return table;
}

// The reflected CRC eight bytes at a time ("slicing by 8"): table k gives a byte's contribution
// when k more bytes follow it. The music CRC covers the whole file, twice.
using ReflectedTables = std::array<std::array<quint16, 256>, 8>;

constexpr ReflectedTables MakeReflectedTables()
{
    ReflectedTables tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        tables[0][byte] = quint16(crc);
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const quint16 previous = tables[k - 1][byte];
            tables[k][byte] = quint16((previous >> 8) ^ tables[0][previous & 0xFFu]);
        }
    }
    return tables;
}

constexpr std::array<quint16, 256> kMsbFirst = MsbFirstTable();
constexpr ReflectedTables kReflected = MakeReflectedTables();

} // namespace

quint16 MpegCrc16(quint16 crc, const uchar* data, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i)
        crc = quint16((crc << 8) ^ kMsbFirst[((crc >> 8) ^ data[i]) & 0xFFu]);
    return crc;
}

quint16 ArcCrc16(const uchar* data, qsizetype length)
{
    return ArcCrc16(0, data, length);
}

namespace {

// The table-driven CRC (slicing by 8): the portable route, and the folding route's last bytes.
quint16 SlicedArcCrc16(quint16 start, const uchar* data, qsizetype length)
{
    unsigned crc = start;
    qsizetype i = 0;
    for (; i + 8 <= length; i += 8) {
        const unsigned low = (crc ^ data[i]) & 0xFFu;
        const unsigned high = ((crc >> 8) ^ data[i + 1]) & 0xFFu;
        crc = unsigned(kReflected[7][low] ^ kReflected[6][high] ^ kReflected[5][data[i + 2]] ^
                       kReflected[4][data[i + 3]] ^ kReflected[3][data[i + 4]] ^
                       kReflected[2][data[i + 5]] ^ kReflected[1][data[i + 6]] ^
                       kReflected[0][data[i + 7]]);
    }
    for (; i < length; ++i)
        crc = (crc >> 8) ^ kReflected[0][(crc ^ data[i]) & 0xFFu];
    return quint16(crc);
}

#if defined(__x86_64__)

// Folding with carry-less multiplication (PCLMULQDQ), where the processor has it. The CRC is the
// remainder of the data, read as a polynomial, modulo P = x^16 + x^15 + x^2 + 1 (bit-reflected:
// a byte's bit 0 is its highest power). The data is carried in 128-bit accumulators that are
// kept congruent to it modulo P rather than reduced: an accumulator S = H x^64 + L moves on by
// 128 bits as H (x^192 mod P) + L (x^128 mod P), two 64 x 16-bit products, and takes in the next
// 16 bytes with an XOR. What is left at the end, 16 bytes congruent to all that came before, and
// the last bytes then go through the table-driven CRC.

// x^n mod P, as the 16 coefficients of x^15 .. x^0.
constexpr quint32 PowerModP(int n)
{
    quint32 remainder = 1;
    for (int i = 0; i < n; ++i) {
        remainder <<= 1;
        if (remainder & 0x10000u)
            remainder ^= 0x18005u;
    }
    return remainder;
}

// A folding constant for a 64-bit lane, bit-reflected as the data is (x^k at bit 63 - k). The
// product of two reflected 64-bit values comes out one power short in a reflected 128-bit
// lane, so the constant for x^n is x^(n - 1) mod P.
constexpr quint64 FoldConstant(int n)
{
    const quint32 remainder = PowerModP(n - 1);
    quint64 reflected = 0;
    for (int i = 0; i < 16; ++i) {
        if ((remainder >> i) & 1u)
            reflected |= quint64(1) << (63 - i);
    }
    return reflected;
}

// The constants that fold an accumulator on by 16, 64 and 256 bytes, made by the compiler (made
// on every call, they would cost more than the fold of a frame's bytes).
constexpr quint64 kBy16[2] = {FoldConstant(128), FoldConstant(192)};
constexpr quint64 kBy64[2] = {FoldConstant(512), FoldConstant(576)};
constexpr quint64 kBy256[2] = {FoldConstant(2048), FoldConstant(2112)};

// Four accumulators, 64 bytes apart, hide the multiplier's latency; one folds on by 16 bytes.
constexpr qsizetype kFoldStride = 64;

__attribute__((target("pclmul,sse2"))) __m128i Fold(__m128i accumulator, __m128i constants,
                                                    __m128i next)
{
    const __m128i high = _mm_clmulepi64_si128(accumulator, constants, 0x00);
    const __m128i low = _mm_clmulepi64_si128(accumulator, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse2"))) __m128i Load128(const uchar* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The end of a fold: the accumulators (16 bytes apart, in order) folded into one, the 16-byte
// blocks of the data from `at` on folded in, and what is left through the table-driven CRC.
__attribute__((target("pclmul,sse2"))) quint16
FinishFold(const __m128i* lanes, int count, const uchar* data, qsizetype at, qsizetype length)
{
    const __m128i by16 = _mm_set_epi64x(qint64(kBy16[0]), qint64(kBy16[1]));
    __m128i folded = lanes[0];
    for (int lane = 1; lane < count; ++lane)
        folded = Fold(folded, by16, lanes[lane]);
    for (; at + 16 <= length; at += 16)
        folded = Fold(folded, by16, Load128(data + at));
    uchar rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), folded);
    return SlicedArcCrc16(SlicedArcCrc16(0, rest, sizeof rest), data + at, length - at);
}

// The CRC of at least kFoldStride bytes.
__attribute__((target("pclmul,sse2"))) quint16 FoldedArcCrc16(quint16 start, const uchar* data,
                                                              qsizetype length)
{
    // Lanes: x^(n+64) mod P for the high half (the lower 64 bits, reflected), x^n for the low.
    const __m128i by64 = _mm_set_epi64x(qint64(kBy64[0]), qint64(kBy64[1]));
    // A CRC that goes on from `start` is the CRC from zero of the data with `start` XOR-ed
    // onto its first two bytes.
    __m128i lanes[4] = {_mm_xor_si128(Load128(data), _mm_cvtsi32_si128(start)), Load128(data + 16),
                        Load128(data + 32), Load128(data + 48)};
    qsizetype at = kFoldStride;
    for (; at + kFoldStride <= length; at += kFoldStride) {
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane] = Fold(lanes[lane], by64, Load128(data + at + 16 * lane));
    }
    return FinishFold(lanes, 4, data, at, length);
}

bool HasCarrylessMultiply()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}

// The same with 512-bit registers (VPCLMULQDQ), four 128-bit accumulators in each: sixteen in
// four registers, 256 bytes apart, then folded into one as in FinishFold.
constexpr qsizetype kWideFoldStride = 256;

__attribute__((target("avx512f"))) __m512i Load512(const uchar* at)
{
    return _mm512_loadu_si512(at);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) quint16
WideFoldedArcCrc16(quint16 start, const uchar* data, qsizetype length)
{
    const __m512i by256 =
        _mm512_broadcast_i32x4(_mm_set_epi64x(qint64(kBy256[0]), qint64(kBy256[1])));
    __m512i lanes[4] = {
        _mm512_xor_si512(Load512(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(start))),
        Load512(data + 64), Load512(data + 128), Load512(data + 192)};
    qsizetype at = kWideFoldStride;
    for (; at + kWideFoldStride <= length; at += kWideFoldStride) {
        for (int lane = 0; lane < 4; ++lane) {
            const __m512i high = _mm512_clmulepi64_epi128(lanes[lane], by256, 0x00);
            const __m512i low = _mm512_clmulepi64_epi128(lanes[lane], by256, 0x11);
            lanes[lane] =
                _mm512_ternarylogic_epi64(high, low, Load512(data + at + 64 * lane), 0x96);
        }
    }

    __m128i parts[16];
    for (int lane = 0; lane < 4; ++lane) {
        parts[4 * lane] = _mm512_extracti32x4_epi32(lanes[lane], 0);
        parts[4 * lane + 1] = _mm512_extracti32x4_epi32(lanes[lane], 1);
        parts[4 * lane + 2] = _mm512_extracti32x4_epi32(lanes[lane], 2);
        parts[4 * lane + 3] = _mm512_extracti32x4_epi32(lanes[lane], 3);
    }
    return FinishFold(parts, 16, data, at, length);
}

bool HasWideCarrylessMultiply()
{
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    return has;
}

#endif

} // namespace

quint16 ArcCrc16(quint16 start, const uchar* data, qsizetype length)
{
#if defined(__x86_64__)
    if (length >= kWideFoldStride && HasWideCarrylessMultiply())
        return WideFoldedArcCrc16(start, data, length);
    if (length >= kFoldStride && HasCarrylessMultiply())
        return FoldedArcCrc16(start, data, length);
#endif
    return SlicedArcCrc16(start, data, length);
}

} // namespace brackenhue::lossless
