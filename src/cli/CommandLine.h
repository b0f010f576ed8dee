#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace brackenhue::cli {

inline constexpr char kProgramName[] = "brackenhue-cli";

// Scripts branch on these, so they never change meaning.
enum ExitStatus : int {
    kAllConverted = 0,
    kSomeFailed = 1,       // a file failed or was skipped, or the output could not be written
    kNothingConverted = 2, // usage error, missing output folder or missing tools
    kInterrupted = 130,    // stopped by SIGINT, SIGTERM or SIGHUP, as shells report it
};

// A PATH as it was given, on the command line or in a list: the bytes are what the file system
// is to see. Every file operation here goes through a QString, which holds a name exactly only
// when its bytes are UTF-8; any other name is refused rather than turned into another one.
struct GivenPath {
    QByteArray bytes;
    QString text; // the bytes decoded; names the same file only when usable()
    bool usable() const;
};
GivenPath MakeGivenPath(const QByteArray& bytes);

// kbit/s for Options::bitrate that keeps each input's own rate.
inline constexpr int kSameRate = 0;

struct Options {
    QList<GivenPath> paths;   // the PATH arguments, in the order given
    QString outputFolderText; // absolute, ending in "/", as the window's folder picker gives it
    int bitrate = 0;          // kbit/s, one of kFixedRates, or kSameRate
    bool quiet = false;
    int jobs = 1;          // files converted at once
    bool reencode = false; // with "same": re-encode even files whose frames could be kept
    QString extension = QStringLiteral("mp3"); // what is taken from folders given as PATH
    bool keepTree = false;                     // results keep their folders below the output folder
    bool dryRun = false;                       // tell what would be done; write nothing
    bool json = false;                         // one JSON object a file on standard output
    std::optional<QString> filesFrom;          // a list of PATHs to read, "-" for standard input
    bool nullSeparated = false;                // that list's names end in NUL rather than newline
};

struct ParsedCommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, UsageError };
    Action action = Action::UsageError;
    Options options;
    // The help text, or what is wrong with the command line.
    QString text;
};

// Reads the arguments, byte for byte as the program got them (the program name first, as in
// argv). Only the text is judged here; what the paths name on disk is for SetupProblem().
ParsedCommandLine ParseCommandLine(const QList<QByteArray>& arguments);

// Why the run must not start: an output folder that is not there. Refusing here, before the
// run, keeps the promise that a usage error converts nothing.
std::optional<QString> SetupProblem(const Options& options);

// The names a list holds: one a line, or each ended by NUL; empty names are dropped. The
// bytes are kept as they are, so any name a file system allows (newlines too, with NUL) comes
// through.
QList<GivenPath> SplitFileList(const QByteArray& list, bool nullSeparated);

// Reads the list that --files-from names ("-": standard input), or says why it cannot.
struct FileList {
    QList<GivenPath> paths;
    std::optional<QString> problem;
};
FileList ReadFileList(const QString& name, bool nullSeparated);

} // namespace brackenhue::cli
