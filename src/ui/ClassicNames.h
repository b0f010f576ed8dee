#pragma once

#include "filelist/FolderScan.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace brackenhue {

// The file list's procedures under the classic names the window's procedures have always had
// (the names its error reports show), as thin wrappers over the core functions that do the
// work. Only the window uses these names; the core's say what the code does.

// The attribute value of a file or folder: the sum of the flags below, derived from what Linux
// keeps (PathFacts). Empty when the path does not exist.
namespace attribute {
inline constexpr int kReadOnly = 1;        // the owner has no write permission bit
inline constexpr int kHidden = 2;          // the name starts with "."
inline constexpr int kSystem = 4;          // never set here
inline constexpr int kFolder = 16;         // a directory, following links
inline constexpr int kArchive = 32;        // a regular file, following links
inline constexpr int kReparsePoint = 1024; // the path itself is a symbolic link
} // namespace attribute
std::optional<int> AttributeValue(const QString& path);

// CollapseSeparators.
QString CollapseBackslashes(const QString& path);

// HasControlOrUnencodableCharacters.
bool HasOddCharacters(const QString& name);

// ListMatchingFiles.
QStringList ListFilesInFolder(const QString& folder, const QString& pattern);

// WalkFolderTree, with its failures as error report texts that name the walk's location.
void GetSubDirectories2016(QStringList& folders, bool recurse, QStringList* reports = nullptr,
                           const std::atomic<bool>* cancel = nullptr);

// The error report texts of a scan's failures, in the order they arose.
QStringList WalkReports(const ScanResult& result);

} // namespace brackenhue
