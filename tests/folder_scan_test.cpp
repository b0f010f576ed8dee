/*
 * Tests the functions that find files to queue. The tree scan walks a folder level by level, the
 * drop scan expands dropped paths, and the pattern listing covers one folder. It also covers path
 * facts and the helpers that run scans on another thread and deliver the result on the caller's. A
 * fixture builds a tree with hidden, read-only and linked entries, a FIFO, odd and non-UTF-8
 * names, and links that loop. AsOrdinaryUser reruns checks as an unprivileged user, since root may
 * read every folder.
 */
#include "filelist/FolderScan.h"
#include "filelist/PathFacts.h"
#include "filelist/ScanAside.h"
#include "support/Mp3Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brackenhue;
using testing_support::WriteAll;

namespace {

// UTF-8 literals to QString, so names such as "Ω папка" reach Qt intact.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The ASSERT ends only this helper on failure; the calling test goes on.
void MakeFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

// A small file, with the folders it needs.
void MakeFile(const QString& path)
{
    MakeFolder(QFileInfo(path).path());
    WriteAll(path, "data");
}

// Makes a symbolic link; the target need not exist, which the dangling link relies on.
void MakeLink(const QString& target, const QString& link)
{
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

// Plain names, as ListMatchingFiles returns them.
QStringList Names(std::initializer_list<const char*> names)
{
    QStringList list;
    for (const char* each : names)
        list.append(U(each));
    return list;
}

// The paths under root, given relative to it.
QStringList Under(const QString& root, std::initializer_list<const char*> relative)
{
    QStringList paths;
    for (const char* each : relative)
        paths.append(root + u'/' + U(each));
    return paths;
}

// Answers check as a user without root's right to read every folder. Run as root, it runs in a
// child process that has become "nobody"; nothing when that user cannot reach the folder.
std::optional<QStringList> AsOrdinaryUser(const QString& folder,
                                          const std::function<QStringList()>& check)
{
    // A user other than root already lacks root's access, so the check runs in this process.
    if (::geteuid() != 0)
        return check();
    // The child sends its answer back through this pipe.
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    // Supplementary groups go first, then the group, then the user: once the user is 65534 the
    // process may no longer change its groups. Exit code 3 means the switch failed or the folder
    // cannot be reached.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
            ::access(QFile::encodeName(folder).constData(), R_OK | X_OK) != 0)
            ::_exit(3);
        // One entry per line; an empty list sends nothing.
        const QByteArray answer = check().join(u'\n').toUtf8();
        // write may take only part of the buffer, so the loop goes on from where it stopped, and
        // exits with code 4 on error.
        for (qsizetype done = 0; done < answer.size();) {
            const ssize_t wrote = ::write(channel[1], answer.constData() + done,
                                          static_cast<size_t>(answer.size() - done));
            if (wrote <= 0)
                ::_exit(4);
            done += wrote;
        }
        ::_exit(0); // leaves the parent's temporary folders alone
    }
    ::close(channel[1]);
    QByteArray answer;
    char buffer[4096];
    // Reads until end of file or an error.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    // Any exit code but 0, or an end by signal, gives no answer, and the test skips.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    // Splitting an empty text would give one empty string, so an empty answer is an empty list.
    return answer.isEmpty() ? QStringList() : QString::fromUtf8(answer).split(u'\n');
}

