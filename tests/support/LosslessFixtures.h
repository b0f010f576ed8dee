#pragma once

#include "support/Mp3Fixtures.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace testing_support {

// A 16-bit stereo WAV file made without any tool, for LAME to encode. The two channels share
// tones (so joint stereo picks mid/side), differ in others (so it also picks left/right), carry
// short loud bursts (transients that make LAME switch to short blocks, and large values that
// need the Huffman tables with linbits) and a nearly silent stretch (small values).
QString MakeTestWav(const QString& path, double seconds);

// Encodes with the real LAME; fails the calling test when LAME fails.
QString EncodeWithLame(const QString& wav, const QString& mp3, const QStringList& options);

// The largest difference between a's left and b's right channel, and between a's right and b's
// left, over the first `frames` sample frames (all when negative): 0 for an exact exchange.
double MaxExchangeDifference(const Pcm& a, const Pcm& b, qint64 frames = -1);

// The Layer III frames of a plain CBR or VBR file (not free format), found by following
// frame lengths from the first header after any leading ID3v2 tag.
struct Mp3Frame {
    qsizetype offset = 0;
    qsizetype length = 0;
    bool lsf = false; // MPEG-2 or 2.5
    bool crc = false;
    int mode = 0; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int modeExtension = 0;
    int sideInfoSize() const { return lsf ? (mode == 3 ? 9 : 17) : (mode == 3 ? 17 : 32); }
    int sideInfoOffset() const { return crc ? 6 : 4; }
};
std::vector<Mp3Frame> WalkFrames(const QByteArray& file);

// The frame's CRC-16 as it should be (over header bytes 2 and 3 and the side information) and
// as it is stored.
quint16 ComputedFrameCrc(const QByteArray& file, const Mp3Frame& frame);
quint16 StoredFrameCrc(const QByteArray& file, const Mp3Frame& frame);
void StoreFrameCrc(QByteArray& file, const Mp3Frame& frame, quint16 crc);

// The LAME tag in a file's first frame and whether its two CRCs verify.
struct LameTagCheck {
    bool found = false;
    bool musicCrcRight = false;
    bool tagCrcRight = false;
    qsizetype musicCrcAt = 0;
};
LameTagCheck CheckLameTag(const QByteArray& file);
// Makes the LAME tag's music cover `musicLength` bytes from its frame's start, with both CRCs
// right.
void SetLameMusic(QByteArray& file, qsizetype musicLength);

// The size of the ID3v2 tag at the start of the bytes, or 0.
qsizetype LeadingId3v2Size(const QByteArray& file);

// Reads and writes single bits, MSB first, counted from `byteOffset`.
int BitAt(const QByteArray& bytes, qsizetype byteOffset, int bit);
void SetBitAt(QByteArray& bytes, qsizetype byteOffset, int bit, int value);

} // namespace testing_support
