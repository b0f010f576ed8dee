#pragma once

namespace brackenhue::cli {

// Prints the program's version, then each tool it would use: where it was found and the
// version the tool gives, or what to install. Answers the exit status (always 0: a missing
// tool is information here, not a failure). Needs an application object.
int ShowVersion();

} // namespace brackenhue::cli
