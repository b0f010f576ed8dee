#pragma once

#include "engine/StopFlag.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace brackenhue {

// One file to convert.
struct ConversionRequest {
    QString sox;     // absolute path of the SoX program
    QString input;   // the queued file's path
    QString output;  // where the result is to stand under its final name
    QString bitrate; // the text after -C
    // Called once the tool that writes the converted audio has ended, when only the checks
    // and the placing of the result remain: a scheduler may start the next file's tool then.
    // Not called when the conversion ends before its tool has run.
    std::function<void()> encoded;
    // Called when the checked result is about to be put in place on a thread aside. The context
    // must then stay until the outcome is told, or the outcome is lost.
    std::function<void()> placing;
    // Once set, nothing more is committed: the result is dropped and the file fails with
    // StoppedReason(), at the latest immediately before its rename.
    SharedStopFlag stop;
};

// How a converted file was made.
enum class Route {
    Reencode, // decoded and encoded again by SoX
    Lossless, // the MP3 frames rewritten without decoding
};

// The route's name as the front ends show it: "re-encode", "lossless".
QString RouteName(Route route);

struct FileOutcome {
    QString input;
    QString output;
    QString bitrate;
    bool converted = false;
    bool replacedInput = false; // the result took the input's own name (in-place mode)
    Route route = Route::Reencode;
    QString reason;       // why it failed, for the user; empty on success
    bool stopped = false; // the run was stopped before this file's result took its name
    // Why the file was re-encoded although keeping its frames was asked for; empty otherwise.
    QString reencodeReason;
    // Lines of FFmpeg's description that named an audio stream without a bit rate.
    QStringList garbledProbeLines;
};

// The outcome of a file that was not converted, and why.
FileOutcome FailedOutcome(const QString& input, const QString& output, const QString& bitrate,
                          const QString& reason);

// Why an input cannot be handed to a tool (it is missing or empty, or a folder, FIFO or device
// that would make the tool fail or block), or nothing when it can.
std::optional<QString> InputProblem(const QString& inputPath);

// Why a bit-rate text cannot go after SoX's -C (empty: FFmpeg found no rate to take), or
// nothing when it can.
std::optional<QString> BitrateProblem(const QString& bitrate);

// SoX's arguments for the exchange: read the input, encode MP3 at the given rate, and let output
// channel 1 take input channel 2 and output channel 2 take input channel 1. --no-glob keeps SoX
// from reading "a[1].mp3" as a wildcard. -V3 has SoX describe the input on its error output as
// "sox --i" would, which saves a run of SoX for every file.
QStringList SoxSwapArguments(const QString& input, const QString& bitrate, const QString& output);

// What "sox --i" says of a file (or the first file "sox -V3" describes).
struct SoxInfo {
    qint64 samples = 0;
    int sampleRate = 0;
    int channels = 0;
};
std::optional<SoxInfo> ParseSoxInfo(const QString& text);

// Whether a result of writtenSeconds holds the whole of an input of expectedSeconds, within two
// of the result's frames (the encoder pads its last frame). SoX reports success when the disk
// fills up; a cut-off result fails here.
bool LengthsMatch(double expectedSeconds, double writtenSeconds, double frameSeconds);
// Why a result of writtenSeconds does not stand for an input of expectedSeconds, where
// LengthsMatch says so: it was cut short (for `shortfallCause`, when one is known), or it is
// longer than the input's frames hold.
QString LengthMismatchMessage(double expectedSeconds, double writtenSeconds,
                              const std::optional<QString>& shortfallCause);

// The message SoX gave for a failure: its FAIL lines without the prefix, or its last line.
QString SoxMessage(const QByteArray& standardError);

// How long SoX may take for an input of this size before it is taken to hang: generous, as
// the slowest rate (8 kbit/s) gives the longest audio for its size, and proportional to it.
std::chrono::milliseconds ConversionTimeLimit(qint64 inputBytes);

// Converts one file. SoX writes to a fresh hidden name in the output's folder; only a result
// that SoX finished without error, that holds the whole input's duration and whose audio bytes
// came through the copying of the tags unchanged takes the final name, in one rename. Until then
// nothing of the user's is touched: not the input, not an earlier output, not a file that happens
// to have a scratch-like name.
void ConvertFile(const ConversionRequest& request, QObject* context,
                 std::function<void(const FileOutcome&)> done);

} // namespace brackenhue
