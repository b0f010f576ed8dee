#include "engine/lossless/WideParse.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// GCC takes the intrinsics' undefined starting values for uninitialised ones.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// and converts the masks of gathers and scatters to a signed type of its own.
#pragma GCC diagnostic ignored "-Wsign-conversion"
#endif
#define BRACKENHUE_WIDE_PARSE 1
#endif

namespace brackenhue::lossless {
namespace {

std::atomic<bool> wideAllowed{true};

} // namespace

bool WideParseAvailable()
{
#ifdef BRACKENHUE_WIDE_PARSE
    static const bool supported =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return supported && wideAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void AllowWideParse(bool allowed)
{
    wideAllowed.store(allowed, std::memory_order_relaxed);
}

#ifdef BRACKENHUE_WIDE_PARSE
namespace {

constexpr int kLanes = 16;

// What each lane holds, a row of kLanes each: the parse's bit, its end, the pairs left in its
// region (for count1 values, the index of the next value) and where the region's tables are (its
// run table in the run tables' array, its first level in the entries' array, and 32 less the
// first level's width), and whether the lane runs. For the sign bits, a bitmap of the parse's
// bits from the byte it started in: the 32-bit word of it the lane's masks go to now, that
// word's bits so far and the next word's, where the bitmap starts among the bitmaps, and the
// first bit of that byte. Then the pairs and tables of the two regions after the lane's region
// (no pairs when there is none), and whether a count1 parse stopped for the scalar parse to go
// on.
enum Row {
    Bit,
    End,
    Left,
    Run,
    Root,
    RootShift,
    Live,
    kCheckRows, // those a parse that only checks keeps in registers
    SignWord = kCheckRows,
    SignBits,
    SignNext,
    SignBase,
    Origin,
    kHotRows, // the rows above stay in registers while the lanes run
    Left1 = kHotRows,
    Left2 = Left1 + 4,
    Handed = Left2 + 4,
    Id, // for a parse that only checks: where the lane's parse stands, in 32-bit words
    kRows
};

// A group of lanes: their rows in memory between runs of the vector loop (and the other rows
// always), and which parse each lane has (-1 for none).
struct LaneGroup {
    alignas(64) qint32 rows[kRows][kLanes] = {};
    int parse[kLanes] = {};
};

// Gives `lane` the next parse with values to decode, if any is left: big values, or with
// Count1 the count1 values (every parse has those).
template <bool Count1>
void Refill(LaneGroup& group, int lane, WideParse* parses, int count, int& next,
            const quint32* bitmaps)
{
    auto& rows = group.rows;
    while (next < count) {
        const int index = next++;
        const WideParse& parse = parses[index];
        if constexpr (Count1) {
            rows[Left][lane] = parse.index;
            for (int field = 0; field < 3; ++field)
                rows[Run + field][lane] = parse.quadRows[field];
        } else {
            if (parse.regions == 0)
                continue;
            for (int region = 0; region < 3; ++region) {
                const int row = region == 0 ? Left : Left1 + 4 * (region - 1);
                for (int field = 0; field < 4; ++field)
                    rows[row + field][lane] = parse.regionRows[region][field];
            }
        }
        rows[Bit][lane] = parse.bit;
        rows[End][lane] = parse.end;
        if (bitmaps != nullptr) {
            // The count1 values go on with the word the big values left off at.
            const int base = index * kSignBitmapWords;
            const int word = Count1 ? parse.signWord : 0;
            rows[SignWord][lane] = word;
            rows[SignBits][lane] = Count1 ? qint32(bitmaps[base + word]) : 0;
            rows[SignNext][lane] = Count1 ? qint32(bitmaps[base + word + 1]) : 0;
            rows[SignBase][lane] = base;
            rows[Origin][lane] = parse.origin & ~7;
        }
        rows[Live][lane] = 1;
        rows[Handed][lane] = 0;
        group.parse[lane] = index;
        return;
    }
    rows[Live][lane] = 0;
    group.parse[lane] = -1;
}

// The constants of the vector loop.
struct LaneTables {
    const void* runSteps;
    const void* runSigns;
    const void* runChecks;
    const void* entries;
    const uchar* stream;
    quint32* signs;
};

#define BRACKENHUE_LANES __attribute__((target("avx512f,avx512bw"), always_inline)) inline

// The next 32 bits of each active lane's stream from its byte, shifted to its bit: at least 25
// from the bit, as many as the longest codeword needs.
BRACKENHUE_LANES __m512i Window(const __m512i bit, __mmask16 active, const uchar* stream)
{
    const __m512i byteSwap = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    const __m512i window = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), active,
                                                       _mm512_srli_epi32(bit, 3), stream, 1);
    return _mm512_sllv_epi32(_mm512_shuffle_epi8(window, byteSwap),
                             _mm512_and_si512(bit, _mm512_set1_epi32(7)));
}

// Where the run lookup on a lane's next kRunBits bits (the top of its window) stands in the
// run tables: its run table's start and those bits.
BRACKENHUE_LANES __m512i RunIndex(const __m512i* v, __m512i window)
{
    return _mm512_add_epi32(v[Run], _mm512_srli_epi32(window, 32 - HuffmanLookup::kRunBits));
}

// The 16-bit entries at `index` of a run table array, for the lanes in `lanes` (0 for the others).
BRACKENHUE_LANES __m512i RunEntries(__mmask16 lanes, __m512i index, const void* table)
{
    return _mm512_and_si512(
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, index, table, 2),
        _mm512_set1_epi32(0xFFFF));
}

