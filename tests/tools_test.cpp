/*
 * Checks how SoX and FFmpeg are found: the search order, the problem text when a tool is missing
 * or lacks MP3 support, and how the asynchronous FindTools and the early ToolsAhead hand their
 * answer to a context object. Deploy turns FindTools' callback into a return value by polling
 * until the callback fires, and the ToolsAhead test compares against that. Some tests use the real
 * tools on PATH, so SoX with MP3 support and FFmpeg must be installed; the others use shell
 * scripts written into a temporary folder.
 */
#include "engine/Tools.h"
#include "shared/ErrorReport.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace brackenhue;
using namespace testing_support;

namespace {

// Prepends a /bin/sh line and gives the owner alone read, write and run rights, so the script can
// stand in for a tool; the path is returned so the call can be used inline.
QString MakeScript(const QString& path, const QByteArray& body)
{
    WriteAll(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The context lives on this stack frame and is destroyed on return, which cancels any answer that
// comes after the wait. If the wait times out, the expectation fails and a default ToolPaths is
// returned.
ToolPaths Deploy(const QProcessEnvironment& environment, const QString& programFolder)
{
    QObject context;
    std::optional<ToolPaths> found;
    FindTools(environment, programFolder, &context, [&](const ToolPaths& t) { found = t; });
    EXPECT_TRUE(WaitUntil([&] { return found.has_value(); }));
    return found.value_or(ToolPaths{});
}

TEST(Tools, FindsTheRealToolsAndChecksMp3)
{
    // An empty program folder leaves no bundled copy to find, so both paths must match what PATH
    // gives.
    const ToolPaths tools = Deploy(QProcessEnvironment::systemEnvironment(), QString());
    EXPECT_TRUE(tools.ready()) << tools.problem.toStdString();
    EXPECT_EQ(tools.sox, Which(QStringLiteral("sox")));
    EXPECT_EQ(tools.ffmpeg, Which(QStringLiteral("ffmpeg")));
}

// Polls without letting the event loop run, as a program busy building its window does.
bool WaitUntilNoEvents(const std::function<bool()>& predicate)
{
    // 600 rounds of 50 ms give up after about 30 seconds; sleeping on this thread delivers no
    // queued event or signal in between.
    for (int i = 0; i < 600; ++i) {
        if (predicate())
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The look-up begun ahead answers whoever asks, whether it asks before the answer has come or
// after, and says what FindTools itself says; deleting the asker's context cancels the answer.
TEST(Tools, ToolsAheadAnswersLikeFindToolsAndIsCancelledWithItsContext)
{
    const ToolPaths direct = Deploy(QProcessEnvironment::systemEnvironment(), QString());
    for (const bool askLate : {false, true}) {
        auto ahead = std::make_unique<ToolsAhead>();
        if (askLate) // lets SoX answer first
            WaitUntil([] { return false; }, 300);
        QObject context;
        std::optional<ToolPaths> found;
        // The unique_ptr gives up ownership before answer() is called, so the test never deletes
        // this ToolsAhead itself.
        ahead.release()->answer(&context, [&](const ToolPaths& t) { found = t; });
        ASSERT_TRUE(WaitUntil([&] { return found.has_value(); })) << askLate;
        EXPECT_EQ(found->sox, direct.sox);
        EXPECT_EQ(found->ffmpeg, direct.ffmpeg);
        EXPECT_EQ(found->problem, direct.problem);
    }
    // SoX's end is taken in without the event loop having seen it.
    ToolsAhead unseen;
    // answered() is read directly, so this passes only if the result is recorded without any event
    // processing.
    EXPECT_TRUE(WaitUntilNoEvents([&] { return unseen.answered().has_value(); }));
    EXPECT_EQ(unseen.answered()->problem, direct.problem);
    int answers = 0;
    {
        // The context dies at the closing brace, before SoX can have answered, so the callback
        // must never run.
        QObject context;
        (new ToolsAhead)->answer(&context, [&](const ToolPaths&) { ++answers; });
    }
    // The predicate never holds, so this just allows the full 300 for a late answer to arrive
    // before the count is checked.
    WaitUntil([&] { return answers > 0; }, 300);
    EXPECT_EQ(answers, 0);
}

TEST(Tools, LookupOrderOverrideThenBundledThenPath)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("tools"));
    const QString bundled = MakeScript(dir.filePath(QStringLiteral("tools/sox")), "exit 0\n");
    const QString override = MakeScript(dir.filePath(QStringLiteral("my-sox")), "exit 0\n");
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));

    // With no program folder the look-up falls back to PATH; with one, its tools/sox wins over
    // PATH.
    EXPECT_EQ(FindTool(QStringLiteral("sox"), kSoxOverrideVariable, environment, QString()),
              Which(QStringLiteral("sox")));
    EXPECT_EQ(FindTool(QStringLiteral("sox"), kSoxOverrideVariable, environment, dir.path()),
              bundled);
    environment.insert(QString::fromLatin1(kSoxOverrideVariable), override);
    EXPECT_EQ(FindTool(QStringLiteral("sox"), kSoxOverrideVariable, environment, dir.path()),
              override);
    // An override that names nothing usable is not quietly replaced by another SoX.
    environment.insert(QString::fromLatin1(kSoxOverrideVariable),
                       dir.filePath(QStringLiteral("no")));
    EXPECT_EQ(FindTool(QStringLiteral("sox"), kSoxOverrideVariable, environment, dir.path()),
              QString());
}

TEST(Tools, MissingOrUnfitToolsNameWhatToInstall)
{
    QTemporaryDir dir;
    const QString noMp3 = MakeScript(dir.filePath(QStringLiteral("sox")),
                                     "echo 'AUDIO FILE FORMATS: wav flac mp2 ogg'\n");
    // An empty tool entry leaves that tool's variable as the system environment has it; mentions
    // are the phrases the problem text must contain.
    const struct {
        QString sox;
        QString ffmpeg;
        QStringList mentions;
    } cases[] = {
        {dir.filePath(QStringLiteral("none")),
         QString(),
         {QStringLiteral("\"sox\" and \"libsox-fmt-mp3\""), QStringLiteral("BRACKENHUE_SOX")}},
        {noMp3,
         QString(),
         {QStringLiteral("cannot read and write MP3"), QStringLiteral("libsox-fmt-mp3")}},
        {QString(), dir.filePath(QStringLiteral("none")), {QStringLiteral("\"ffmpeg\"")}},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!c.sox.isEmpty())
            environment.insert(QString::fromLatin1(kSoxOverrideVariable), c.sox);
        if (!c.ffmpeg.isEmpty())
            environment.insert(QString::fromLatin1(kFfmpegOverrideVariable), c.ffmpeg);
        const ToolPaths tools = Deploy(environment, QString());
        EXPECT_FALSE(tools.ready());
        for (const QString& mention : c.mentions)
            EXPECT_TRUE(tools.problem.contains(mention)) << tools.problem.toStdString();
    }
    // mp3 counts only as a whole word on the AUDIO FILE FORMATS line: mp3x there, or mp3 on the
    // EFFECTS line, does not.
    EXPECT_TRUE(SoxListsMp3(QStringLiteral("x\nAUDIO FILE FORMATS: 8svx mp2 mp3 ogg\nPLAYLIST")));
    EXPECT_FALSE(SoxListsMp3(QStringLiteral("AUDIO FILE FORMATS: mp2 mp3x\nEFFECTS: mp3")));
}

TEST(Tools, DeleteFileQuietly)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    const QString readOnly = dir.filePath(QStringLiteral("read-only"));
    WriteAll(plain, "x");
    WriteAll(readOnly, "x");
    // Owner read only, so the helper must still remove a file it cannot write.
    QFile::setPermissions(readOnly, QFile::ReadOwner);
    QDir(dir.path()).mkdir(QStringLiteral("folder"));

    DeleteFileQuietly(plain);
    DeleteFileQuietly(readOnly);
    // A missing path, an empty path and a folder must not stop the test; the folder is left in
    // place.
    DeleteFileQuietly(dir.filePath(QStringLiteral("missing")));
    DeleteFileQuietly(QString());
    DeleteFileQuietly(dir.filePath(QStringLiteral("folder")));
    EXPECT_FALSE(QFile::exists(plain));
    EXPECT_FALSE(QFile::exists(readOnly));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("folder"))).exists());
}

} // namespace
