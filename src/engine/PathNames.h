#pragma once

#include <QString>

namespace brackenhue {

// Pure text helpers for output naming. "/" is the only separator; a backslash is an ordinary
// character in a Linux file name.

// The text after the last "/"; the whole path when it has none.
QString FileNameOf(const QString& path);

// The name without its last extension. A dot in the first position does not start an
// extension, so ".mp3" stays ".mp3".
QString StripExtension(const QString& name);

// The output path for an input: the output-folder text exactly as given, the input's base name
// and ".mp3" in lower case. Nothing is inserted between folder text and name.
QString OutputPathFor(const QString& outputFolderText, const QString& inputPath);

} // namespace brackenhue
