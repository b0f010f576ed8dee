#pragma once

namespace brackenhue {

// The product name is also the window caption and the settings section.
inline constexpr char kProductName[] = "Brackenhue";
// The maker's name, under which the settings are kept.
inline constexpr char kMakerName[] = "Vellumark";

} // namespace brackenhue
