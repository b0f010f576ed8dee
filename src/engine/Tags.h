#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace brackenhue {

// Where a file's tags stand around its MPEG audio: ID3v2 blocks at the start, and APEv2,
// Lyrics3v2 and ID3v1 blocks at the end. Everything between them is the audio a tool reads.
struct TagLayout {
    qint64 leading = 0;  // bytes of ID3v2 tags at the start
    qint64 trailing = 0; // bytes of APEv2, Lyrics3v2 and ID3v1 tags at the end
};

// The size of the ID3v2 tag whose header starts the bytes (header, body and footer), or 0 when
// they do not start with a valid ID3v2 header.
qint64 Id3v2TagSize(const QByteArray& header);

// The tag layout of a file; an unreadable file, or one that is not a regular file, has no tags.
TagLayout FindTags(const QString& path);

// Puts the tags of source onto destination, an MP3 that SoX has just made from source's audio
// with the channels exchanged. SoX keeps only a few text fields when it re-encodes; this
// replaces whatever it wrote with source's own ID3v2 frames (comments, cover pictures and every
// other frame TagLib can write back), APEv2 items and ID3v1 tag, read and written with TagLib.
// The per-channel volume adjustments of ID3v2 RVA2 frames follow their channels: the front and
// back left figures become the right ones and the other way round. A source without tags
// leaves the destination without any. Answers why it failed, or nothing on success.
std::optional<QString> CopyTags(const QString& source, const QString& destination);

} // namespace brackenhue
