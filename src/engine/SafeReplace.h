#pragma once

#include "engine/StopFlag.h"

#include <QString>

#include <optional>

namespace brackenhue {

// Writing a result without ever putting a file of the user's at risk: the tool writes to a
// scratch file beside the final name, and the scratch file takes the final name in one atomic
// rename once it has been checked. A crash, a killed tool or a full disk leaves at most a
// hidden scratch file, never a half-written file under the final name.
//
// A scratch file is live while this process holds an exclusive flock() on it, from its
// creation until it is committed or discarded; the lock goes with the process, however it
// ends. Its name, ".NAME.brackenhue-XXXXXXXXXXXX.mp3" (twelve letters and digits), marks it
// as ours: the first scratch file a process creates in a folder first removes the scratch
// files there whose lock is free, which a killed run left behind.

struct Scratch {
    QString path;  // empty when it could not be created
    QString error; // why not, for the user
};

// Creates a new, empty, hidden file in the final path's folder, with a name no other file has
// (created exclusively, so it can never be a file of the user's), and registers it as live.
// The name ends in ".mp3" so the tool writes the right format.
Scratch CreateScratchBeside(const QString& finalPath);

// What a commit needs besides the two names.
struct CommitOptions {
    // The file the result was made from. The result never gets more permission than it has:
    // its mode is at most the input's permission bits (and never setuid, setgid or sticky)
    // when the result is a new file.
    QString input;
    // The result replaces the input (in place): it takes the input's mode, owner and group;
    // where the owner or group cannot be kept, the setuid, setgid and sticky bits go.
    bool replacesInput = false;
    // Looked at immediately before the rename: once set, the scratch file is removed instead.
    SharedStopFlag stop;
};

// Gives the scratch file its owner and mode, flushes it to the disk and renames it to the
// final path, replacing whatever stands there. Answers why it failed, or nothing on success.
// On failure the scratch file is left where it is, except after a stop, which removes it.
std::optional<QString> CommitScratch(const QString& scratchPath, const QString& finalPath,
                                     const CommitOptions& options);

// Removes a scratch file and forgets it. Answers, naming the file, why it could not be
// removed; nothing when it is gone.
std::optional<QString> DiscardScratch(const QString& scratchPath);

// Removes every live scratch file of this process at once, for a program that is about to end
// without finishing its work. A commit of one of them fails afterwards. Thread-safe; not for
// use inside a signal handler.
void RemoveLiveScratchFiles();

// The system's words for why a file could not grow to the given size (no space on the device,
// the file size limit of the process), tried with the file itself; nothing when it can.
std::optional<QString> WriteShortfallCause(const QString& path, qint64 neededBytes);

// Lets writes past the file size limit (RLIMIT_FSIZE) fail with an error, as a full disk does,
// instead of killing the program with SIGXFSZ. The tools the program starts inherit it. Called
// by the front ends before they start any work.
void IgnoreFileSizeLimitSignal();

// Removes the scratch files of conversions still under way in this process. For a program that
// has to end at once (a second interruption) and cannot wait for its conversions to stop.
void RemoveLiveScratchFiles();

} // namespace brackenhue
