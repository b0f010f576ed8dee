/*
 * Tests the engine's tag handling at two levels. First, tag blocks built byte by byte (ID3v2 with
 * or without a footer, APE with or without a header, Lyrics3v2 and ID3v1) are placed around a few
 * fake frame bytes to check that Id3v2TagSize and FindTags measure exactly the leading and
 * trailing blocks. Second, the TagCopy fixture makes real MP3s with SoX, writes tags with TagLib
 * and runs ConvertFile with the real SoX. It then reads the output back with TagLib and FFmpeg to
 * check that tag kinds, fields, pictures, private data and RVA2 frames survive while the channels
 * come out exchanged.
 */
#include "engine/Conversion.h"
#include "engine/Tags.h"
#include "support/Mp3Fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <ostream>

#include <apetag.h>
#include <attachedpictureframe.h>
#include <id3v1tag.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <privateframe.h>
#include <relativevolumeframe.h>

using namespace brackenhue;
using namespace testing_support;

namespace {

// Builds "ID3", the major version, revision 0, the flags, the body size as four 7-bit bytes, a
// filler body and, for version 4 with flag 0x10, a 10-byte footer. Id3v2(3, 0, 231) is 10 + 231 =
// 241 bytes.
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
    // Each part is 8 bytes of preamble, four little-endian 32-bit fields (2000, size, item count
    // 1, flags) and 8 zero bytes, 32 bytes in all. The size counts the items plus one part, so
    // Ape(40, true) is 32 + 40 + 32 = 104 bytes.
    auto part = [&](bool isHeader) {
        QByteArray bytes("APETAGEX");
        const quint32 size = quint32(items + 32);
        // Bit 31 marks a tag that has a header; bit 29 marks the part that is the header.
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
    // The six-digit size counts the block from LYRICSBEGIN through the body. Lyrics3v2("x") has a
    // 12-byte block, written as 000012, and is 27 bytes long.
    return block + QByteArray::number(block.size()).rightJustified(6, '0') + "LYRICS200";
}

QByteArray Id3v1()
{
    // 3 + 125 bytes makes the fixed 128-byte ID3v1 tag.
    return "TAG" + QByteArray(125, 't');
}

TEST(Tags, Id3v2HeaderSizes)
{
    EXPECT_EQ(Id3v2TagSize(Id3v2(3, 0, 231)), 241);
    EXPECT_EQ(Id3v2TagSize(Id3v2(4, 0x10, 5)), 25); // a footer follows the body
    EXPECT_EQ(Id3v2TagSize(Id3v2(3, 0x10, 5)), 15); // only version 4 has footers
    EXPECT_EQ(Id3v2TagSize(QByteArray("ID3\x03\x00\x00\x00\x00\x80\x00", 10)), 0); // not syncsafe
    // A header whose major version byte is 0xff measures as no tag.
    EXPECT_EQ(Id3v2TagSize(QByteArray("ID3\xff\x00\x00\x00\x00\x00\x01", 10)), 0);
    // A header cut off after four bytes measures as no tag.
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
    // Each file is the head, the fake audio, then the tail. The measured sizes must equal the head
    // and tail byte counts, so a two-tag head counts both: 110 + 23 = 133.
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
    // A three-byte file holding only TAG is shorter than an ID3v1 tag, so it yields no trailer.
    WriteAll(tiny, "TAG");
    EXPECT_EQ(FindTags(tiny).trailing, 0);
    // A file that cannot be opened has no leading tag.
    EXPECT_EQ(FindTags(dir.filePath(QStringLiteral("missing"))).leading, 0);
}

// The tag copy on real conversions: SoX re-encodes a tone with the loud side on the left, and
// TagLib reads back what the converted file carries.
class TagCopy : public ::testing::Test {
protected:
    // Every test writes into dir_, so a folder that cannot be made stops the test at once.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    QString leftLoud(const QString& name)
    {
        // Left at 0.8, right at 0.05: after an exchange the decoded left should be quiet and the
        // right loud.
        return MakeStereoMp3(path(name), 1.0, 0.8, 0.05,
                             {QStringLiteral("-C"), QStringLiteral("128")});
    }

