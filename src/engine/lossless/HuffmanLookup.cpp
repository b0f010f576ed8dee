#include "engine/lossless/HuffmanLookup.h"

#include "engine/lossless/HuffmanCodes.h"

#include <algorithm>
#include <bit>
#include <map>

namespace brackenhue::lossless {
namespace {

// First-level lookups take up to this many bits: 1024 entries a table, and all but the rarest
// codewords of the large tables resolve in one step.
constexpr int kRootBits = 10;

quint32 PairLeaf(const HuffmanPairCode& code, int linbits)
{
    const quint32 x = code.x != 0;
    const quint32 y = code.y != 0;
    const quint32 xSignAt = quint32(code.length) + quint32(code.x == 15) * quint32(linbits);
    const quint32 ySignAt = xSignAt + x + quint32(code.y == 15) * quint32(linbits);
    return (ySignAt + y) | (x << 6) | (y << 7) | (xSignAt << 8) | (ySignAt << 14) |
           (quint32(code.length) << 24);
}

quint32 QuadLeaf(const HuffmanQuadCode& code)
{
    const auto signs = quint32(std::popcount(unsigned(code.values)));
    return (code.length + signs) | (quint32(code.values) << 8) | (quint32(code.length) << 24);
}

} // namespace

const HuffmanLookup& HuffmanLookup::Instance()
{
    static const HuffmanLookup lookup;
    return lookup;
}

HuffmanLookup::HuffmanLookup()
{
    // Where each table starts in entries_, and its first level's width, until entries_ stops
    // growing and pointers into it can be taken.
    std::size_t pairStart[32] = {};
    std::size_t quadStart[2] = {};
    for (int table = 0; table < 32; ++table) {
        const HuffmanPairTable& source = kPairTables[table];
        if (source.codes == nullptr)
            continue;
        // Tables that share one code and linbits share their lookup too.
        const auto same =
            std::find_if(kPairTables, kPairTables + table, [&](const HuffmanPairTable& earlier) {
                return earlier.codes == source.codes && earlier.linbits == source.linbits;
            });
        if (same != kPairTables + table) {
            pairStart[table] = pairStart[same - kPairTables];
            pairs_[table].rootBits_ = pairs_[same - kPairTables].rootBits_;
        } else {
            std::vector<Code> codes;
            for (int i = 0; i < source.count; ++i)
                codes.push_back({source.codes[i].code, source.codes[i].length,
                                 PairLeaf(source.codes[i], source.linbits)});
            pairStart[table] = Build(codes, pairs_[table].rootBits_);
        }
        pairs_[table].linbits_ = source.linbits;
    }
    for (int table = 0; table < 2; ++table) {
        std::vector<Code> codes;
        for (int i = 0; i < kQuadTables[table].count; ++i) {
            const HuffmanQuadCode& code = kQuadTables[table].codes[i];
            codes.push_back({code.code, code.length, QuadLeaf(code)});
        }
        quadStart[table] = Build(codes, quads_[table].rootBits_);
    }
    entries_.resize(entries_.size() + 2, 0);
    for (int table = 0; table < 32; ++table) {
        pairs_[table].all_ = entries_.data();
        pairs_[table].root_ = entries_.data() + pairStart[table];
        pairs_[table].rootOffset_ = int(pairStart[table]);
    }
    for (int table = 0; table < 2; ++table) {
        quads_[table].all_ = entries_.data();
        quads_[table].root_ = entries_.data() + quadStart[table];
        quads_[table].rootOffset_ = int(quadStart[table]);
    }

    // Run tables, one for each lookup of their own (shared lookups share them too).
    constexpr std::size_t kRunEntries = std::size_t(1) << kRunBits;
    std::map<std::size_t, std::size_t> runStart; // by pairStart
    const auto add = [this](const Table& table, bool quadruples) {
        const std::size_t start = runSteps_.size();
        runSteps_.resize(start + kRunEntries);
        runSigns_.resize(start + kRunEntries);
        runChecks_.resize(start + kRunEntries);
        BuildRuns(table, quadruples, runSteps_.data() + start, runSigns_.data() + start,
                  runChecks_.data() + start);
        return start;
    };
    for (int table = 0; table < 32; ++table) {
        if (pairs_[table].hasCodes() && runStart.count(pairStart[table]) == 0)
            runStart[pairStart[table]] = add(pairs_[table], false);
    }
    std::size_t quadRuns[2];
    for (int table = 0; table < 2; ++table)
        quadRuns[table] = add(quads_[table], true);
    runSteps_.resize(runSteps_.size() + 2, 0);
    runSigns_.resize(runSigns_.size() + 2, 0);
    runChecks_.resize(runChecks_.size() + 2, 0);
    for (int table = 0; table < 32; ++table) {
        if (pairs_[table].hasCodes()) {
            pairs_[table].runSteps_ = runSteps_.data() + runStart[pairStart[table]];
            pairs_[table].runSigns_ = runSigns_.data() + runStart[pairStart[table]];
            pairs_[table].runOffset_ = int(runStart[pairStart[table]]);
        }
    }
    for (int table = 0; table < 2; ++table) {
        quads_[table].runSteps_ = runSteps_.data() + quadRuns[table];
        quads_[table].runSigns_ = runSigns_.data() + quadRuns[table];
        quads_[table].runOffset_ = int(quadRuns[table]);
    }
}

// Decodes codeword after codeword from each kRunBits-bit pattern, padded with zeros, for as long
// as a codeword with its linbits and sign bits lies inside the pattern: those bits are the
// pattern's own whatever follows it.
void HuffmanLookup::BuildRuns(const Table& table, bool quadruples, quint16* steps, quint16* signs,
                              quint16* checks)
{
    constexpr int kMostCodewords = 15; // what the count's 4 bits hold
    for (quint32 pattern = 0; pattern < (quint32(1) << kRunBits); ++pattern) {
        const quint64 window = quint64(pattern) << (64 - kRunBits);
        int at = 0;
        int count = 0;
        int first = 0;    // the first codeword's bits, with its linbits and signs
        quint32 mask = 0; // bit 31 for the pattern's first bit
        while (at < kRunBits && count < kMostCodewords) {
            const Entry entry = table.decode(window << at);
            if (entry.total() == 0 || at + entry.total() > kRunBits)
                break; // not a codeword, or one that runs past the pattern
            if (quadruples) {
                // A sign bit for each nonzero value, right after the codeword.
                const int nonzero = entry.total() - entry.length();
                mask |= ((quint32(1) << nonzero) - 1) << (32 - at - entry.length() - nonzero);
            } else {
                mask |= quint32(entry.xSign()) << (31 - at - entry.xSignAt());
                mask |= quint32(entry.ySign()) << (31 - at - entry.ySignAt());
            }
            if (count == 0)
                first = entry.total();
            at += entry.total();
            ++count;
        }
        if (count == 0 && !quadruples) {
            // A pair whose linbits or signs run past the pattern: it alone, with its signs
            // from x's (y's lies at most 1 + 13 linbits after it).
            const Entry entry = table.decode(window);
            if (entry.total() != 0 && entry.length() <= kRunBits) {
                steps[pattern] = quint16(entry.total() | (1 << 6) | (entry.xSignAt() << 10));
                checks[pattern] = quint16(entry.total() | (1 << 6) | (entry.total() << 10));
                signs[pattern] =
                    quint16((entry.xSign() << 15) |
                            (entry.ySign() << (15 - (entry.ySignAt() - entry.xSignAt()))));
                continue;
            }
        }
        steps[pattern] = quint16(at | (count << 6));
        signs[pattern] = quint16(mask >> 16);
        checks[pattern] = quint16(at | (count << 6) | (first << 10));
    }
}

std::size_t HuffmanLookup::Build(const std::vector<Code>& codes, int& rootBits)
{
    int longest = 0;
    for (const Code& code : codes)
        longest = std::max(longest, code.length);
    const int root = std::min(longest, kRootBits);
    rootBits = root;
    const std::size_t offset = entries_.size();
    entries_.resize(offset + (std::size_t(1) << root), 0);

    // Codewords that fit the first level fill every entry they prefix; longer ones are grouped
    // by their first `root` bits, each group under a second-level table of its own.
    std::map<quint32, std::vector<Code>> longer;
    for (const Code& code : codes) {
        if (code.length <= root) {
            const std::size_t first = offset + (std::size_t(code.code) << (root - code.length));
            std::fill(entries_.begin() + qsizetype(first),
                      entries_.begin() +
                          qsizetype(first + (std::size_t(1) << (root - code.length))),
                      code.leaf);
        } else {
            longer[code.code >> (code.length - root)].push_back(code);
        }
    }
    for (const auto& [prefix, group] : longer) {
        int more = 0;
        for (const Code& code : group)
            more = std::max(more, code.length - root);
        const std::size_t start = entries_.size();
        entries_.resize(start + (std::size_t(1) << more), 0);
        entries_[offset + prefix] = kLink | quint32(start << 8) | quint32(more);
        for (const Code& code : group) {
            const int rest = code.length - root;
            const quint32 tail = code.code & ((quint32(1) << rest) - 1);
            const std::size_t first = start + (std::size_t(tail) << (more - rest));
            std::fill(entries_.begin() + qsizetype(first),
                      entries_.begin() + qsizetype(first + (std::size_t(1) << (more - rest))),
                      code.leaf);
        }
    }
    return offset;
}

} // namespace brackenhue::lossless
