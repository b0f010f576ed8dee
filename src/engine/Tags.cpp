#include "engine/Tags.h"

#include <QDir>
#include <QFile>

namespace brackenhue {
namespace {

constexpr qint64 kHeaderSize = 10;
constexpr qint64 kId3v1Size = 128;
constexpr qint64 kApeFooterSize = 32;
constexpr qint64 kCopyChunk = 1 << 20;

quint32 LittleEndian32(const QByteArray& bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

QByteArray ReadAt(QFile& file, qint64 offset, qint64 length)
{
    if (offset < 0 || length <= 0 || !file.seek(offset))
        return {};
    return file.read(length);
}

// The trailing tags, peeled off from the end one block at a time: ID3v1 is always last, and
// APEv2 and Lyrics3v2 stand in front of it in either order.
qint64 TrailingTagsSize(QFile& file, qint64 audioStart)
{
    qint64 end = file.size();
    if (end - kId3v1Size >= audioStart && ReadAt(file, end - kId3v1Size, 3) == "TAG")
        end -= kId3v1Size;
    for (bool found = true; found;) {
        found = false;
        const QByteArray ape = ReadAt(file, end - kApeFooterSize, kApeFooterSize);
        if (ape.size() == kApeFooterSize && ape.startsWith("APETAGEX")) {
            const qint64 size = LittleEndian32(ape, 12); // items and footer
            const bool hasHeader = (LittleEndian32(ape, 20) & 0x80000000u) != 0;
            const qint64 block = size + (hasHeader ? kApeFooterSize : 0);
            if (size >= kApeFooterSize && end - block >= audioStart) {
                end -= block;
                found = true;
                continue;
            }
        }
        const QByteArray lyrics = ReadAt(file, end - 15, 15);
        if (lyrics.size() == 15 && lyrics.endsWith("LYRICS200")) {
            bool ok = false;
            const qint64 size = lyrics.left(6).toLongLong(&ok);
            const qint64 block = size + 15;
            if (ok && end - block >= audioStart && ReadAt(file, end - block, 11) == "LYRICSBEGIN") {
                end -= block;
                found = true;
            }
        }
    }
    return file.size() - end;
}

bool CopyRange(QFile& from, qint64 offset, qint64 length, QFile& to)
{
    if (length <= 0)
        return true;
    if (!from.seek(offset))
        return false;
    while (length > 0) {
        const QByteArray chunk = from.read(qMin(length, kCopyChunk));
        if (chunk.isEmpty() || to.write(chunk) != chunk.size())
            return false;
        length -= chunk.size();
    }
    return true;
}

} // namespace

qint64 Id3v2TagSize(const QByteArray& header)
{
    if (header.size() < kHeaderSize || !header.startsWith("ID3"))
        return 0;
    const auto major = quint8(header.at(3));
    const auto minor = quint8(header.at(4));
    const auto flags = quint8(header.at(5));
    if (major == 0xFF || minor == 0xFF)
        return 0;
    qint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        const auto byte = quint8(header.at(i));
        if (byte & 0x80)
            return 0; // sizes are "syncsafe": seven bits a byte
        size = (size << 7) | byte;
    }
    const bool footer = major >= 4 && (flags & 0x10);
    return kHeaderSize + size + (footer ? kHeaderSize : 0);
}

TagLayout FindTags(const QString& path)
{
    TagLayout layout;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return layout;
    // Some writers put more than one ID3v2 tag in front of the audio.
    while (true) {
        const qint64 size = Id3v2TagSize(ReadAt(file, layout.leading, kHeaderSize));
        if (size == 0 || layout.leading + size > file.size())
            break;
        layout.leading += size;
    }
    layout.trailing = TrailingTagsSize(file, layout.leading);
    return layout;
}

std::optional<QString> WriteWithTagsOf(const QString& tagSource, const QString& audioFile,
                                       const QString& destination)
{
    const TagLayout tags = FindTags(tagSource);
    const TagLayout own = FindTags(audioFile);
    QFile source(tagSource);
    QFile audio(audioFile);
    QFile out(destination);
    if (!source.open(QIODevice::ReadOnly) || !audio.open(QIODevice::ReadOnly) ||
        !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("The tags could not be copied to \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination),
                 !source.isOpen() ? source.errorString()
                                  : (!audio.isOpen() ? audio.errorString() : out.errorString()));
    const qint64 audioLength = audio.size() - own.leading - own.trailing;
    if (!CopyRange(source, 0, tags.leading, out) ||
        !CopyRange(audio, own.leading, audioLength, out) ||
        !CopyRange(source, source.size() - tags.trailing, tags.trailing, out) || !out.flush())
        return QStringLiteral("The tags could not be copied to \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), out.errorString());
    return std::nullopt;
}

} // namespace brackenhue
