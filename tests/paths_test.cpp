/*
 * Checks the path helpers against real files and against fixed cases. It covers the existence and
 * kind checks on files, folders, links, a pipe and empty text; identity comparison through aliases
 * and hard links; output names built from a folder text and an input's name; and the cleanup of
 * separators and of the output folder text before a run. Each test is a table of cases run through
 * one helper under SCOPED_TRACE, so a failing row names itself.
 */
#include "engine/PathNames.h"
#include "filelist/PathCleanup.h"
#include "shared/FileChecks.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace brackenhue;

namespace {

// The three answers expected for one path, in the order FileExists, FolderExists and
// IsExistingFile are asserted below.
struct Kinds {
    bool exists;
    bool folder;
    bool file;
};

TEST(FileChecks, AnswerForEveryKindOfPath)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    testing_support::WriteAll(root + QStringLiteral("/file.mp3"), "data");
    testing_support::WriteAll(root + QStringLiteral("/locked.mp3"), "data");
    // An empty permission set: the case table still expects this file to count as an existing
    // file.
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/locked.mp3"), {}));
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(
        QFile::link(root + QStringLiteral("/file.mp3"), root + QStringLiteral("/link.mp3")));
    ASSERT_TRUE(
        QFile::link(root + QStringLiteral("/folder"), root + QStringLiteral("/folderlink")));
    // A link to a name that is never created. The table expects it to be absent under all three
    // checks, while link.mp3 and folderlink count as what they point to.
    ASSERT_TRUE(
        QFile::link(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling.mp3")));
    // mkfifo returns 0 on success, and mode 0600 keeps the pipe to the test's own user.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo.mp3")).constData(), 0600), 0);

    const struct {
        const char* name;
        Kinds expected;
    } cases[] = {
        {"/file.mp3", {true, false, true}},
        {"/locked.mp3", {true, false, true}}, // unreadable still is a file
        {"/folder", {true, true, false}},
        {"/link.mp3", {true, false, true}},
        {"/folderlink", {true, true, false}},
        {"/dangling.mp3", {false, false, false}},
        {"/fifo.mp3", {true, false, false}}, // a tool would block on it
        {"/missing.mp3", {false, false, false}},
        {"", {false, false, false}},
    };
    for (const auto& c : cases) {
        // An empty case name stands for an empty QString rather than the temporary folder itself,
        // so the last row checks empty input.
        const QString path = *c.name ? root + QString::fromLatin1(c.name) : QString();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(path), c.expected.exists);
        EXPECT_EQ(FolderExists(path), c.expected.folder);
        EXPECT_EQ(IsExistingFile(path), c.expected.file);
    }
    // /dev is a real folder, and /dev/null is a device: like the pipe, it exists but is not taken
    // as a file.
    EXPECT_TRUE(FolderExists(QStringLiteral("/dev")));
    EXPECT_FALSE(IsExistingFile(QStringLiteral("/dev/null")));
}

TEST(FileChecks, SameFileComparesIdentityNotText)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    testing_support::WriteAll(root + QStringLiteral("/a.mp3"), "one");
    testing_support::WriteAll(root + QStringLiteral("/b.mp3"), "one");
    // A symbolic link to the whole temporary folder, so alias/a.mp3 reaches a.mp3 through other
    // text.
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/alias")));
    // A hard link is a second name for the same file, with no link to follow.
    ASSERT_EQ(::link(QFile::encodeName(root + QStringLiteral("/a.mp3")).constData(),
                     QFile::encodeName(root + QStringLiteral("/hard.mp3")).constData()),
              0);

    EXPECT_TRUE(IsSameFile(root + QStringLiteral("/a.mp3"), root + QStringLiteral("/alias/a.mp3")));
    EXPECT_TRUE(IsSameFile(root + QStringLiteral("/a.mp3"), root + QStringLiteral("/hard.mp3")));
    // A doubled separator changes the text but not the file. b.mp3 holds the same bytes yet is
    // another file, and a missing path compares unequal.
    EXPECT_TRUE(IsSameFile(root + QStringLiteral("/a.mp3"), root + QStringLiteral("//a.mp3")));
    EXPECT_FALSE(IsSameFile(root + QStringLiteral("/a.mp3"), root + QStringLiteral("/b.mp3")));
    EXPECT_FALSE(IsSameFile(root + QStringLiteral("/a.mp3"), root + QStringLiteral("/none.mp3")));
}

