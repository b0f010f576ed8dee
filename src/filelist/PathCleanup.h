#pragma once

#include <QString>

namespace brackenhue {

// Collapses doubled separators in one left-to-right pass: "a//b" gives "a/b", "a///b" gives
// "a//b". A leading run of separators always comes out as exactly one: "//" has no meaning of
// its own at the start of a Linux path, and a scan of the root folder builds "//home/...".
QString CollapseSeparators(const QString& path);

// The output folder as a run uses it: output names are appended to it directly, so a folder
// typed without its trailing "/" ("/home/u/Out3") would put the results beside it
// ("/home/u/Out3NAME.mp3"). When the text names a folder and lacks the separator, it gets one;
// any other text is left as it is for the run's own folder check.
QString OutputFolderForRun(const QString& folderText, bool namesFolder);

} // namespace brackenhue
