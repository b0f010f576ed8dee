#pragma once

#include <QString>

namespace brackenhue {

// The program's remembered values: named texts per user, kept under the maker's and the
// product's names. Every read goes to the store at the moment the value is needed and every
// write is flushed at once, so two copies of the program see each other's last write.
namespace setting {
inline constexpr char kOutputFolder[] = "Output Folder";
inline constexpr char kBitrate[] = "kbps";
inline constexpr char kLastFolderDot[] = "LastFolderDot";
inline constexpr char kLastFolder[] = "LastFolder";
inline constexpr char kExtension[] = "Extension";
inline constexpr char kSnapshot[] = "Snapshot";
inline constexpr char kLossless[] = "Lossless";
inline constexpr char kWindowSize[] = "WindowSize"; // "WIDTHxHEIGHT" in pixels
} // namespace setting

// The stored text of the key, unchanged, or the default when the key was never written. The
// default is not written back.
QString ReadSetting(const char* key, const QString& defaultValue);
QString ReadSetting(const char* key, int defaultValue);
QString ReadSetting(const char* key, bool defaultValue); // false reads as "False"

// Stores the text unchanged, replacing any earlier value.
void WriteSetting(const char* key, const QString& value);

} // namespace brackenhue