// Marks a step's sign bits in each active lane's bitmap, `mask`'s bit 15 standing for bit `at`
// of the stream: in the lane's words, and a word it is done with goes to the bitmap.
BRACKENHUE_LANES void MarkSigns(__m512i* v, __mmask16 active, __m512i at, __m512i mask,
                                const LaneTables& tables)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i from = _mm512_sub_epi32(at, v[Origin]);
    const __m512i word = _mm512_srli_epi32(from, 5);
    const __m512i shift = _mm512_and_si512(from, _mm512_set1_epi32(31));
    const __m512i top = _mm512_slli_epi32(mask, 16);
    const __mmask16 moved = _mm512_mask_cmpneq_epi32_mask(active, word, v[SignWord]);
    if (moved != 0) {
        const __m512i done = _mm512_add_epi32(v[SignBase], v[SignWord]);
        _mm512_mask_i32scatter_epi32(tables.signs, moved, done, v[SignBits], 4);
        const __mmask16 jumped =
            _mm512_mask_cmpneq_epi32_mask(moved, word, _mm512_add_epi32(v[SignWord], one));
        if (jumped != 0)
            _mm512_mask_i32scatter_epi32(tables.signs, jumped, _mm512_add_epi32(done, one),
                                         v[SignNext], 4);
        v[SignBits] = _mm512_mask_mov_epi32(v[SignBits], moved, v[SignNext]);
        v[SignBits] = _mm512_mask_mov_epi32(v[SignBits], jumped, zero);
        v[SignNext] = _mm512_mask_mov_epi32(v[SignNext], moved, zero);
        v[SignWord] = _mm512_mask_mov_epi32(v[SignWord], moved, word);
    }
    v[SignBits] =
        _mm512_mask_xor_epi32(v[SignBits], active, v[SignBits], _mm512_srlv_epi32(top, shift));
    v[SignNext] = _mm512_mask_xor_epi32(
        v[SignNext], active, v[SignNext],
        _mm512_sllv_epi32(top, _mm512_sub_epi32(_mm512_set1_epi32(32), shift)));
}

