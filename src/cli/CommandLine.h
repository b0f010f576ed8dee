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
    int jobs = 1;          // files converted at once
    bool reencode = false; // with "same": re-encode even files whose frames could be kept
    QString extension = QStringLiteral("mp3"); // what is taken from folders given as PATH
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

// Why the run must not start: an output folder that is not there. Refusing here, before the
// run, keeps the promise that a usage error converts nothing.
std::optional<QString> SetupProblem(const Options& options);

// The files to convert: each PATH that names a folder gives every file of its tree with the
// extension, walked as the window's folder scan walks it; any other PATH stays as given. What
// the walk could not read is told in the warnings.
struct ExpandedInputs {
    QStringList inputs;
    QStringList warnings;
};
ExpandedInputs ExpandFolders(const Options& options);

} // namespace brackenhue::cli