// A tree with every kind of entry the scan must tell apart. Folders by name (UTF-16 order):
// .dot, A (with deep), b (with links back up), ctl<U+0001>dir (not entered), link-to-A (a link
// to A, which was met first), outside (a link out of the tree), sub.mp3, why?, Ω папка,
// <U+FFFD>bad, and one whose name is not valid UTF-8 (not entered), which Qt would read as
// <U+FFFD>bad too.
class ScanTree : public ::testing::Test {
protected:
    // Builds the tree that the ScanTree tests share.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid() && elsewhere_.isValid());
        // Each file is made with the folders it needs.
        for (const char* name : {"a.mp3", "B.MP3", "~temp.mp3", "notes.txt", "noext", "odd..mp3",
                                 ".hidden.mp3", ".locked.mp3", ".dot/d.mp3", "A/one.mp3",
                                 "A/deep/three.mp3", "b/two.Mp3", "sub.mp3/inner.mp3", "why?/q.mp3",
                                 "Ω папка/ω.mp3", "ctl\001dir/c.mp3", "\uFFFDbad/r.mp3"}) {
            MakeFile(root_ + u'/' + U(name));
        }
        // Mode 0440: read-only.
        ASSERT_TRUE(QFile::setPermissions(root_ + QStringLiteral("/.locked.mp3"),
                                          QFile::ReadOwner | QFile::ReadGroup));
        // A link to a file, a dangling link, then a FIFO, each under a .mp3 name.
        MakeLink(root_ + QStringLiteral("/a.mp3"), root_ + QStringLiteral("/link.mp3"));
        MakeLink(root_ + QStringLiteral("/nowhere"), root_ + QStringLiteral("/dangling.mp3"));
        ASSERT_EQ(
            ::mkfifo(QFile::encodeName(root_ + QStringLiteral("/fifo.mp3")).constData(), 0600), 0);
        // b/up points back at the root and b/self, a relative link, at b itself; a walk that
        // followed them would never end.
        MakeLink(root_, root_ + QStringLiteral("/b/up"));
        MakeLink(QStringLiteral("."), root_ + QStringLiteral("/b/self"));
        // A second way into A, which the walk reaches after A itself.
        MakeLink(root_ + QStringLiteral("/A"), root_ + QStringLiteral("/link-to-A"));
        MakeFile(elsewhere_.path() + QStringLiteral("/e.mp3"));
        // A link that leads out of the tree, into the second temporary folder.
        MakeLink(elsewhere_.path(), root_ + QStringLiteral("/outside"));
        // Qt cannot write these names, so raw system calls make them from bytes.
        ASSERT_EQ(::mkdir(badName_.constData(), 0755), 0);
        for (const QByteArray& file : {badName_ + "/x.mp3", badFile_}) {
            const int fd = ::open(file.constData(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }

    // Qt cannot name what is not valid UTF-8, so it cannot remove it either.
    void TearDown() override
    {
        ::unlink((badName_ + "/x.mp3").constData());
        ::rmdir(badName_.constData());
        ::unlink(badFile_.constData());
    }

    // Members initialise in declaration order, so root_ can use dir_, and the byte names can use
    // root_.
    QTemporaryDir dir_;
    QTemporaryDir elsewhere_;
    QString root_ = dir_.path();
    // Not valid UTF-8: Qt reads them as "<U+FFFD>bad" and "<U+FFFD>.mp3".
    QByteArray badName_ = QFile::encodeName(root_) + "/\377bad";
    QByteArray badFile_ = QFile::encodeName(root_) + "/\376.mp3";
};

TEST_F(ScanTree, QueuesMatchingFilesFolderByFolder)
{
    // Shared by every extension: the folders after the start, in the walk's order.
    const QStringList belowMp3 =
        Under(root_, {".dot/d.mp3", "A/one.mp3", "b/two.Mp3", "outside/e.mp3", "sub.mp3/inner.mp3",
                      "why?/q.mp3", "Ω папка/ω.mp3", "\uFFFDbad/r.mp3", "A/deep/three.mp3"});
    // No case lists ~temp.mp3 or the non-UTF-8 \376.mp3.
    const struct {
        const char* extension;
        QStringList expected;
    } cases[] = {
        // .hidden.mp3 is hidden plus archive (34) and stays out; .locked.mp3 is read-only as
        // well (35) and comes in. The link, not the dangling link or the FIFO.
        {"mp3", Under(root_, {".locked.mp3", "B.MP3", "a.mp3", "link.mp3", "odd..mp3"}) + belowMp3},
        {"MP3", Under(root_, {".locked.mp3", "B.MP3", "a.mp3", "link.mp3", "odd..mp3"}) + belowMp3},
        {"*", Under(root_, {".locked.mp3", "B.MP3", "a.mp3", "link.mp3", "noext", "notes.txt",
                            "odd..mp3"}) +
                  belowMp3},
        {".mp3", Under(root_, {"odd..mp3"})},
        {"wav", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        // The extension ".mp3" becomes "*..mp3", so only odd..mp3 matches. "*" becomes "*.*",
        // which also matches noext.
        const ScanResult result = ScanFolderTree(root_, PatternForExtension(U(c.extension)));
        EXPECT_EQ(result.entries, c.expected);
        EXPECT_TRUE(result.failures.isEmpty());
        EXPECT_FALSE(result.cancelled);
    }
}

// A trailing separator on the start folder must give the same paths, with no doubled separator.
TEST_F(ScanTree, FolderTextEndingInSeparatorGivesCleanPaths)
{
    const ScanResult result = ScanFolderTree(root_ + u'/', PatternForExtension(U("mp3")));
    EXPECT_EQ(result.entries, ScanFolderTree(root_, PatternForExtension(U("mp3"))).entries);
}

// The drop scan does not merge duplicates: a folder dropped twice gives its files twice.
TEST_F(ScanTree, ScanningTwiceFindsEverythingTwice)
{
    const ScanResult once = DropEntries({root_});
    const ScanResult twice = DropEntries({root_, root_});
    ASSERT_FALSE(once.entries.isEmpty());
    EXPECT_EQ(twice.entries, once.entries + once.entries);
}

// ListMatchingFiles returns bare names, sorted, from one folder only, and keeps hidden files and
// ~temp.mp3.
TEST_F(ScanTree, ListsFilesByPattern)
{
    // x.[1] and x.1 show that brackets in a pattern match only themselves.
    MakeFile(root_ + QStringLiteral("/x.[1]"));
    MakeFile(root_ + QStringLiteral("/x.1"));
    const struct {
        const char* pattern;
        QStringList expected;
    } cases[] = {
        // Hidden files and links to files count; folders (sub.mp3), dangling links and FIFOs
        // do not.
        {"*.mp3", Names({".hidden.mp3", ".locked.mp3", "B.MP3", "a.mp3", "link.mp3", "odd..mp3",
                         "~temp.mp3"})},
        {"*.*", Names({".hidden.mp3", ".locked.mp3", "B.MP3", "a.mp3", "link.mp3", "noext",
                       "notes.txt", "odd..mp3", "x.1", "x.[1]", "~temp.mp3"})},
        {"?.MP?", Names({"B.MP3", "a.mp3"})},
        {"*.[1]", Names({"x.[1]"})}, // brackets stand for themselves
        {"*..mp3", Names({"odd..mp3"})},
        {"*.wav", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(ListMatchingFiles(root_, U(c.pattern)), c.expected);
        EXPECT_EQ(ListMatchingFiles(root_ + u'/', U(c.pattern)), c.expected);
    }
    // A folder that does not exist gives an empty list, not a failure.
    EXPECT_EQ(ListMatchingFiles(root_ + QStringLiteral("/missing"), QStringLiteral("*.*")),
              QStringList());
}

// Dropped files are queued as given, even when missing, hidden or without the extension. Dropped
// folders give their files.
TEST_F(ScanTree, DropQueuesFilesAsDroppedAndFoldersWithEveryFile)
{
    MakeFile(root_ + QStringLiteral("/only~/~a.mp3"));
    MakeFolder(root_ + QStringLiteral("/empty"));
    MakeLink(root_ + QStringLiteral("/A"), root_ + QStringLiteral("/A-link"));
    const QStringList dropped = {
        root_ + QStringLiteral("/notes.txt"),   root_ + QStringLiteral("/A"),
        root_ + QStringLiteral("/missing.mp3"), root_ + QStringLiteral("//noext"),
        root_ + QStringLiteral("/.hidden.mp3"), root_ + QStringLiteral("/empty"),
        root_ + QStringLiteral("/only~"),       root_ + QStringLiteral("/A-link"),
    };
    // "//noext" keeps its doubled separator. The empty folder adds nothing, nor does only~, whose
    // one file starts with "~". A-link is walked through, unlike link-to-A in a tree scan.
    const ScanResult result = DropEntries(dropped);
    const QStringList expected =
        Under(root_, {"notes.txt", "A/one.mp3", "A/deep/three.mp3", "missing.mp3", "/noext",
                      ".hidden.mp3", "A-link/one.mp3", "A-link/deep/three.mp3"});
    EXPECT_EQ(result.entries, expected);
    EXPECT_TRUE(result.failures.isEmpty());
}

// WalkFolderTree appends the subfolders after the start folders, each level in the order of its
// parents. A start folder that does not exist stays in the list.
TEST(FolderWalk, LevelByLevelInTheOrderOfTheParents)
{
    QTemporaryDir dir;
    const QString one = dir.path() + QStringLiteral("/one");
    const QString two = dir.path() + QStringLiteral("/two");
    // The file C is not a folder, so it never appears in the list.
    for (const char* folder : {"/one/A/A1/A11", "/one/B/B1", "/two/Z"})
        MakeFolder(dir.path() + U(folder));
    MakeFile(one + QStringLiteral("/C"));

    const QStringList start = {one + u'/', dir.path() + QStringLiteral("/missing/"), two + u'/'};
    const struct {
        bool recurse;
        QStringList expected;
    } cases[] = {
        {true,
         start + QStringList{one + QStringLiteral("/A/"), one + QStringLiteral("/B/"),
                             two + QStringLiteral("/Z/"), one + QStringLiteral("/A/A1/"),
                             one + QStringLiteral("/B/B1/"), one + QStringLiteral("/A/A1/A11/")}},
        {false, start + QStringList{one + QStringLiteral("/A/"), one + QStringLiteral("/B/"),
                                    two + QStringLiteral("/Z/")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recurse);
        QStringList folders = start;
        QList<WalkFailure> failures;
        WalkFolderTree(folders, c.recurse, &failures);
        EXPECT_EQ(folders, c.expected);
        EXPECT_TRUE(failures.isEmpty());
    }
}

// The start folder "//" keeps both separators in the walk's list, and FoundFileEntry reduces the
// doubled one. The test relies on /tmp and /etc/passwd existing.
TEST(FolderWalk, RootFolderKeepsItsDoubledSeparatorUntilCleanUp)
{
    QStringList folders = {QStringLiteral("//")};
    WalkFolderTree(folders, false);
    ASSERT_FALSE(folders.isEmpty());
    EXPECT_EQ(folders.front(), QStringLiteral("//"));
    EXPECT_TRUE(folders.contains(QStringLiteral("//tmp/")));
    EXPECT_EQ(FoundFileEntry(QStringLiteral("//etc/passwd")), QStringLiteral("/etc/passwd"));
}

TEST(FolderWalk, FoldersOf260CharactersOrMoreAreNotWalkedInto)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Folder texts with their "/" of exactly 259 and 260 characters.
    const qsizetype shortName = 259 - root.size() - 2;
    // A name must have between 1 and 255 characters, so a long temporary path leaves no room for
    // the test.
    if (shortName < 1 || shortName + 1 > 255)
        GTEST_SKIP() << "the temporary folder's path does not allow the boundary";
    const QString below = root + u'/' + QString(shortName, u'x');
    const QString at = root + u'/' + QString(shortName + 1, u'y');
    ASSERT_EQ((below + u'/').size(), 259);
    ASSERT_EQ((at + u'/').size(), 260);
    for (const QString& folder : {below, at}) {
        MakeFile(folder + QStringLiteral("/own.mp3"));
        MakeFile(folder + QStringLiteral("/sub/inner.mp3"));
    }
    // Both folders' own files are found, but only the 259-character folder is walked into.
    EXPECT_EQ(ScanFolderTree(root, QStringLiteral("*.mp3")).entries,
              (QStringList{below + QStringLiteral("/own.mp3"), at + QStringLiteral("/own.mp3"),
                           below + QStringLiteral("/sub/inner.mp3")}));
}

// Runs as an ordinary user even under root, where nothing is unreadable.
TEST(FolderWalk, FoldersThatMayNotBeReadAreDropped)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Mode 0705: others may reach the root, which the switched user needs.
    ASSERT_TRUE(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
    for (const char* file : {"/top.mp3", "/ok/x.mp3", "/shut/y.mp3", "/shut/in/z.mp3"})
        MakeFile(root + U(file));
    const QString shut = root + QStringLiteral("/shut");
    // Mode 0: no one but root may read or enter "shut".
    ASSERT_EQ(::chmod(QFile::encodeName(shut).constData(), 0), 0);
    // Restores access on the way out, even after a failed ASSERT.
    struct Reopen {
        QByteArray path;
        ~Reopen() { ::chmod(path.constData(), 0755); } // so the temporary folder can go
    } reopen{QFile::encodeName(shut)};

    const std::optional<QStringList> found =
        AsOrdinaryUser(root, [&] { return ScanFolderTree(root, QStringLiteral("*.mp3")).entries; });
    if (!found)
        GTEST_SKIP() << "needs a user other than root who can reach " << root.toStdString();
    // Nothing from inside "shut" is found, at any depth.
    EXPECT_EQ(*found, Under(root, {"top.mp3", "ok/x.mp3"}));
    // A start folder that may not be read leaves the list, and nothing is found.
    const std::optional<QStringList> walked = AsOrdinaryUser(root, [&] {
        // The only start folder is unreadable, so it is removed and the list ends empty.
        QStringList folders = {shut + u'/'};
        WalkFolderTree(folders, true);
        return folders;
    });
    EXPECT_EQ(walked, QStringList());
}

// Codes 0 to 31, 127, and 128 to 159 count as control characters, as does a lone surrogate. Space,
// "~", 160 and letters from any script do not.
TEST(FolderScan, OddCharacters)
{
    const struct {
        QString name;
        bool odd;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("plain"), false},
        {QStringLiteral(" ~"), false}, // 32 and 126
        {QStringLiteral("why?"), false},
        {U("Ω папка 日本 \U0001F3B5"), false},
        {U("\u00a0"), false}, // 160
        {U("tab\there"), true},
        {U("new\nline"), true},
        {U("\x1f"), true},
        {U("\x7f"), true},
        {U("\u0080"), true},
        {U("\u009f"), true},
        {QString(QChar(0xD800)), true}, // a lone surrogate cannot be written as UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(HasControlOrUnencodableCharacters(c.name), c.odd);
    }
}

// Checks each flag ReadPathFacts reports on files, folders, links, a FIFO and missing paths.
TEST(FolderScan, PathFacts)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char* file : {"/file", "/.hidden", "/readonly", "/.hiddenreadonly"})
        MakeFile(root + U(file));
    for (const char* folder : {"/folder", "/.folder", "/rofolder"})
        MakeFolder(root + U(folder));
    // Files get 0440; the folder gets 0500, so it can still be entered.
    const auto readOnly = QFile::ReadOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/readonly"), readOnly));
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/.hiddenreadonly"), readOnly));
    ASSERT_TRUE(
        QFile::setPermissions(root + QStringLiteral("/rofolder"), readOnly | QFile::ExeOwner));
    MakeLink(root + QStringLiteral("/file"), root + QStringLiteral("/link"));
    MakeLink(root + QStringLiteral("/.hiddenreadonly"), root + QStringLiteral("/.link"));
    MakeLink(root + QStringLiteral("/folder"), root + QStringLiteral("/folderlink"));
    MakeLink(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo")).constData(), 0600), 0);

    // The facts as words, in a fixed order; "plain hidden" marks IsPlainHiddenFile.
    const auto facts = [](const QString& path) -> std::optional<QString> {
        const std::optional<PathFacts> f = ReadPathFacts(path);
        if (!f)
            return std::nullopt;
        QStringList words;
        const std::pair<bool, const char*> flags[] = {{f->link, "link"},
                                                      {f->hidden, "hidden"},
                                                      {f->readOnly, "readonly"},
                                                      {f->folder, "folder"},
                                                      {f->regularFile, "file"},
                                                      {f->existingFile, "existing"},
                                                      {IsPlainHiddenFile(*f), "plain-hidden"}};
        // Adds one word for each flag that is set, in the table's order.
        for (const auto& [set, word] : flags) {
            if (set)
                words << QString::fromLatin1(word);
        }
        return words.join(u' ');
    };
    // With a trailing "/" a file still counts as a file, but not as existing. A FIFO exists but
    // sets no flag, while a missing path gives nothing.
    const struct {
        const char* path;
        std::optional<const char*> facts;
    } cases[] = {
        {"/file", "file existing"},
        {"/readonly", "readonly file existing"},
        {"/.hidden", "hidden file existing plain-hidden"},
        {"/.hiddenreadonly", "hidden readonly file existing"},
        {"/folder", "folder"},
        {"/folder/", "folder"},
        {"/.folder//", "hidden folder"},
        {"/rofolder", "readonly folder"},
        {"/link", "link file existing"},
        {"/.link", "link hidden readonly file existing"}, // hidden by its own name, read-only
                                                          // by its target
        {"/folderlink", "link folder"},
        {"/folderlink/", "link folder"},
        {"/dangling", "link"},
        {"/fifo", ""},
        {"/file/", "file"}, // "file/" names no file
        {"/missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(facts(root + U(c.path)),
                  c.facts ? std::optional<QString>(U(*c.facts)) : std::nullopt);
    }
    // The root of the file system is a folder, and an empty path names nothing.
    EXPECT_EQ(facts(QStringLiteral("/")), QStringLiteral("folder"));
    EXPECT_EQ(facts(QString()), std::nullopt);
}

// FoundFileEntry removes the doubled separator and keeps a hidden file that is read-only. A plain
// hidden file, a folder and a missing path give nothing.
TEST(FolderScan, FoundFileEntries)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char* file : {"/a.mp3", "/.hidden.mp3", "/.locked.mp3"})
        MakeFile(root + U(file));
    // Only the owner may read, so .locked.mp3 is read-only as well as hidden.
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/.locked.mp3"), QFile::ReadOwner));
    MakeFolder(root + QStringLiteral("/folder.mp3"));

