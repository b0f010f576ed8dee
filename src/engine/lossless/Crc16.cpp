#include "engine/lossless/Crc16.h"

#include <array>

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

quint16 ArcCrc16(quint16 start, const uchar* data, qsizetype length)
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

} // namespace brackenhue::lossless
