#pragma once

#include <QtGlobal>

namespace brackenhue::lossless {

// The Layer III Huffman codes as data. HuffmanCodes.cpp is written by
// scripts/make-huffman-tables.py; the decoder builds its lookup tables from these.

// A big-values codeword: `code` read MSB first over `length` bits decodes to the pair (x, y).
// In tables with linbits, 15 means "15 or more": linbits bits follow.
struct HuffmanPairCode {
    quint32 code;
    quint8 length;
    quint8 x;
    quint8 y;
};

struct HuffmanPairTable {
    const HuffmanPairCode* codes; // nullptr for tables 0, 4 and 14
    int count;
    int linbits;
};

// A count1 codeword: the quadruple v, w, x, y, each 0 or 1, as bits 3 to 0 of `values`.
struct HuffmanQuadCode {
    quint8 code;
    quint8 length;
    quint8 values;
};

struct HuffmanQuadTable {
    const HuffmanQuadCode* codes;
    int count;
};

extern const HuffmanPairTable kPairTables[32];
extern const HuffmanQuadTable kQuadTables[2]; // count1 tables A and B

} // namespace brackenhue::lossless
