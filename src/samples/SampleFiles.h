#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace brackenhue {

class Settings;

// The example files shipped in the "Samples" folder beside the program. At the first start
// their paths are recorded, scrambled, in the setting "Snapshot"; "Load Sample/Example Files"
// later queues exactly the recorded files that still exist.

inline constexpr char kSampleFolderName[] = "Samples";
inline constexpr char kSnapshotKey[] = "quernlot";
inline constexpr char kOpenSampleFolderQuestion[] =
    "Would you like this software to open the folder where these sample files are stored "
    "(so that you can view them before working with them)?";

// The sample folder of a program folder, without a trailing separator.
QString SampleFolder(const QString& programFolder);

// Scrambling works on the UTF-8 bytes of the text (each 1 to 255): every byte is shifted by the
// key's byte at the same position, cycling through the key, wrapping within 1 to 255. The
// scrambled form holds one character per byte (U+0001 to U+00FF), so it survives the settings
// store. Unscrambling with the same key gives any text back whose bytes are all non-zero.
QString ScrambleText(const QString& text, const QString& key);
QString UnscrambleText(const QString& scrambled, const QString& key);

// The record of a sample folder's files: their paths joined with "|", in listing order.
QString SampleRecord(const QString& programFolder);

// Writes the scrambled record of the sample folder to "Snapshot".
void RecordSampleList(const QString& programFolder, Settings& settings);

// True when an entry's text equals the path exactly (letter case counts).
bool IsInFileList(const QStringList& entries, const QString& path);

// The recorded sample paths, in recorded order, that exist and are not queued yet.
QStringList SamplesToQueue(const QString& snapshot, const QStringList& queued);

} // namespace brackenhue
