#pragma once

#include <QString>

namespace brackenhue {

// Collapses doubled separators in one left-to-right pass: "a//b" gives "a/b", "a///b" gives
// "a//b". A leading run of separators always comes out as exactly one: "//" has no meaning of
// its own at the start of a Linux path, and a scan of the root folder builds "//home/...".
QString CollapseBackslashes(const QString& path);

} // namespace brackenhue
