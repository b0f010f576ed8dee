#pragma once

#include <QString>

namespace brackenhue {

// These checks answer questions about the file system and never report a failure: anything
// that cannot be read counts as "no".

// True when the path names anything that exists (file, folder, device...), following links.
bool FileExists(const QString& path);

// True when the path names a folder, following links.
bool FolderExists(const QString& path);

// True when the path names an existing regular file, following links. Folders, FIFOs, devices,
// sockets and dangling links are not files a tool may be handed.
bool IsExistingFile(const QString& path);

// True when both paths name the same file (same device and inode), following links. Two texts
// can name one file: a linked folder, a hard link, a case-insensitive file system.
bool IsSameFile(const QString& a, const QString& b);

} // namespace brackenhue