    const struct {
        QString path;
        std::optional<QString> entry;
    } cases[] = {
        {root + QStringLiteral("//a.mp3"), root + QStringLiteral("/a.mp3")},
        {root + QStringLiteral("/.hidden.mp3"), std::nullopt},
        {root + QStringLiteral("/.locked.mp3"), root + QStringLiteral("/.locked.mp3")},
        {root + QStringLiteral("/folder.mp3"), std::nullopt},
        {root + QStringLiteral("/missing.mp3"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(FoundFileEntry(c.path), c.entry);
    }
}

// The extension is used as typed, with only "*." in front; "*" alone gives "*.*".
TEST(FolderScan, PatternIsTheExtensionAsTyped)
{
    EXPECT_EQ(PatternForExtension(QStringLiteral("mp3")), QStringLiteral("*.mp3"));
    EXPECT_EQ(PatternForExtension(QStringLiteral("*")), QStringLiteral("*.*"));
    EXPECT_EQ(PatternForExtension(QStringLiteral(" mp3")), QStringLiteral("*. mp3"));
}

// With cancel already set, the walk leaves its list as it was, and both scans report cancelled
// with no entries, even for a dropped plain file.
TEST_F(ScanTree, CancelledWalkStopsBeforeTheNextFolder)
{
    const std::atomic<bool> cancel{true};
    QStringList folders = {root_ + u'/'};
    WalkFolderTree(folders, true, nullptr, &cancel);
    EXPECT_EQ(folders, QStringList{root_ + u'/'});

    const ScanResult scan = ScanFolderTree(root_, QStringLiteral("*.*"), &cancel);
    EXPECT_TRUE(scan.cancelled);
    EXPECT_TRUE(scan.entries.isEmpty());

    const ScanResult drop = DropEntries({root_ + QStringLiteral("/a.mp3"), root_}, &cancel);
    EXPECT_TRUE(drop.cancelled);
    EXPECT_TRUE(drop.entries.isEmpty());
}

// StartFolderScan and StartDropScan run on another thread, and the result is delivered to the
// thread that asked for it.
TEST_F(ScanTree, ScanAsideDeliversOnTheCallersThread)
{
    QObject owner;
    std::optional<ScanResult> delivered;
    QThread* deliveredOn = nullptr;
    StartFolderScan(&owner, root_, QStringLiteral("*.mp3"), [&](ScanResult result) {
        deliveredOn = QThread::currentThread();
        delivered = std::move(result);
    });
    // Delivery never happens within the call, even for a quick scan.
    EXPECT_FALSE(delivered.has_value()); // only ever through the event loop
    ASSERT_TRUE(testing_support::WaitUntil([&] { return delivered.has_value(); }));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    EXPECT_EQ(delivered->entries, ScanFolderTree(root_, QStringLiteral("*.mp3")).entries);

    std::optional<ScanResult> dropped;
    StartDropScan(&owner, {root_ + QStringLiteral("/noext"), root_ + QStringLiteral("/A")},
                  [&](ScanResult result) { dropped = std::move(result); });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return dropped.has_value(); }));
    EXPECT_EQ(dropped->entries, Under(root_, {"noext", "A/one.mp3", "A/deep/three.mp3"}));
}