// One big-values step of each active lane of a group, the step SpectrumParse::pairsInRegion
// takes: one run lookup on the next 12 bits, or when that finds no pair or more than the region
// has left, one pair decoded on its own. Lanes whose region ends take the next region's rows;
// `active` loses those that have none. Answers false when a lane runs past its end.
template <bool Signs>
BRACKENHUE_LANES bool PairsStep(__m512i* v, __mmask16& active, LaneGroup& group,
                                const LaneTables& tables)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    const __m512i thirtyTwo = _mm512_set1_epi32(32);

    const __m512i bit = v[Bit];
    const __m512i window = Window(bit, active, tables.stream);
    const __m512i runIndex = RunIndex(v, window);
    const void* steps = Signs ? tables.runSteps : tables.runChecks;
    const __m512i run = RunEntries(active, runIndex, steps);
    __m512i pairs = _mm512_and_si512(_mm512_srli_epi32(run, 6), _mm512_set1_epi32(0xF));
    __m512i total = _mm512_and_si512(run, low6);
    __m512i signAt = zero;
    __m512i signMask = zero;
    if constexpr (Signs) {
        signAt = _mm512_srli_epi32(run, 10);
        signMask = RunEntries(active, runIndex, tables.runSigns);
    }
    // At least one pair and no more than the region has left.
    const __mmask16 whole =
        _mm512_mask_cmplt_epu32_mask(active, _mm512_sub_epi32(pairs, one), v[Left]);
    __mmask16 alone = _kandn_mask16(whole, active);
    if constexpr (!Signs) {
        // A run with more pairs than the region has left gives its first pair: only codewords
        // longer than the run lookup are decoded on their own.
        const __mmask16 first = _mm512_mask_cmpneq_epi32_mask(alone, pairs, zero);
        total = _mm512_mask_srli_epi32(total, first, run, 10);
        pairs = _mm512_mask_mov_epi32(pairs, first, one);
        alone = _kandn_mask16(first, alone);
    }
    if (alone != 0) {
        const __m512i rootIndex =
            _mm512_add_epi32(v[Root], _mm512_srlv_epi32(window, v[RootShift]));
        __m512i entry = _mm512_mask_i32gather_epi32(zero, alone, rootIndex, tables.entries, 4);
        const __mmask16 linked =
            _mm512_mask_test_epi32_mask(alone, entry, _mm512_set1_epi32(qint32(0x80000000u)));
        if (linked != 0) {
            const __m512i more = _mm512_and_si512(entry, _mm512_set1_epi32(0x1F));
            const __m512i rest = _mm512_srlv_epi32(
                _mm512_sllv_epi32(window, _mm512_sub_epi32(thirtyTwo, v[RootShift])),
                _mm512_sub_epi32(thirtyTwo, more));
            const __m512i linkIndex = _mm512_add_epi32(
                _mm512_and_si512(_mm512_srli_epi32(entry, 8), _mm512_set1_epi32(0x7FFFFF)), rest);
            entry = _mm512_mask_i32gather_epi32(entry, linked, linkIndex, tables.entries, 4);
        }
        total = _mm512_mask_and_epi32(total, alone, entry, low6);
        pairs = _mm512_mask_mov_epi32(pairs, alone, one);
        if constexpr (Signs) {
            // x's sign bit at its place, y's up to 14 bits after it.
            const __m512i xAt = _mm512_and_si512(_mm512_srli_epi32(entry, 8), low6);
            const __m512i yAt = _mm512_and_si512(_mm512_srli_epi32(entry, 14), low6);
            const __m512i xSign = _mm512_and_si512(_mm512_srli_epi32(entry, 6), one);
            const __m512i ySign = _mm512_and_si512(_mm512_srli_epi32(entry, 7), one);
            const __m512i mask = _mm512_or_si512(
                _mm512_slli_epi32(xSign, 15),
                _mm512_sllv_epi32(
                    ySign, _mm512_sub_epi32(_mm512_set1_epi32(15), _mm512_sub_epi32(yAt, xAt))));
            signAt = _mm512_mask_mov_epi32(signAt, alone, xAt);
            signMask = _mm512_mask_mov_epi32(signMask, alone, mask);
        }
    }
    if constexpr (Signs)
        MarkSigns(v, active, _mm512_add_epi32(bit, signAt), signMask, tables);
    v[Bit] = _mm512_mask_add_epi32(bit, active, bit, total);
    v[Left] = _mm512_mask_sub_epi32(v[Left], active, v[Left], pairs);
    // A second run lookup on what is left of the window, for lanes whose first took whole pairs
    // in at most 13 bits: at least 12 of its bits are still the stream's.
    const __mmask16 again = _mm512_mask_cmple_epi32_mask(whole, total, _mm512_set1_epi32(13));
    if (again != 0) {
        const __m512i rest = _mm512_sllv_epi32(window, total);
        const __m512i restIndex = RunIndex(v, rest);
        const __m512i more = RunEntries(again, restIndex, steps);
        const __m512i morePairs =
            _mm512_and_si512(_mm512_srli_epi32(more, 6), _mm512_set1_epi32(0xF));
        const __mmask16 wholeToo =
            _mm512_mask_cmplt_epu32_mask(again, _mm512_sub_epi32(morePairs, one), v[Left]);
        if constexpr (Signs) {
            const __m512i moreSigns = RunEntries(wholeToo, restIndex, tables.runSigns);
            MarkSigns(v, wholeToo, _mm512_add_epi32(v[Bit], _mm512_srli_epi32(more, 10)), moreSigns,
                      tables);
        }
        v[Bit] = _mm512_mask_add_epi32(v[Bit], wholeToo, v[Bit], _mm512_and_si512(more, low6));
        v[Left] = _mm512_mask_sub_epi32(v[Left], wholeToo, v[Left], morePairs);
    }
    if (_mm512_mask_cmpgt_epi32_mask(active, v[Bit], v[End]) != 0)
        return false;
    // Regions that end give way to the next: its rows come in, the one after moves up. This
    // runs on every step, for no lanes as often as for some: a branch on it would be guessed
    // wrong about every other step, and each wrong guess throws away the gathers under way.
    const __mmask16 ended = _mm512_mask_cmpeq_epi32_mask(active, v[Left], zero);
    auto& rows = group.rows;
    for (int field = 0; field < 4; ++field) {
        v[Left + field] = _mm512_mask_load_epi32(v[Left + field], ended, rows[Left1 + field]);
        _mm512_mask_store_epi32(rows[Left1 + field], ended, _mm512_load_si512(rows[Left2 + field]));
    }
    _mm512_mask_store_epi32(rows[Left2], ended, zero);
    active = _kandn_mask16(_mm512_mask_cmpeq_epi32_mask(ended, v[Left], zero), active);
    return true;
}

