#pragma once

namespace brackenhue {

// The main window's mouse-pointer codes. Handlers that edit the queue refuse to act while the
// busy pointer is shown, so the codes are part of the program's state, not only its look.
enum class PointerCode : int {
    Default = 0,
    Arrow = 1,
    Busy = 11,
    Custom = 99,
};

} // namespace brackenhue
