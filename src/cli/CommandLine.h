#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace brackenhue::cli {

inline constexpr char kProgramName[] = "brackenhue-cli";

// Scripts branch on these, so they never change meaning.
enum ExitStatus : int {
    kAllConverted = 0,
    kSomeFailed = 1,
    kNothingConverted = 2, // usage error, missing output folder or missing tools
    kInterrupted = 130,    // stopped by SIGINT or SIGTERM, as shells report it
};

struct Options {
    QStringList inputs;       // absolute paths, in the order given
    QString outputFolderText; // absolute, ending in "/", as the window's folder picker gives it
    int bitrateIndex = 0;     // index into BitrateEntries()
    QString bitrateText;      // the entry at that index
    bool quiet = false;
};

struct ParsedCommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, UsageError };
    Action action = Action::UsageError;
    Options options;
    // The help or version text, or what is wrong with the command line.
    QString text;
};

// Reads the arguments (the program name first, as in argv). Only the text is judged here; what
// the paths name on disk is for SetupProblem().
ParsedCommandLine ParseCommandLine(const QStringList& arguments);

// Why the run must not start: a folder among the inputs, or an output folder that is not there.
// Refusing here, before the run, keeps the promise that a usage error converts nothing.
std::optional<QString> SetupProblem(const Options& options);

} // namespace brackenhue::cli
