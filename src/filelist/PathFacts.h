#pragma once

#include <QString>

#include <optional>

namespace brackenhue {

// What the folder walk's rules ask of a file or folder. The link flag comes from the path
// itself, everything else from what it points to; a dangling link is only a link (and hidden
// when its name says so). A folder path may end in "/"; its name is then the last part before
// it, and "/" itself has no name.
struct PathFacts {
    bool link = false;         // the path itself is a symbolic link
    bool hidden = false;       // the name starts with "."
    bool readOnly = false;     // the owner has no write permission bit (root included)
    bool folder = false;       // a directory, following links
    bool regularFile = false;  // a regular file, following links
    bool existingFile = false; // IsExistingFile: a regular file, and the path has no trailing "/"
};

// The facts of the path from one look at it (two for a link). Empty when the path does not
// exist; error, when given, then receives errno.
std::optional<PathFacts> ReadPathFacts(const QString& path, int* error = nullptr);

// A hidden, writable, regular file that is no link: the walk leaves such files out of the
// queue. A hidden file that is read-only, or reached through a link, is queued.
bool IsPlainHiddenFile(const PathFacts& facts);

} // namespace brackenhue
