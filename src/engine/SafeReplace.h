#pragma once

#include <QString>

#include <optional>

namespace brackenhue {

// Writing a result without ever putting a file of the user's at risk: the tool writes to a
// scratch file beside the final name, and the scratch file takes the final name in one atomic
// rename once it has been checked. A crash, a killed tool or a full disk leaves at most a
// hidden scratch file, never a half-written file under the final name.

struct Scratch {
    QString path;  // empty when it could not be created
    QString error; // why not, for the user
};

// Creates a new, empty, hidden file in the final path's folder, with a name no other file has
// (created exclusively, so it can never be a file of the user's). The name ends in ".mp3" so
// the tool writes the right format.
Scratch CreateScratchBeside(const QString& finalPath);

// Flushes the scratch file to the disk and renames it to the final path, replacing whatever
// stands there. The result gets the permissions a new file of the user's gets, or, when
// permissionsFrom names an existing file (the input being replaced in place), that file's
// permissions. Answers why it failed, or nothing on success.
std::optional<QString> CommitScratch(const QString& scratchPath, const QString& finalPath,
                                     const QString& permissionsFrom = QString());

// Removes the scratch files of conversions still under way in this process. For a program that
// has to end at once (a second interruption) and cannot wait for its conversions to stop.
void RemoveLiveScratchFiles();

} // namespace brackenhue
