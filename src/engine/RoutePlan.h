#pragma once

#include "engine/Conversion.h"

#include <QString>

#include <optional>

namespace brackenhue {

// What converting one file would do, found without writing anything: the route it would take,
// why it would be re-encoded, or the failure already foreseeable. For a run that only shows
// what it would do.
struct RoutePlan {
    Route route = Route::Reencode;
    QString reason;                 // why the file would be re-encoded; empty for lossless
    std::optional<QString> failure; // why it would fail, as far as can be told beforehand
};

// bitrate is the fixed rate in kbit/s, or empty to keep the input's own rate; lossless asks,
// with an empty bit rate, for the frames to be kept when the file allows it. The lossless
// decision is the one the lossless route makes, run on the file in memory. A failure that only
// a tool could tell (SoX refusing the audio, FFmpeg finding no rate) is not foreseen.
RoutePlan PlanRoute(const QString& input, const QString& output, const QString& bitrate,
                    bool lossless);

} // namespace brackenhue