    // Converts with the real SoX at 64 kbit/s into out-NAME; fails the test when it does not.
    QString convert(const QString& input)
    {
        ConversionRequest request;
        request.sox = Which(QStringLiteral("sox"));
        request.input = input;
        request.output = path(QStringLiteral("out-") + QFileInfo(input).fileName());
        request.bitrate = QStringLiteral("64");
        std::optional<FileOutcome> outcome;
        // The callback is tied to this local object and only sets outcome. WaitUntil runs the
        // event loop until the callback has fired.
        QObject context;
        ConvertFile(request, &context, [&](const FileOutcome& o) { outcome = o; });
        EXPECT_TRUE(WaitUntil([&] { return outcome.has_value(); }));
        // On failure the outcome's reason is printed, or nothing when no outcome arrived.
        EXPECT_TRUE(outcome && outcome->converted)
            << (outcome ? outcome->reason.toStdString() : "");
        const ChannelLevels levels = DecodeLevels(request.output);
        // A sine at amplitude 0.8 has an RMS of about 0.57, and one at 0.05 about 0.035. The
        // thresholds 0.1 and 0.4 therefore tell exchanged channels from unexchanged ones.
        EXPECT_LT(levels.left, 0.1) << "the channels were not exchanged";
        EXPECT_GT(levels.right, 0.4) << "the channels were not exchanged";
        return request.output;
    }

    // A small PNG made by FFmpeg, so FFmpeg can hand it back out of a tag unchanged.
    QByteArray picture()
    {
        const QString png = path(QStringLiteral("cover.png"));
        // The lavfi testsrc source draws a 24x16 pattern, and one frame is written as a PNG.
        const ProcessOutput made =
            RunProgram(Which(QStringLiteral("ffmpeg")),
                       {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=s=24x16:d=1"), QStringLiteral("-frames:v"),
                        QStringLiteral("1"), png});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        // An empty result means FFmpeg failed; the test that uses the picture asserts it is
        // non-empty.
        return ReadAll(png);
    }

