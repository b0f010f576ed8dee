/*
 * Records the sample folder's file paths as one scrambled text, and later turns that text back
 * into the list of samples to queue. SampleRecord joins the paths with "|". ScrambleText shifts
 * the UTF-8 bytes of that record by the cycling key, giving one Latin-1 character per byte.
 * SamplesToQueue undoes both steps and then filters the paths.
 */
#include "samples/SampleFiles.h"

#include "filelist/FolderScan.h"
#include "settings/Settings.h"
#include "shared/FileChecks.h"

namespace brackenhue {
namespace {

constexpr QChar kRecordSeparator = u'|';

// Shifts each byte by the key's byte at the same position (cycling), wrapping within 1 to 255.
QByteArray Shift(const QByteArray& bytes, const QByteArray& key, int direction)
{
    QByteArray result(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int a = static_cast<unsigned char>(bytes[i]);
        const int k = key.isEmpty() ? 0 : static_cast<unsigned char>(key[i % key.size()]);
        // Example: byte 250 with key byte 10 gives 260, which wraps to 5; unscrambling 5 with 10
        // gives -5, which wraps back to 250.
        int v = a + direction * k;
        if (v > 255)
            v -= 255;
        if (v < 1)
            v += 255;
        result[i] = static_cast<char>(v);
    }
    return result;
}

} // namespace

QString SampleFolder(const QString& programFolder)
{
    return programFolder + u'/' + QLatin1String(kSampleFolderName);
}

QString ScrambleText(const QString& text, const QString& key)
{
    // fromLatin1 keeps each shifted byte as exactly one character, and toLatin1 in UnscrambleText
    // turns it back into the same byte.
    return QString::fromLatin1(Shift(text.toUtf8(), key.toUtf8(), +1));
}

QString UnscrambleText(const QString& scrambled, const QString& key)
{
    return QString::fromUtf8(Shift(scrambled.toLatin1(), key.toUtf8(), -1));
}

QString SampleRecord(const QString& programFolder)
{
    const QString folder = SampleFolder(programFolder);
    QStringList paths;
    for (const QString& name : ListMatchingFiles(folder, QStringLiteral("*.*")))
        paths << folder + u'/' + name;
    return paths.join(kRecordSeparator);
}

void RecordSampleList(const QString& programFolder, Settings& settings)
{
    settings.setText(setting::kSnapshot,
                     ScrambleText(SampleRecord(programFolder), QString::fromLatin1(kSnapshotKey)));
}

bool IsInFileList(const QStringList& entries, const QString& path)
{
    return entries.contains(path, Qt::CaseSensitive);
}

QStringList SamplesToQueue(const QString& snapshot, const QStringList& queued)
{
    const QString record = UnscrambleText(snapshot, QString::fromLatin1(kSnapshotKey));
    QStringList toQueue;
    // An empty record, such as the one an empty snapshot unscrambles to, queues nothing.
    if (record.isEmpty())
        return toQueue;
    for (const QString& path : record.split(kRecordSeparator)) {
        // A path that is already queued, or was already picked earlier in the record, is skipped,
        // so a duplicated path is queued only once.
        if (FileExists(path) && !IsInFileList(queued, path) && !IsInFileList(toQueue, path))
            toQueue << path;
    }
    return toQueue;
}

} // namespace brackenhue
