#pragma once

#include <QtGlobal>

#include <vector>

namespace brackenhue::lossless {

// Decoding tables for the Layer III Huffman codes. One lookup on the stream's next bits gives a
// codeword's length and values at once; codewords longer than a table's first level take a
// second lookup. Built once, on first use, from the code lists in HuffmanCodes.cpp.
class HuffmanLookup {
public:
    // A decoded codeword. Bits 0 to 5 give the bits it takes in all: the codeword and, for a
    // big-values pair, linbits and sign bits, for a count1 quadruple its sign bits. For a pair
    // (x, y): bit 6 says x is nonzero, bit 7 that y is, bits 8 to 13 give where x's sign bit is
    // from the codeword's start (after its linbits), bits 14 to 19 where y's is. For a
    // quadruple: bits 8 to 11 hold v, w, x, y (bit 11 is v). Bits 24 to 28 give the codeword's
    // length.
    class Entry {
    public:
        explicit Entry(quint32 bits)
            : bits_(bits)
        {
        }
        int total() const { return int(bits_ & 0x3F); }
        int length() const { return int((bits_ >> 24) & 0x1F); }
        int xSign() const { return int((bits_ >> 6) & 1); }
        int ySign() const { return int((bits_ >> 7) & 1); }
        int xSignAt() const { return int((bits_ >> 8) & 0x3F); }
        int ySignAt() const { return int((bits_ >> 14) & 0x3F); }
        int quad() const { return int((bits_ >> 8) & 0xF); }

    private:
        quint32 bits_;
    };

    // What one lookup on the next kRunBits bits decodes at once: every whole codeword with its
    // linbits and sign bits (pairs, or count1 quadruples) that lies in them, or when not even one
    // does but a pair's codeword does, that pair with linbits and signs past them. The steps
    // entry's bits 0 to 5 give the bits taken in all, bits 6 to 9 how many pairs or quadruples
    // that is (0 when a codeword is longer than kRunBits: it takes a decode() of its own), bits
    // 10 to 15 where the first sign bit may be, from the start; the signs entry says which bits
    // are sign bits of nonzero values: bit 15 for that first one, bit 14 for the bit after it,
    // and so on. The two lie in tables of their own, so that a parse that only checks (and
    // never reads the signs) keeps half as much in the cache. Such a parse takes its steps from
    // a third table, whose bits 10 to 15 give the bits of the first codeword with its linbits
    // and signs instead (0 when the count is): a run that goes past the end of a region or of
    // the channel still gives its first codeword without a decode().
    class Run {
    public:
        Run(quint16 steps, quint16 signs)
            : steps_(steps)
            , signs_(signs)
        {
        }
        int total() const { return steps_ & 0x3F; }
        int count() const { return (steps_ >> 6) & 0xF; }
        int signsAt() const { return steps_ >> 10; }
        quint16 signs() const { return signs_; }

    private:
        quint16 steps_;
        quint16 signs_;
    };

    // How many bits a run lookup takes: 4096 entries a table. Fewer leave more pairs to
    // decode one at a time; more make the tables outgrow the first-level cache.
    static constexpr int kRunBits = 12;

    // One code's tables.
    class Table {
    public:
        // The codeword at the start of `window`: the stream's next bits, MSB first, at least as
        // many as the code's longest codeword.
        Entry decode(quint64 window) const
        {
            quint32 entry = root_[window >> (64 - rootBits_)];
            if (entry & kLink) {
                const int more = int(entry & 0x1F);
                const quint64 rest = (window << rootBits_) >> (64 - more);
                entry = all_[((entry & ~kLink) >> 8) + rest];
            }
            return Entry(entry);
        }
        // What lies whole in the first kRunBits bits of `window`.
        Run run(quint64 window) const
        {
            const auto index = std::size_t(window >> (64 - kRunBits));
            return Run(runSteps_[index], runSigns_[index]);
        }
        bool hasCodes() const { return rootBits_ > 0; }
        int linbits() const { return linbits_; }
        // For parses that look the table up by index: where its run tables and its first
        // level start in the arrays of all tables (the first level's links index entries()),
        // and the first level's width.
        int runOffset() const { return runOffset_; }
        int rootOffset() const { return rootOffset_; }
        int rootBits() const { return rootBits_; }

    private:
        friend class HuffmanLookup;
        const quint32* all_ = nullptr;
        const quint32* root_ = nullptr;
        const quint16* runSteps_ = nullptr;
        const quint16* runSigns_ = nullptr;
        int rootBits_ = 0;
        int linbits_ = 0;
        int runOffset_ = 0;
        int rootOffset_ = 0;
    };

    static const HuffmanLookup& Instance();

    // Big-values table 0 to 31 (0, 4 and 14 have no codes), count1 table 0 (A) or 1 (B). A
    // table's entries hold its linbits' share of the pair's layout, so tables that share a code
    // but not linbits (16 to 23, 24 to 31) have tables of their own.
    const Table& pairs(int table) const { return pairs_[table]; }
    const Table& quads(int table) const { return quads_[table]; }

    // Every table's entries, one array, and every run table's, one array each: each is
    // followed by two spare entries, so that a 32-bit load at any entry stays inside it.
    const quint32* entries() const { return entries_.data(); }
    const quint16* runSteps() const { return runSteps_.data(); }
    const quint16* runSigns() const { return runSigns_.data(); }
    const quint16* runChecks() const { return runChecks_.data(); }

private:
    // An entry with kLink set links to a second-level table: bits 0 to 4 give how many more
    // bits index it, bits 8 to 30 where it starts.
    static constexpr quint32 kLink = 0x80000000u;

    struct Code {
        quint32 code;
        int length;
        quint32 leaf;
    };

    HuffmanLookup();
    std::size_t Build(const std::vector<Code>& codes, int& rootBits);
    static void BuildRuns(const Table& table, bool quadruples, quint16* steps, quint16* signs,
                          quint16* checks);

    std::vector<quint32> entries_;
    std::vector<quint16> runSteps_;
    std::vector<quint16> runSigns_;
    std::vector<quint16> runChecks_;
    Table pairs_[32];
    Table quads_[2];
};

} // namespace brackenhue::lossless
