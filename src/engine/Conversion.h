#pragma once

#include "engine/ProgressSink.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace brackenhue {

// One file to convert, with everything read from the front end at the moment it was needed.
struct ConversionRequest {
    QString sox;     // absolute path of the SoX program
    QString input;   // the queue entry's text
    QString output;  // where the result is to stand under its final name
    QString bitrate; // the text after -C
    ProgressSink* bar = nullptr;
    QString baseCaption;
    int baseValue = 0;
    int itemCount = 1;
};

struct FileOutcome {
    QString input;
    QString output;
    QString bitrate;
    bool converted = false;
    bool replacedInput = false; // the result took the input's own name (in-place mode)
    QString reason;             // why it failed, for the user; empty on success
};

// Why an input cannot be handed to a tool (it is missing, or a folder, FIFO or device that
// would make the tool fail or block), or nothing when it can.
std::optional<QString> InputProblem(const QString& inputPath);

// SoX's arguments for the exchange: read the input, encode MP3 at the given rate, and let output
// channel 1 take input channel 2 and output channel 2 take input channel 1. --no-glob keeps SoX
// from reading "a[1].mp3" as a wildcard.
QStringList SoxSwapArguments(const QString& input, const QString& bitrate, const QString& output);

// What "sox --i" says of a file.
struct SoxInfo {
    qint64 samples = 0;
    int sampleRate = 0;
    int channels = 0;
};
std::optional<SoxInfo> ParseSoxInfo(const QString& text);

// Whether the output holds as much audio as the input, within two MP3 frames (encoders pad the
// last frame). SoX reports success when the disk fills up; a cut-off output fails here.
bool DurationsMatch(const SoxInfo& input, const SoxInfo& output);

// The message SoX gave for a failure: its FAIL lines without the prefix, or its last line.
QString SoxMessage(const QByteArray& standardError);

// Converts one file. SoX writes to a fresh hidden name in the output's folder; only a result
// that SoX finished without error and that holds the whole input's duration takes the final
// name, in one rename. Until then nothing of the user's is touched: not the input, not an
// earlier output, not a file that happens to have a scratch-like name.
void ConvertFile(const ConversionRequest& request, QObject* context,
                 std::function<void(const FileOutcome&)> done);

} // namespace brackenhue
