#pragma once

#include "engine/Conversion.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>

namespace brackenhue::cli {

// Writes the text as UTF-8 and flushes at once, so lines on the two streams keep their order on
// a shared screen. False when the stream took less than all of it (a closed pipe, a full disk).
bool WriteText(std::FILE* stream, const QString& text);

// How one file of the run ended, or would end in a dry run.
struct FileRecord {
    enum class Status { Converted, Failed, Skipped, WouldConvert, WouldFail };
    Status status = Status::Failed;
    QByteArray input; // byte for byte: a refused or skipped name need not be UTF-8
    QString output;   // empty when there is none
    std::optional<Route> route;
    QString reason; // why it failed or was skipped, or why it was (would be) re-encoded
    std::optional<qint64> bytes; // the result's size
    double seconds = 0;
};

struct Totals {
    int converted = 0; // or would be, in a dry run
    int failed = 0;
    int skipped = 0;
    std::map<Route, int> routes;
    void add(const FileRecord& record);
};

// The line that closes a run: how many files were converted, failed and were skipped, the
// routes the converted ones took, and the time the whole run took.
QString SummaryLine(const Totals& totals, qint64 milliseconds, bool dryRun);

// What the run tells as it goes. For people: a line a file (converted, failed, skipped) and a
// summary on standard output, and every failure again on standard error as
// "brackenhue-cli: FILE: reason". With json, standard output gets one JSON object a file and
// one for the summary instead, and the lines for people go to standard error. Names with
// control characters are quoted (QuotedName).
class Reporter {
public:
    struct Settings {
        bool quiet = false;
        bool json = false;
        bool dryRun = false;
        bool outputIsErrorStream = false; // both streams reach the same file
    };
    explicit Reporter(const Settings& settings);

    // Called before anything is written (to take a progress line away), and when a write fails.
    std::function<void()> beforeWrite;
    std::function<void()> writeFailed;

    void file(const FileRecord& record);
    void summary(const Totals& totals, qint64 milliseconds);
    // A message of the program's own: "brackenhue-cli: text" on standard error.
    void error(const QString& text);

private:
    void write(std::FILE* stream, const QString& text);

    Settings settings_;
    bool failed_ = false;
};

} // namespace brackenhue::cli