TEST(PathNames, OutputNames)
{
    const struct {
        const char* folder;
        const char* input;
        const char* output;
    } cases[] = {
        {"/out/", "/in/song.MP3", "/out/song.mp3"},
        {"/out/", "/in/a.b.mp3", "/out/a.b.mp3"},
        {"/out/", "/in/noext", "/out/noext.mp3"},
        {"/out/", "/in/.mp3", "/out/.mp3.mp3"},
        {"/out/", "/in/My Song.mp3", "/out/My Song.mp3"},
        {"/out/", "/in.d/noext", "/out/noext.mp3"},
        {"/out/", "back\\slash.mp3", "/out/back\\slash.mp3"},
        {"/out", "/in/song.mp3", "/outsong.mp3"}, // the folder text is used as it stands
    };
    // The folder text is joined directly to the input's last name, with its last extension
    // replaced by .mp3. song.MP3 becomes song.mp3 and a.b.mp3 keeps a.b. A name whose only dot
    // leads it is kept whole, and neither a dot in a folder name nor a backslash marks a boundary.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(OutputPathFor(QString::fromUtf8(c.folder), QString::fromUtf8(c.input)),
                  QString::fromUtf8(c.output));
    }
}

TEST(PathNames, Helpers)
{
    EXPECT_EQ(FileNameOf(QStringLiteral("/in/a.mp3")), QStringLiteral("a.mp3"));
    EXPECT_EQ(FileNameOf(QStringLiteral("a.mp3")), QStringLiteral("a.mp3"));
    EXPECT_EQ(FileNameOf(QStringLiteral("/in/")), QString());
    // StripExtension cuts at the last dot: "a." loses only the dot, "..mp3" keeps its first dot,
    // and empty text stays empty.
    EXPECT_EQ(StripExtension(QString()), QString());
    EXPECT_EQ(StripExtension(QStringLiteral("a.")), QStringLiteral("a"));
    EXPECT_EQ(StripExtension(QStringLiteral("..mp3")), QStringLiteral("."));
}

TEST(PathCleanup, CollapseSeparators)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"music//folder//song.mp3", "music/folder/song.mp3"},
        {"/music//folder//song.mp3", "/music/folder/song.mp3"},
        {"////srv/share.mp3", "/srv/share.mp3"},
        {"/a///b", "/a//b"},
        {"a///b", "a//b"},
        {"a////b", "a//b"},
        {"", ""},
        {"///", "/"},
        {"/", "/"},
        {"plain/path", "plain/path"},
    };
    // A single doubled separator becomes one, but longer runs inside a path shrink only to two, as
    // a////b gives a//b. Runs at the start collapse fully, as ////srv gives /srv.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CollapseSeparators(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
    }
}

TEST(PathCleanup, OutputFolderForRunEndsAFolderWithOneSeparator)
{
    const struct {
        const char* text;
        bool namesFolder;
        const char* forRun;
    } cases[] = {
        {"/home/u/Out3", true, "/home/u/Out3/"},
        {"/home/u/Out3/", true, "/home/u/Out3/"},
        {"/home/u/Out3//", true, "/home/u/Out3//"}, // the box's text is otherwise kept
        {"/", true, "/"},
        {"/home/u/dir\\", true, "/home/u/dir\\/"}, // a backslash is no separator here
        {"/home/u/Out3/.", true, "/home/u/Out3/./"},
        {"/home/u/missing", false, "/home/u/missing"}, // left for the run to refuse
        {"/home/u/file.mp3", false, "/home/u/file.mp3"},
        {"", false, ""},
    };
    // When the text names a folder, one slash is added only if the text does not already end in
    // one, and a trailing backslash does not count. When it names no folder, the text comes back
    // untouched, empty text included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OutputFolderForRun(QString::fromLatin1(c.text), c.namesFolder),
                  QString::fromLatin1(c.forRun));
    }
}

} // namespace