// One count1 step of each active lane of a group, the step SpectrumParse::quadruple takes: the
// quadruples one run lookup finds wholly before the end and within the 576 values, else one
// decoded on its own. A lane whose values or bits are used up is done (answering false when it
// ran past its end); one whose quadruple runs past its end stops where it stands, for the scalar
// parse to take the last one.
template <bool Signs>
BRACKENHUE_LANES bool QuadruplesStep(__m512i* v, __mmask16& active, LaneGroup& group,
                                     const LaneTables& tables)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    const __m512i last = _mm512_set1_epi32(576 - 4);

    const __m512i bit = v[Bit];
    const __m512i index = v[Left];
    const __mmask16 done = _mm512_mask_cmpgt_epi32_mask(active, index, last) |
                           _mm512_mask_cmpge_epi32_mask(active, bit, v[End]);
    if (_mm512_mask_cmpgt_epi32_mask(done, bit, v[End]) != 0)
        return false;
    active = _kandn_mask16(done, active);
    const __m512i window = Window(bit, active, tables.stream);
    const __m512i runIndex = RunIndex(v, window);
    const void* steps = Signs ? tables.runSteps : tables.runChecks;
    const __m512i run = RunEntries(active, runIndex, steps);
    const __m512i count = _mm512_and_si512(_mm512_srli_epi32(run, 6), _mm512_set1_epi32(0xF));
    const __m512i runEnd = _mm512_add_epi32(bit, _mm512_and_si512(run, low6));
    const __m512i runIndexEnd = _mm512_add_epi32(index, _mm512_slli_epi32(count, 2));
    const __mmask16 whole =
        _mm512_mask_cmple_epi32_mask(_mm512_mask_cmpneq_epi32_mask(active, count, zero), runEnd,
                                     v[End]) &
        _mm512_cmple_epi32_mask(runIndexEnd, _mm512_set1_epi32(576));
    __m512i newBit = runEnd;
    __m512i newIndex = runIndexEnd;
    __m512i signAt = bit;
    __m512i signMask = zero;
    if constexpr (Signs)
        signMask = RunEntries(whole, runIndex, tables.runSigns);
    // Lanes decode one quadruple on its own about as often as not (a run that goes past the
    // channel's end or its 576 values), so this runs on every step rather than after a branch.
    // A parse that only checks has the quadruple's bits in its run entry (every pattern starts
    // with a whole one); one that marks signs decodes it (the codes' first levels hold every
    // codeword).
    __mmask16 alone = _kandn_mask16(whole, active);
    __m512i entry = zero;
    __m512i entryEnd;
    if constexpr (Signs) {
        const __m512i rootIndex =
            _mm512_add_epi32(v[Root], _mm512_srlv_epi32(window, v[RootShift]));
        entry = _mm512_mask_i32gather_epi32(zero, alone, rootIndex, tables.entries, 4);
        entryEnd = _mm512_add_epi32(bit, _mm512_and_si512(entry, low6));
    } else {
        entryEnd = _mm512_add_epi32(bit, _mm512_srli_epi32(run, 10));
    }
    const __mmask16 past = _mm512_mask_cmpgt_epi32_mask(alone, entryEnd, v[End]);
    if (past != 0) {
        _mm512_mask_store_epi32(group.rows[Handed], past, _mm512_set1_epi32(1));
        active = _kandn_mask16(past, active);
        alone = _kandn_mask16(past, alone);
    }
    newBit = _mm512_mask_mov_epi32(newBit, alone, entryEnd);
    newIndex = _mm512_mask_add_epi32(newIndex, alone, index, _mm512_set1_epi32(4));
    if constexpr (Signs) {
        // A sign bit for each nonzero value, right after the codeword.
        const __m512i length = _mm512_and_si512(_mm512_srli_epi32(entry, 24), low6);
        const __m512i nonzero = _mm512_sub_epi32(_mm512_and_si512(entry, low6), length);
        signAt = _mm512_mask_add_epi32(signAt, alone, bit, length);
        signMask = _mm512_mask_and_epi32(signMask, alone,
                                         _mm512_srlv_epi32(_mm512_set1_epi32(0xF0000), nonzero),
                                         _mm512_set1_epi32(0xF000));
    }
    if constexpr (Signs)
        MarkSigns(v, active, signAt, signMask, tables);
    v[Bit] = _mm512_mask_mov_epi32(bit, active, newBit);
    v[Left] = _mm512_mask_mov_epi32(index, active, newIndex);
    // A second run lookup on what is left of the window, as for pairs: for lanes whose first
    // took whole quadruples in at most 13 bits.
    const __m512i total = _mm512_sub_epi32(runEnd, bit);
    const __mmask16 again = _mm512_mask_cmple_epi32_mask(whole, total, _mm512_set1_epi32(13));
    if (again != 0) {
        const __m512i restIndex = RunIndex(v, _mm512_sllv_epi32(window, total));
        const __m512i more = RunEntries(again, restIndex, steps);
        const __m512i moreCount =
            _mm512_and_si512(_mm512_srli_epi32(more, 6), _mm512_set1_epi32(0xF));
        const __m512i moreEnd = _mm512_add_epi32(v[Bit], _mm512_and_si512(more, low6));
        const __m512i moreIndexEnd = _mm512_add_epi32(v[Left], _mm512_slli_epi32(moreCount, 2));
        const __mmask16 wholeToo =
            _mm512_mask_cmple_epi32_mask(_mm512_mask_cmpneq_epi32_mask(again, moreCount, zero),
                                         moreEnd, v[End]) &
            _mm512_cmple_epi32_mask(moreIndexEnd, _mm512_set1_epi32(576));
        if constexpr (Signs)
            MarkSigns(v, wholeToo, v[Bit], RunEntries(wholeToo, restIndex, tables.runSigns),
                      tables);
        v[Bit] = _mm512_mask_mov_epi32(v[Bit], wholeToo, moreEnd);
        v[Left] = _mm512_mask_mov_epi32(v[Left], wholeToo, moreIndexEnd);
    }
    return true;
}