// A walk that runs until it is told to stop or released, with a generous limit.
ScanResult HeldWalk(const std::atomic<bool>& cancel, const std::atomic<bool>& release,
                    const char* found)
{
    // Sleeps 1 ms at a time, up to 20000 times (about 20 s), until cancel or release is set. The
    // result's cancelled flag records which one ended the wait.
    for (int waited = 0; !cancel && !release && waited < 20000; ++waited)
        QThread::msleep(1);
    return ScanResult{{U(found)}, {}, cancel.load()};
}

// Destroying the owner while its walk runs sets the walk's cancel flag and drops its result.
TEST(ScanAside, OwnerGoneStopsTheWalkAndDropsItsResult)
{
    auto owner = std::make_unique<QObject>();
    std::atomic<bool> started{false};
    std::atomic<bool> sawCancel{false};
    const std::atomic<bool> never{false};
    bool delivered = false;
    RunScanAside(
        owner.get(),
        [&](const std::atomic<bool>& cancel) {
            started = true;
            ScanResult result = HeldWalk(cancel, never, "found");
            sawCancel = result.cancelled;
            return result;
        },
        [&](ScanResult) { delivered = true; });
    // Only after the walk has started, so the cancel reaches a running walk.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return started.load(); }));
    owner.reset();

    // Results arrive in the order the walks were asked for: once a later walk has reported,
    // the first one would have.
    QObject later;
    // A later scan with an owner still alive, used to wait until the first walk has ended.
    bool laterDelivered = false;
    RunScanAside(
        &later, [](const std::atomic<bool>&) { return ScanResult{}; },
        [&](ScanResult) { laterDelivered = true; });
    // Results come in the order asked, so by now the first walk's result would have been delivered
    // if it were going to be.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return laterDelivered; }));
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(delivered);
}

// A second walk does not start until the first has delivered its result, and results arrive in the
// order the walks were asked for.
TEST(ScanAside, WalksRunOneAtATimeInTheOrderAsked)
{
    QObject owner;
    std::atomic<bool> release{false};
    std::atomic<bool> secondStarted{false};
    QStringList delivered;
    RunScanAside(
        &owner, [&](const std::atomic<bool>& cancel) { return HeldWalk(cancel, release, "first"); },
        [&](ScanResult result) { delivered += result.entries; });
    RunScanAside(
        &owner,
        [&](const std::atomic<bool>&) {
            secondStarted = true;
            return ScanResult{{QStringLiteral("second")}, {}, false};
        },
        [&](ScanResult result) { delivered += result.entries; });

    // Given time, the second walk still waits for the first.
    EXPECT_FALSE(testing_support::WaitUntil([&] { return secondStarted.load(); }, 200));
    // Releasing the first walk lets both finish.
    release = true;
    ASSERT_TRUE(testing_support::WaitUntil([&] { return delivered.size() == 2; }));
    // "first" before "second": the order in which they were asked.
    EXPECT_EQ(delivered, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

} // namespace
