#pragma once

#include <QByteArray>
#include <QString>

namespace brackenhue::cli {

// A file name as a line of the terminal may show it. A name with a control character, a byte
// that is not UTF-8 or a line or paragraph separator is quoted as GNU ls quotes it with
// --quoting-style=shell-escape: ordinary runs in single quotes, the rest as $'\n' or $'\377',
// so a newline cannot split the one-line-per-file output, an escape cannot drive the terminal,
// and the text pasted into bash names the file again. Any other name is shown as it is.
QString QuotedName(const QByteArray& name);
QString QuotedName(const QString& name);

// Whether a name given as bytes (an argument, a line of a list) would reach the file system
// unchanged through the QString every file operation here takes: Qt decodes names as UTF-8,
// and bytes that are not UTF-8 would come back as other bytes, naming another file.
bool SurvivesDecoding(const QByteArray& name);

// Whether the current folder's name survives decoding, so that a relative name made absolute
// through it still names the same file.
bool CurrentFolderSurvivesDecoding();

} // namespace brackenhue::cli