// Steps each group's lanes in turn until `idleEnough` lanes in all are idle: false when a lane
// runs past its end.
template <bool Signs, bool Count1, std::size_t Groups, int Rows>
BRACKENHUE_LANES bool StepLanes(__m512i (&v)[Groups][Rows], __mmask16 (&active)[Groups],
                                LaneGroup (&groups)[Groups], const LaneTables& tables,
                                int idleEnough)
{
    while (true) {
        int idle = 0;
        // Unrolled, the groups' rows stay in registers and their steps interleave.
#pragma GCC unroll 4
        for (std::size_t g = 0; g < Groups; ++g) {
            const bool fits = Count1 ? QuadruplesStep<Signs>(v[g], active[g], groups[g], tables)
                                     : PairsStep<Signs>(v[g], active[g], groups[g], tables);
            if (!fits)
                return false;
            idle += kLanes - std::popcount(unsigned(active[g]));
        }
        if (idle >= idleEnough)
            return true;
    }
}

// The lanes of a negating parse, kGroups groups of kLanes at once: while one group's loads are
// under way, the others' steps run. Each lane takes a parse, and once that is done the next.
// (A parse that only checks runs in CheckRun.)
template <bool Count1>
__attribute__((target("avx512f,avx512bw"))) bool ParseLanes(const uchar* stream, WideParse* parses,
                                                            int count, quint32* signs)
{
    // Marking signs takes more registers than checking.
    constexpr std::size_t kGroups = 2;
    constexpr int kRowsHeld = kHotRows;
    const HuffmanLookup& lookup = HuffmanLookup::Instance();
    const LaneTables tables{
        lookup.runSteps(), lookup.runSigns(), lookup.runChecks(), lookup.entries(), stream, signs};
    LaneGroup groups[kGroups];
    int next = 0;
    for (LaneGroup& group : groups) {
        for (int lane = 0; lane < kLanes; ++lane)
            Refill<Count1>(group, lane, parses, count, next, signs);
    }
    while (true) {
        __m512i v[kGroups][kHotRows] = {};
        __mmask16 active[kGroups];
        bool any = false;
        for (std::size_t g = 0; g < kGroups; ++g) {
            for (int r = 0; r < kRowsHeld; ++r)
                v[g][r] = _mm512_load_si512(groups[g].rows[r]);
            active[g] = _mm512_test_epi32_mask(v[g][Live], v[g][Live]);
            any = any || active[g] != 0;
        }
        if (!any)
            break;
        // The lanes run until all are done, or while parses wait, until a quarter are.
        const int idleEnough = int(kGroups) * kLanes / (next < count ? 4 : 1);
        if (!StepLanes<true, Count1>(v, active, groups, tables, idleEnough))
            return false;
        for (std::size_t g = 0; g < kGroups; ++g) {
            LaneGroup& group = groups[g];
            v[g][Live] = _mm512_maskz_mov_epi32(active[g], _mm512_set1_epi32(1));
            for (int r = 0; r < kRowsHeld; ++r)
                _mm512_store_si512(group.rows[r], v[g][r]);
            for (int lane = 0; lane < kLanes; ++lane) {
                const int index = group.parse[lane];
                if (index < 0 || group.rows[Live][lane] != 0)
                    continue;
                WideParse& parse = parses[index];
                parse.bit = group.rows[Bit][lane];
                if constexpr (Count1) {
                    parse.index = group.rows[Left][lane];
                    parse.handed = group.rows[Handed][lane] != 0;
                }
                // The words the lane holds go to its bitmap.
                const int word = group.rows[SignWord][lane];
                const int base = group.rows[SignBase][lane];
                signs[base + word] = quint32(group.rows[SignBits][lane]);
                signs[base + word + 1] = quint32(group.rows[SignNext][lane]);
                parse.signWord = word;
                Refill<Count1>(group, lane, parses, count, next, signs);
            }
        }
    }
    return true;
}

