#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

namespace brackenhue {

// The folder walk that fills the queue from a folder tree, for adding a whole folder and for
// folders dropped on the list. Everything here only reads the file system and its arguments,
// so it may run on any thread; nothing is shown. What went wrong on the way is handed back as
// WalkFailure values, for the caller to tell the user in its own words.
//
// Folder texts of the walk end in "/". Names within one folder are taken in the order of their
// UTF-16 code units (QString's operator<): case-sensitive, upper case before lower case, the
// same whatever the locale.
//
// A walk stops early, at its next folder, once *cancel is true; what it has found by then is
// incomplete and is best dropped.

// Folders longer than this (with their "/") are not walked into; longer names are not listed.
inline constexpr qsizetype kFolderPathLimit = 260;

// True when a folder name is not one the walk enters: it holds a control character (code
// below 32, or 127 to 159), or it does not survive the round trip through the file system's
// encoding (QFile::encodeName, then decodeName). "?" and letters of any script are ordinary.
bool HasControlOrUnencodableCharacters(const QString& name);

// The wildcard pattern for an extension as the user typed it, without trimming: "mp3" gives
// "*.mp3", "*" gives "*.*" (every file), ".mp3" gives "*..mp3".
QString PatternForExtension(const QString& extension);

// The names (not paths) of the files in folder that match pattern, in name order, keeping only
// names for which IsExistingFile holds (so links to files count, dangling links, FIFOs and
// devices do not). Hidden files are included. The pattern knows "*" (any run of characters)
// and "?" (one character) and ignores letter case; every other character stands for itself,
// and "*.*" matches every name, with or without a dot. Empty when nothing matches or the
// folder cannot be read.
QStringList ListMatchingFiles(const QString& folder, const QString& pattern);

// A folder the walk could not look at; the walk goes on without what that look would have told.
struct WalkFailure {
    QString description; // for the user, naming the folder and the cause
    int step = 0;        // the walk's step that failed, as StepNumber numbers steps
};

// Appends to folders every subfolder of its folders, breadth first: the folders it had, then
// their subfolders in the order of their parents, then the next level, and so on; with recurse
// false only one level. Each folder text ends in "/".
//  - A folder that is not a folder, or whose text has kFolderPathLimit characters or more,
//    stays in the list but is not walked into.
//  - A subfolder is skipped when its name is that long, HasControlOrUnencodableCharacters
//    holds for it, or it is "." or "..".
//  - Links to folders are followed, but a folder met before in this walk (same device and
//    inode) is not taken again, so a link loop ends.
//  - A folder whose subfolders cannot be listed because it may not be read or no longer exists
//    is removed from the list (its first occurrence); any other failure to list it ends its
//    listing and it stays.
// Failures that deserve the user's attention are appended to failures.
void WalkFolderTree(QStringList& folders, bool recurse, QList<WalkFailure>* failures = nullptr,
                    const std::atomic<bool>* cancel = nullptr);

// The queue entry for a file found on disk: the path after CollapseSeparators, or nothing
// when it is no existing file or IsPlainHiddenFile holds for it (a hidden, writable, regular
// file that is no link).
std::optional<QString> FoundFileEntry(const QString& path);

// A file or folder of the tree that the walk could not take, and why. Files and folders that
// it leaves out by its rules (names starting with "~", hidden files, files without the
// extension) are not among them.
struct SkippedEntry {
    QByteArray path; // byte for byte as the file system names it: it may not be UTF-8
    QString reason;  // for the user
};

struct ScanResult {
    QStringList entries;         // the paths to queue, in order
    QList<WalkFailure> failures; // in the order they arose
    bool cancelled = false;
};

// Every file matching pattern in folder and in all its subfolders, folder by folder in the
// walk's order, without names starting with "~" and without files FoundFileEntry refuses. An
// empty folder text finds nothing.
//
// With skipped, it also tells what the walk could not take, in the order it was met: folders
// it could not enter or list (their name is not UTF-8 or holds a control character, their path
// reaches kFolderPathLimit, they cannot be read), and files matching the pattern that cannot
// be queued (name not UTF-8, not a regular file, a broken link).
ScanResult ScanFolderTree(const QString& folder, const QString& pattern,
                          const std::atomic<bool>* cancel = nullptr,
                          std::vector<SkippedEntry>* skipped = nullptr);

// The queue entries for paths dropped on the list, in the order given: a folder adds its whole
// tree with ScanFolderTree and the pattern "*.*"; anything else (a file of any kind, a path
// that does not exist) is added exactly as dropped.
ScanResult DropEntries(const QStringList& droppedPaths, const std::atomic<bool>* cancel = nullptr);

} // namespace brackenhue