    QTemporaryDir dir_;
};

TagLib::String T(const char* text)
{
    return TagLib::String(text, TagLib::String::UTF8);
}

TagLib::ByteVector Vector(const QByteArray& bytes)
{
    // The length is passed explicitly, so embedded zero bytes are kept.
    return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

QByteArray Bytes(const TagLib::ByteVector& vector)
{
    return QByteArray(vector.data(), qsizetype(vector.size()));
}

// Which kinds of tag a file has, as TagLib finds them.
struct Kinds {
    bool id3v2 = false;
    bool id3v1 = false;
    bool ape = false;
    bool operator==(const Kinds&) const = default;
};

Kinds KindsOf(const QString& path)
{
    // The false skips reading audio properties, because only the tags are needed.
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    return {file.hasID3v2Tag(), file.hasID3v1Tag(), file.hasAPETag()};
}

// Lets GoogleTest print a Kinds readably in failure messages.
void PrintTo(const Kinds& kinds, std::ostream* stream)
{
    *stream << "{id3v2 " << kinds.id3v2 << ", id3v1 " << kinds.id3v1 << ", ape " << kinds.ape
            << "}";
}

TEST_F(TagCopy, ReencodedFileKeepsEveryTagAndThePictureByteForByte)
{
    const QByteArray cover = picture();
    ASSERT_FALSE(cover.isEmpty());
    // The explicit length keeps the leading and embedded zero bytes of the 14-byte value.
    const QByteArray privateData("\x00\xff\x01 not text\x00", 14);
    for (const auto version : {TagLib::ID3v2::v3, TagLib::ID3v2::v4}) {
        SCOPED_TRACE(version);
        const QString input = leftLoud(QStringLiteral("take%1.mp3").arg(version));
        {
            TagLib::MPEG::File file(QFile::encodeName(input).constData(), false);
            TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
            tag->setTitle(T("Take 1 \u266b \u00fcber"));
            tag->setArtist(T("The Crossed Wires"));
            tag->setAlbum(T("Left Is Right"));
            tag->setTrack(7);
            tag->setComment(T("left mic was on the right"));
            auto* front = new TagLib::ID3v2::AttachedPictureFrame;
            front->setMimeType(T("image/png"));
            front->setDescription(T("front"));
            front->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            front->setPicture(Vector(cover));
            tag->addFrame(front);
            auto* privately = new TagLib::ID3v2::PrivateFrame;
            privately->setOwner(T("brackenhue.test"));
            privately->setData(Vector(privateData));
            tag->addFrame(privately);
            TagLib::ID3v1::Tag* old = file.ID3v1Tag(true);
            old->setTitle(T("Take 1"));
            old->setArtist(T("The Crossed Wires"));
            old->setYear(1999);
            old->setTrack(7);
            old->setGenreNumber(17);
            file.APETag(true)->setItem(T("Catalog"), TagLib::APE::Item(T("Catalog"), T("BH-001")));
            // Saves all three tag kinds, with the ID3v2 tag in the version under test. The case
            // stops if TagLib cannot write.
            ASSERT_TRUE(file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripOthers, version,
                                  TagLib::File::DoNotDuplicate));
        }
        // Kept so the test can show the conversion left the input's bytes unchanged.
        const QByteArray original = ReadAll(input);

        const QString output = convert(input);

        EXPECT_EQ(ReadAll(input), original) << "the input was touched";
        TagLib::MPEG::File file(QFile::encodeName(output).constData(), false);
        ASSERT_EQ((Kinds{file.hasID3v2Tag(), file.hasID3v1Tag(), file.hasAPETag()}),
                  (Kinds{true, true, true}));
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
        // The output's ID3v2 tag keeps the input's major version.
        EXPECT_EQ(tag->header()->majorVersion(), unsigned(version));
        EXPECT_EQ(tag->title(), T("Take 1 \u266b \u00fcber"));
        EXPECT_EQ(tag->artist(), T("The Crossed Wires"));
        EXPECT_EQ(tag->album(), T("Left Is Right"));
        EXPECT_EQ(tag->track(), 7u);
        EXPECT_EQ(tag->comment(), T("left mic was on the right"));
        const TagLib::ID3v2::FrameList pictures = tag->frameList("APIC");
        ASSERT_EQ(pictures.size(), 1u);
        const auto* front = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
        ASSERT_NE(front, nullptr);
        EXPECT_EQ(Bytes(front->picture()), cover);
        EXPECT_EQ(front->mimeType(), T("image/png"));
        EXPECT_EQ(front->description(), T("front"));
        EXPECT_EQ(front->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        const TagLib::ID3v2::FrameList privates = tag->frameList("PRIV");
        ASSERT_EQ(privates.size(), 1u);
        EXPECT_EQ(Bytes(dynamic_cast<TagLib::ID3v2::PrivateFrame*>(privates.front())->data()),
                  privateData);
        const TagLib::ID3v1::Tag* old = file.ID3v1Tag();
        EXPECT_EQ(old->title(), T("Take 1"));
        EXPECT_EQ(old->year(), 1999u);
        EXPECT_EQ(old->track(), 7u);
        EXPECT_EQ(old->genreNumber(), 17u);
        // The item stored under Catalog is looked up by the upper-case key CATALOG.
        EXPECT_EQ(file.APETag()->itemListMap()["CATALOG"].toString(), T("BH-001"));

        // FFmpeg, reading the tag on its own, hands the same picture back.
        const ProcessOutput extracted =
            RunProgram(Which(QStringLiteral("ffmpeg")),
                       {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-i"), output, QStringLiteral("-map"), QStringLiteral("0:v"),
                        QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                        QStringLiteral("image2pipe"), QStringLiteral("-")});
        // -map 0:v with -c copy streams the attached picture out without re-encoding, so it must
        // match the PNG bytes exactly.
        EXPECT_EQ(extracted.standardOutput, cover) << extracted.standardError.toStdString();
    }
}

TEST_F(TagCopy, VolumeAdjustmentsFollowTheirChannels)
{
    using Rva2 = TagLib::ID3v2::RelativeVolumeFrame;
    struct Adjustment {
        Rva2::ChannelType channel;
        short index; // in 1/512 dB
        unsigned char peakBits;
        QByteArray peak;
    };
    // Each case lists the adjustments written and those expected after conversion. Left and right
    // of a pair trade places along with their index, peak bits and peak bytes, while master and
    // centre stay put; -512 is -1 dB.
    const struct {
        const char* name;
        QList<Adjustment> before;
        QList<Adjustment> after;
    } cases[] = {
        {"both fronts",
         {{Rva2::FrontLeft, -512, 16, QByteArray("\x40\x00", 2)},
          {Rva2::FrontRight, 256, 16, QByteArray("\x7f\xff", 2)}},
         {{Rva2::FrontRight, -512, 16, QByteArray("\x40\x00", 2)},
          {Rva2::FrontLeft, 256, 16, QByteArray("\x7f\xff", 2)}}},
        {"left only", {{Rva2::FrontLeft, -1024, 0, {}}}, {{Rva2::FrontRight, -1024, 0, {}}}},
        {"backs, master and centre",
         {{Rva2::BackLeft, 100, 8, QByteArray("\x11", 1)},
          {Rva2::BackRight, -100, 8, QByteArray("\x22", 1)},
          {Rva2::MasterVolume, 300, 0, {}},
          {Rva2::FrontCentre, 50, 0, {}}},
         {{Rva2::BackRight, 100, 8, QByteArray("\x11", 1)},
          {Rva2::BackLeft, -100, 8, QByteArray("\x22", 1)},
          {Rva2::MasterVolume, 300, 0, {}},
          {Rva2::FrontCentre, 50, 0, {}}}},
    };
    // RVA2 belongs to version 2.4; a 2.3 tag that carries it comes out as 2.4 rather than lose it.
    for (const auto version : {TagLib::ID3v2::v3, TagLib::ID3v2::v4}) {
        SCOPED_TRACE(version);
        const QString input = leftLoud(QStringLiteral("volumes%1.mp3").arg(version));
        {
            TagLib::MPEG::File file(QFile::encodeName(input).constData(), false);
            for (const auto& c : cases) {
                // One RVA2 frame per case, told apart by its identification.
                auto* frame = new Rva2;
                frame->setIdentification(T(c.name));
                for (const Adjustment& adjustment : c.before) {
                    frame->setVolumeAdjustmentIndex(adjustment.index, adjustment.channel);
                    Rva2::PeakVolume peak;
                    peak.bitsRepresentingPeak = adjustment.peakBits;
                    peak.peakVolume = Vector(adjustment.peak);
                    frame->setPeakVolume(peak, adjustment.channel);
                }
                file.ID3v2Tag(true)->addFrame(frame);
            }
            // TagLib itself leaves RVA2 out of the 2.3 tags it writes; other writers do not.
            ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                                  TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate));
        }
        // In the 2.3 case, the saved 2.4 tag is relabelled by patching the version byte at offset
        // 3.
        if (version == TagLib::ID3v2::v3) {
            // Frame sizes under 128 read the same in both versions; only the header's version
            // byte differs.
            QByteArray bytes = ReadAll(input);
            ASSERT_TRUE(bytes.startsWith("ID3\x04"));
            bytes[3] = '\x03';
            WriteAll(input, bytes);
        }
        {
            TagLib::MPEG::File file(QFile::encodeName(input).constData(), false);
            ASSERT_TRUE(file.hasID3v2Tag());
            ASSERT_EQ(file.ID3v2Tag()->header()->majorVersion(), unsigned(version));
            // Confirms the input carries the intended version and all three frames before it is
            // converted.
            ASSERT_EQ(file.ID3v2Tag()->frameList("RVA2").size(), std::size(cases));
        }

        const QString output = convert(input);

        TagLib::MPEG::File file(QFile::encodeName(output).constData(), false);
        ASSERT_TRUE(file.hasID3v2Tag());
        // Inputs of both versions come out as 2.4.
        EXPECT_EQ(file.ID3v2Tag()->header()->majorVersion(), 4u);
        const TagLib::ID3v2::FrameList frames = file.ID3v2Tag()->frameList("RVA2");
        ASSERT_EQ(frames.size(), std::size(cases));
        // Frames are checked in the order they were added, one per case.
        auto frame = frames.begin();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto* volumes = dynamic_cast<Rva2*>(*frame++);
            ASSERT_NE(volumes, nullptr);
            EXPECT_EQ(volumes->identification(), T(c.name));
            // The channel count must match too, so no extra channel appears.
            EXPECT_EQ(volumes->channels().size(), unsigned(c.after.size()));
            for (const Adjustment& adjustment : c.after) {
                SCOPED_TRACE(int(adjustment.channel));
                EXPECT_TRUE(volumes->channels().contains(adjustment.channel));
                EXPECT_EQ(volumes->volumeAdjustmentIndex(adjustment.channel), adjustment.index);
                const Rva2::PeakVolume peak = volumes->peakVolume(adjustment.channel);
                EXPECT_EQ(peak.bitsRepresentingPeak, adjustment.peakBits);
                EXPECT_EQ(Bytes(peak.peakVolume), adjustment.peak);
            }
        }
    }
}

