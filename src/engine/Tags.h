#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace brackenhue {

// Where a file's tags stand around its MPEG audio: ID3v2 blocks at the start, and APEv2,
// Lyrics3v2 and ID3v1 blocks at the end. SoX keeps only a few text fields when it re-encodes,
// so the program puts the input's own tag bytes back around the converted audio: comments,
// cover art and every other frame survive unchanged.
struct TagLayout {
    qint64 leading = 0;  // bytes of ID3v2 tags at the start
    qint64 trailing = 0; // bytes of APEv2, Lyrics3v2 and ID3v1 tags at the end
};

// The size of the ID3v2 tag whose header starts the bytes (header, body and footer), or 0 when
// they do not start with a valid ID3v2 header.
qint64 Id3v2TagSize(const QByteArray& header);

// The tag layout of a file; an unreadable file has no tags.
TagLayout FindTags(const QString& path);

// Writes destination as: the tag source's leading tags, the audio of audioFile without its own
// tags, the tag source's trailing tags. Answers why it failed, or nothing on success.
std::optional<QString> WriteWithTagsOf(const QString& tagSource, const QString& audioFile,
                                       const QString& destination);

} // namespace brackenhue
