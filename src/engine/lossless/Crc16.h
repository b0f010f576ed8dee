#pragma once

#include <QtGlobal>

namespace brackenhue::lossless {

// The CRC-16 of MPEG audio frames: polynomial 0x8005, MSB first, continuing from `crc` (0xFFFF
// to start).
quint16 MpegCrc16(quint16 crc, const uchar* data, qsizetype length);

// CRC-16/ARC (polynomial 0x8005 reflected, starting at 0), which the LAME tag uses.
quint16 ArcCrc16(const uchar* data, qsizetype length);
// The same, continuing from `crc` (the CRC of the bytes before).
quint16 ArcCrc16(quint16 crc, const uchar* data, qsizetype length);

} // namespace brackenhue::lossless