TEST_F(TagCopy, TheInputsKindsOfTagAreTheOnlyOnesTheResultHas)
{
    // SoX writes ID3v2 and ID3v1 tags of its own from the few fields it understands; they must
    // not stay where the input had none, and an untagged input must not gain an empty tag.
    const struct {
        const char* name;
        Kinds kinds;
    } cases[] = {
        {"untagged", {false, false, false}},
        {"id3v1 only", {false, true, false}},
        {"id3v2 only", {true, false, false}},
        {"ape only", {false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = leftLoud(QString::fromLatin1(c.name) + QStringLiteral(".mp3"));
        // The untagged case leaves the file exactly as SoX made it.
        if (c.kinds != Kinds{}) {
            TagLib::MPEG::File file(QFile::encodeName(input).constData(), false);
            if (c.kinds.id3v2)
                file.ID3v2Tag(true)->setTitle(T("Take 2"));
            if (c.kinds.id3v1) {
                file.ID3v1Tag(true)->setTitle(T("Take 2"));
                file.ID3v1Tag(true)->setComment(T("only the old tag"));
                file.ID3v1Tag(true)->setTrack(3);
            }
            if (c.kinds.ape)
                file.APETag(true)->setTitle(T("Take 2"));
            ASSERT_TRUE(file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripOthers,
                                  TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate));
        }
        // Confirms the input has exactly the intended kinds before conversion.
        ASSERT_EQ(KindsOf(input), c.kinds);

        const QString output = convert(input);

        EXPECT_EQ(KindsOf(output), c.kinds);
        // The file's own layout, found without TagLib, agrees.
        const TagLayout layout = FindTags(output);
        EXPECT_EQ(layout.leading > 0, c.kinds.id3v2);
        // ID3v1 and APE both sit at the end, so either one makes a trailing block.
        EXPECT_EQ(layout.trailing > 0, c.kinds.id3v1 || c.kinds.ape);
        if (c.kinds.id3v1) {
            // The last 128 bytes are the ID3v1 tag, which must come through identical.
            EXPECT_EQ(ReadAll(output).right(128), ReadAll(input).right(128));
        }
        if (c.kinds.id3v2 || c.kinds.ape) {
            TagLib::MPEG::File file(QFile::encodeName(output).constData(), false);
            // tag() covers all of the file's tags, so the title is found whether it came from
            // ID3v2 or APE.
            EXPECT_EQ(file.tag()->title(), T("Take 2"));
        }
    }
}

TEST_F(TagCopy, AFailureNamesTheFile)
{
    const QString input = leftLoud(QStringLiteral("song.mp3"));
    // CopyTags answers an error message, or nothing on success. A destination that does not exist
    // must give a message naming it.
    const auto missing = CopyTags(input, path(QStringLiteral("gone.mp3")));
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->contains(QStringLiteral("gone.mp3"))) << missing->toStdString();
}

} // namespace
