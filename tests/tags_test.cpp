#include "engine/Tags.h"
#include "support/Mp3Fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brackenhue;
using namespace testing_support;

namespace {

QByteArray Id3v2(char major, char flags, int bodySize)
{
    QByteArray tag("ID3");
    tag += major;
    tag += '\0';
    tag += flags;
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += char((bodySize >> shift) & 0x7F);
    tag += QByteArray(bodySize, 'b');
    if (major >= 4 && (flags & 0x10))
        tag += QByteArray("3DI") + QByteArray(7, '\0');
    return tag;
}

QByteArray Ape(int items, bool withHeader)
{
    auto part = [&](bool isHeader) {
        QByteArray bytes("APETAGEX");
        const quint32 size = quint32(items + 32);
        const quint32 flags = (withHeader ? 0x80000000u : 0u) | (isHeader ? 0x20000000u : 0u);
        for (quint32 value : {2000u, size, 1u, flags}) {
            for (int i = 0; i < 4; ++i)
                bytes += char((value >> (8 * i)) & 0xFF);
        }
        return bytes + QByteArray(8, '\0');
    };
    return (withHeader ? part(true) : QByteArray()) + QByteArray(items, 'i') + part(false);
}

QByteArray Lyrics3v2(const QByteArray& body)
{
    const QByteArray block = "LYRICSBEGIN" + body;
    return block + QByteArray::number(block.size()).rightJustified(6, '0') + "LYRICS200";
}

QByteArray Id3v1()
{
    return "TAG" + QByteArray(125, 't');
}

TEST(Tags, Id3v2HeaderSizes)
{
    EXPECT_EQ(Id3v2TagSize(Id3v2(3, 0, 231)), 241);
    EXPECT_EQ(Id3v2TagSize(Id3v2(4, 0x10, 5)), 25); // a footer follows the body
    EXPECT_EQ(Id3v2TagSize(Id3v2(3, 0x10, 5)), 15); // only version 4 has footers
    EXPECT_EQ(Id3v2TagSize(QByteArray("ID3\x03\x00\x00\x00\x00\x80\x00", 10)), 0); // not syncsafe
    EXPECT_EQ(Id3v2TagSize(QByteArray("ID3\xff\x00\x00\x00\x00\x00\x01", 10)), 0);
    EXPECT_EQ(Id3v2TagSize(QByteArray("ID3\x03")), 0);
    EXPECT_EQ(Id3v2TagSize(Id3v1()), 0);
}

TEST(Tags, FindsEveryBlockAroundTheAudio)
{
    static const char frames[] = "\xff\xfb\x90\x00 pretend frames";
    const QByteArray audio(frames, sizeof frames - 1);
    const struct {
        const char* name;
        QByteArray head;
        QByteArray tail;
    } cases[] = {
        {"none", {}, {}},
        {"id3v2", Id3v2(3, 0, 100), {}},
        {"two id3v2", Id3v2(3, 0, 100) + Id3v2(4, 0x10, 3), {}},
        {"id3v1", {}, Id3v1()},
        {"ape with header and id3v1", Id3v2(3, 0, 7), Ape(40, true) + Id3v1()},
        {"ape alone", {}, Ape(12, false)},
        {"lyrics and id3v1",
         {},
         Lyrics3v2("IND00002"
                   "10") +
             Id3v1()},
        {"ape, lyrics and id3v1", {}, Ape(9, true) + Lyrics3v2("x") + Id3v1()},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        WriteAll(path, c.head + audio + c.tail);
        const TagLayout layout = FindTags(path);
        EXPECT_EQ(layout.leading, c.head.size());
        EXPECT_EQ(layout.trailing, c.tail.size());
    }
    // A tag's text that merely looks like a trailer inside the audio changes nothing.
    const QString tiny = dir.filePath(QStringLiteral("tiny"));
    WriteAll(tiny, "TAG");
    EXPECT_EQ(FindTags(tiny).trailing, 0);
    EXPECT_EQ(FindTags(dir.filePath(QStringLiteral("missing"))).leading, 0);
}

TEST(Tags, PutsTheSourcesTagsAroundTheOtherFilesAudio)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString converted = dir.filePath(QStringLiteral("converted"));
    const QString result = dir.filePath(QStringLiteral("result"));
    const QByteArray head = Id3v2(3, 0, 300);
    const QByteArray tail = Ape(20, true) + Id3v1();
    WriteAll(source, head + "old audio" + tail);
    WriteAll(converted, Id3v2(4, 0, 30) + "new audio" + Id3v1());

    EXPECT_FALSE(WriteWithTagsOf(source, converted, result).has_value());
    EXPECT_EQ(ReadAll(result), head + "new audio" + tail);

    EXPECT_TRUE(
        WriteWithTagsOf(source, converted, dir.filePath(QStringLiteral("no/where"))).has_value());
}

} // namespace
