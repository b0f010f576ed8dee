#pragma once

#include <QtGlobal>

namespace brackenhue::lossless {

// ID3v2 volume adjustments given per channel (RVA2 in ID3v2.3 and 2.4, RVAD in ID3v2.3) say
// which adjustment belongs to the left and which to the right channel: once the channels are
// exchanged, so are their adjustments. Works in place on the ID3v2 tags in [0, tagsEnd) of the
// file, without changing any size: a frame that is unsynchronised, compressed or encrypted, or
// that does not parse, is left as it is.
void ExchangeVolumeAdjustments(uchar* data, qsizetype tagsEnd);

} // namespace brackenhue::lossless