// The lanes of a parse that only checks, as ParseLanes, but with the parses' rows gathered
// into the lanes that are free (all of a group's at once) and the results scattered back, so
// that the rows stay in registers from start to end.
template <bool Count1> struct CheckRun {
    static constexpr std::size_t kGroups = 3;
    // Where the parses and their fields stand, in 32-bit words.
    static constexpr int kStride = int(sizeof(WideParse) / sizeof(qint32));
    static constexpr int kBitWord = int(offsetof(WideParse, bit) / sizeof(qint32));
    static constexpr int kEndWord = int(offsetof(WideParse, end) / sizeof(qint32));
    static constexpr int kIndexWord = int(offsetof(WideParse, index) / sizeof(qint32));
    static constexpr int kRegionWord = int(offsetof(WideParse, regionRows) / sizeof(qint32));
    static constexpr int kQuadWord = int(offsetof(WideParse, quadRows) / sizeof(qint32));

    CheckRun(const uchar* stream, WideParse* all, int count)
        : parses(all)
        , base(reinterpret_cast<qint32*>(all))
        , tables{HuffmanLookup::Instance().runSteps(),
                 HuffmanLookup::Instance().runSigns(),
                 HuffmanLookup::Instance().runChecks(),
                 HuffmanLookup::Instance().entries(),
                 stream,
                 nullptr}
    {
        static_assert(sizeof(WideParse) % sizeof(qint32) == 0);
        // Where the parses with values to decode stand, in order.
        thread_local std::vector<qint32> waiting;
        waiting.clear();
        for (int i = 0; i < count; ++i) {
            if (Count1 || all[i].regions != 0)
                waiting.push_back(i * kStride);
        }
        order = waiting.data();
        total = int(waiting.size());
    }

    // Free lanes of group g take the next parses: their rows are gathered from them.
    BRACKENHUE_LANES void refill(std::size_t g)
    {
        const __mmask16 idle = _knot_mask16(active[g]);
        const int left = total - next;
        if (left <= 0 || idle == 0)
            return;
        const __m512i lanes =
            _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const __mmask16 take =
            _mm512_mask_cmplt_epi32_mask(idle, _mm512_maskz_expand_epi32(idle, lanes),
                                         _mm512_set1_epi32(std::min(left, kLanes)));
        const __m512i at = _mm512_maskz_expandloadu_epi32(take, order + next);
        next += std::popcount(unsigned(take));
        LaneGroup& group = groups[g];
        __m512i* rows = v[g];
        rows[Bit] = gather(rows[Bit], take, at, kBitWord);
        rows[End] = gather(rows[End], take, at, kEndWord);
        if constexpr (Count1) {
            rows[Left] = gather(rows[Left], take, at, kIndexWord);
            for (int field = 0; field < 3; ++field)
                rows[Run + field] = gather(rows[Run + field], take, at, kQuadWord + field);
            _mm512_mask_store_epi32(group.rows[Handed], take, _mm512_setzero_si512());
        } else {
            for (int field = 0; field < 4; ++field) {
                rows[Left + field] = gather(rows[Left + field], take, at, kRegionWord + field);
                for (int region = 1; region < 3; ++region) {
                    qint32* row = group.rows[(region == 1 ? Left1 : Left2) + field];
                    _mm512_store_si512(row, gather(_mm512_load_si512(row), take, at,
                                                   kRegionWord + 4 * region + field));
                }
            }
        }
        _mm512_mask_store_epi32(group.rows[Id], take, at);
        active[g] |= take;
    }

    BRACKENHUE_LANES __m512i gather(__m512i into, __mmask16 lanes, __m512i at, int field) const
    {
        return _mm512_mask_i32gather_epi32(into, lanes,
                                           _mm512_add_epi32(at, _mm512_set1_epi32(field)), base, 4);
    }

    BRACKENHUE_LANES void scatter(__mmask16 lanes, __m512i at, int field, __m512i values) const
    {
        _mm512_mask_i32scatter_epi32(base, lanes, _mm512_add_epi32(at, _mm512_set1_epi32(field)),
                                     values, 4);
    }

    // The lanes of group g whose parse is done give its results back to it.
    BRACKENHUE_LANES void finish(std::size_t g, __mmask16 done)
    {
        if (done == 0)
            return;
        const __m512i at = _mm512_load_si512(groups[g].rows[Id]);
        scatter(done, at, kBitWord, v[g][Bit]);
        if constexpr (Count1) {
            scatter(done, at, kIndexWord, v[g][Left]);
            const __m512i handed = _mm512_load_si512(groups[g].rows[Handed]);
            const auto lanes = unsigned(_mm512_mask_test_epi32_mask(done, handed, handed));
            for (unsigned lane = lanes; lane != 0; lane &= lane - 1)
                parses[groups[g].rows[Id][std::countr_zero(lane)] / kStride].handed = true;
        }
    }

    BRACKENHUE_LANES bool run()
    {
        for (std::size_t g = 0; g < kGroups; ++g)
            refill(g);
        while (true) {
            __mmask16 held[kGroups];
            bool any = false;
            for (std::size_t g = 0; g < kGroups; ++g) {
                held[g] = active[g];
                any = any || active[g] != 0;
            }
            if (!any)
                return true;
            // The lanes run until all are done, or while parses wait, until a quarter are.
            const int idleEnough = int(kGroups) * kLanes / (next < total ? 4 : 1);
            if (!StepLanes<false, Count1>(v, active, groups, tables, idleEnough))
                return false;
            for (std::size_t g = 0; g < kGroups; ++g) {
                finish(g, _kandn_mask16(active[g], held[g]));
                refill(g);
            }
        }
    }

    WideParse* parses;
    qint32* base;
    const LaneTables tables;
    const qint32* order = nullptr;
    int total = 0;
    int next = 0;
    LaneGroup groups[kGroups];
    __m512i v[kGroups][kCheckRows] = {};
    __mmask16 active[kGroups] = {};
};

template <bool Count1>
__attribute__((target("avx512f,avx512bw"))) bool CheckLanes(const uchar* stream, WideParse* parses,
                                                            int count)
{
    if (count == 0)
        return true;
    CheckRun<Count1> lanes(stream, parses, count);
    return lanes.run();
}

#undef BRACKENHUE_LANES

} // namespace
#endif

bool ParseWide(const uchar* stream, WideParse* parses, int count, quint32* signs)
{
#ifdef BRACKENHUE_WIDE_PARSE
    for (int i = 0; i < count; ++i) {
        parses[i].origin = parses[i].bit;
        parses[i].signWord = 0;
    }
    if (signs != nullptr) {
        return ParseLanes<false>(stream, parses, count, signs) &&
               ParseLanes<true>(stream, parses, count, signs);
    }
    return CheckLanes<false>(stream, parses, count) && CheckLanes<true>(stream, parses, count);
#else
    Q_UNUSED(stream);
    Q_UNUSED(parses);
    Q_UNUSED(count);
    Q_UNUSED(signs);
    return false;
#endif
}

} // namespace brackenhue::lossless
