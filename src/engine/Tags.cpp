#include "engine/Tags.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <apetag.h>
#include <fcntl.h>
#include <id3v1tag.h>
#include <id3v2framefactory.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <relativevolumeframe.h>
#include <sys/stat.h>
#include <tfilestream.h>
#include <unistd.h>

namespace brackenhue {
namespace {

constexpr qint64 kHeaderSize = 10;
constexpr qint64 kId3v1Size = 128;
constexpr qint64 kApeFooterSize = 32;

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

using RelativeVolumeFrame = TagLib::ID3v2::RelativeVolumeFrame;

RelativeVolumeFrame::ChannelType Exchanged(RelativeVolumeFrame::ChannelType channel)
{
    switch (channel) {
    case RelativeVolumeFrame::FrontLeft:
        return RelativeVolumeFrame::FrontRight;
    case RelativeVolumeFrame::FrontRight:
        return RelativeVolumeFrame::FrontLeft;
    case RelativeVolumeFrame::BackLeft:
        return RelativeVolumeFrame::BackRight;
    case RelativeVolumeFrame::BackRight:
        return RelativeVolumeFrame::BackLeft;
    default:
        return channel;
    }
}

// A new frame, since a channel cannot be taken out of one: a file that adjusts only its left
// channel must come out adjusting only its right.
RelativeVolumeFrame* ExchangedVolumes(const RelativeVolumeFrame& frame)
{
    auto* exchanged = new RelativeVolumeFrame();
    exchanged->setIdentification(frame.identification());
    const auto channels = frame.channels();
    for (const auto channel : channels) {
        exchanged->setVolumeAdjustmentIndex(frame.volumeAdjustmentIndex(channel),
                                            Exchanged(channel));
        exchanged->setPeakVolume(frame.peakVolume(channel), Exchanged(channel));
    }
    return exchanged;
}

// The tag's frames, to go through while taking them out. Not as a copy of TagLib's list: a
// copy shares the tag's ownership of the frames and would delete them when it goes.
std::vector<TagLib::ID3v2::Frame*> Frames(const TagLib::ID3v2::Tag& tag)
{
    const TagLib::ID3v2::FrameList& frames = tag.frameList();
    return {frames.begin(), frames.end()};
}

// Frames of version 2.4 that TagLib leaves out when it writes a 2.3 tag. Some writers put them
// in 2.3 tags all the same.
bool NeedsVersion4(const TagLib::ID3v2::Tag& tag)
{
    for (const char* id :
         {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDRL", "TDTG", "TMOO", "TPRO", "TSST"}) {
        if (!tag.frameList(TagLib::ByteVector(id)).isEmpty())
            return true;
    }
    return false;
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
    // Only a regular file is read: a FIFO or device under the name must not block the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info { };
    if (fd < 0)
        return layout;
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return layout;
    }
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

std::optional<QString> CopyTags(const QString& source, const QString& destination)
{
    using TagLib::MPEG::File;
    const auto failed = [&](const QString& why) {
        return QStringLiteral("The tags could not be copied to \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), why);
    };
    // The input is only ever read: it is opened read-only, so nothing done to its tags in
    // memory below can reach the disk. A FIFO or device put under its name since it was
    // checked must neither block the open nor be read.
    const int sourceFd =
        ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (sourceFd < 0)
        return failed(QStringLiteral("the input \"%1\" cannot be read: %2")
                          .arg(QDir::toNativeSeparators(source),
                               QString::fromLocal8Bit(std::strerror(errno))));
    struct stat sourceInfo { };
    if (::fstat(sourceFd, &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) {
        ::close(sourceFd);
        return failed(QStringLiteral("the input \"%1\" is no longer a regular file.")
                          .arg(QDir::toNativeSeparators(source)));
    }
    TagLib::FileStream sourceStream(sourceFd, true); // takes the descriptor
    if (!sourceStream.isOpen()) {
        ::close(sourceFd);
        return failed(QStringLiteral("the input cannot be read."));
    }
    File from(&sourceStream, TagLib::ID3v2::FrameFactory::instance(), false);
    // The destination is written only if it is a regular file itself, never through a link
    // put under its name.
    const int destinationFd = ::open(QFile::encodeName(destination).constData(),
                                     O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (destinationFd < 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat destinationInfo { };
    if (::fstat(destinationFd, &destinationInfo) != 0 || !S_ISREG(destinationInfo.st_mode)) {
        ::close(destinationFd);
        return failed(QStringLiteral("it is not a regular file."));
    }
    TagLib::FileStream destinationStream(destinationFd, false); // takes the descriptor
    if (!destinationStream.isOpen()) {
        ::close(destinationFd);
        return failed(QStringLiteral("TagLib cannot open it."));
    }
    File to(&destinationStream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!from.isValid() || !to.isValid() || to.readOnly())
        return failed(QStringLiteral("TagLib cannot open the files."));

    const bool sourceTagged = from.hasID3v2Tag() || from.hasID3v1Tag() || from.hasAPETag();
    if (!sourceTagged && !to.hasID3v2Tag() && !to.hasID3v1Tag() && !to.hasAPETag())
        return std::nullopt; // nothing to copy, nothing to remove: the file stays as SoX wrote it

    int kept = File::NoTags;
    auto version = TagLib::ID3v2::v4;
    if (from.hasID3v2Tag()) {
        kept |= File::ID3v2;
        TagLib::ID3v2::Tag* fromTag = from.ID3v2Tag();
        // TagLib writes versions 2.3 and 2.4. A 2.3 tag stays 2.3, for players that read no
        // other, unless it holds frames TagLib would drop from a 2.3 tag.
        if (fromTag->header()->majorVersion() == 3 && !NeedsVersion4(*fromTag))
            version = TagLib::ID3v2::v3;
        TagLib::ID3v2::Tag* toTag = to.ID3v2Tag(true);
        for (TagLib::ID3v2::Frame* frame : Frames(*toTag))
            toTag->removeFrame(frame);
        // The frames move over as they are, in their order; only volume adjustments change.
        for (TagLib::ID3v2::Frame* frame : Frames(*fromTag)) {
            fromTag->removeFrame(frame, false);
            if (const auto* volumes = dynamic_cast<RelativeVolumeFrame*>(frame)) {
                toTag->addFrame(ExchangedVolumes(*volumes));
                delete frame;
            } else {
                toTag->addFrame(frame);
            }
        }
    }
    if (from.hasAPETag()) {
        kept |= File::APE;
        TagLib::APE::Tag* toTag = to.APETag(true);
        const TagLib::APE::ItemListMap written = toTag->itemListMap();
        for (const auto& [key, item] : written)
            toTag->removeItem(key);
        for (const auto& [key, item] : from.APETag()->itemListMap())
            toTag->setItem(key, item);
    }
    if (from.hasID3v1Tag()) {
        kept |= File::ID3v1;
        const TagLib::ID3v1::Tag* fromTag = from.ID3v1Tag();
        TagLib::ID3v1::Tag* toTag = to.ID3v1Tag(true);
        toTag->setTitle(fromTag->title());
        toTag->setArtist(fromTag->artist());
        toTag->setAlbum(fromTag->album());
        toTag->setComment(fromTag->comment());
        toTag->setYear(fromTag->year());
        toTag->setTrack(fromTag->track());
        // By number: a number outside the genre list has no name to carry it.
        toTag->setGenreNumber(fromTag->genreNumber());
    }
    // Tags SoX wrote that the input does not have go; empty tags are not written.
    if (!to.save(kept, TagLib::File::StripOthers, version, TagLib::File::DoNotDuplicate))
        return failed(QStringLiteral("TagLib could not write them."));
    return std::nullopt;
}

} // namespace brackenhue
