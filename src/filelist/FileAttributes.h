#pragma once

#include <QString>

#include <optional>

namespace brackenhue {

// The attribute value of a file or folder: a sum of the flags below, as the queue's rules know
// them. Linux keeps no such flags, so they are derived from what it does keep.
namespace attribute {
inline constexpr int kReadOnly = 1;        // the owner has no write permission bit
inline constexpr int kHidden = 2;          // the name starts with "."
inline constexpr int kSystem = 4;          // never set here
inline constexpr int kFolder = 16;         // a directory, following links
inline constexpr int kArchive = 32;        // a regular file, following links
inline constexpr int kReparsePoint = 1024; // the path itself is a symbolic link

// Whole values the queue's rules compare against.
inline constexpr int kHiddenSystemFolder = kHidden | kSystem | kFolder;             // 22
inline constexpr int kHiddenSystemFolderLink = kHiddenSystemFolder | kReparsePoint; // 1046
inline constexpr int kHiddenArchive = kHidden | kArchive;                           // 34
} // namespace attribute

// The attribute value of the path. The link bit comes from the path itself, everything else
// from what it points to; a dangling link is just a link (1024, plus 2 when hidden). A folder
// path may end in "/"; its name is then the last part before it, and "/" itself has no name.
// Empty when the path does not exist; error, when given, then receives errno.
std::optional<int> AttributeValue(const QString& path, int* error = nullptr);

// The attribute value together with IsExistingFile's answer, from one look at the path (two
// for a link), for a caller that needs both for many files.
struct PathFacts {
    int attributes = 0;
    bool existingFile = false;
};
std::optional<PathFacts> ReadPathFacts(const QString& path, int* error = nullptr);

} // namespace brackenhue
