/*
 * Tests the progress arithmetic a running tool reports with, and the tool runner itself. The
 * arithmetic tests feed poll counts to the value and caption helpers and trace how the bar moves
 * for a given number of entries. The ToolRun tests start real shell commands through
 * ToolRun::Start, collect the single ToolResult through a callback into a Captured record, and
 * wait for it. The last tests check that a hanging tool ends on its time limit, when its owner
 * object is destroyed, or when the command-line program running it is killed.
 */
#include "engine/ProcessRunner.h"
#include "engine/RunnerProgress.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

using namespace brackenhue;
using testing_support::WaitUntil;
using testing_support::Which;

namespace {

TEST(RunnerArithmetic, RoundsHalfToEven)
{
    const struct {
        double in;
        int out;
    } cases[] = {{2.5, 2}, {3.5, 4}, {0.5, 0}, {1.5, 2}, {2.4, 2}, {2.6, 3}, {48.0, 48}, {-0.5, 0}};
    // Ties go to the even neighbour (2.5 gives 2, 3.5 gives 4, -0.5 gives 0), and other values go
    // to the nearest integer.
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
}

TEST(RunnerArithmetic, StepAndLimitPerItemCount)
{
    // {items, step, limit above the base}: the bar moves by a tenth of one entry's share and
    // stops one step short of the next entry's share.
    const struct {
        int items;
        int step;
        int limit;
    } cases[] = {{1, 10, 90}, {2, 5, 45}, {3, 3, 30}, {4, 2, 23}, {5, 2, 18}, {10, 1, 9}};
    const int base = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        // Poll 50 sets the bar at its base, and each further 150 polls adds one step, up to the
        // limit. With four entries the share is 25, the step 2.5 rounds to 2, and the limit is
        // 25-2=23.
        EXPECT_EQ(ProgressRunnerValue(base, c.items, 50), base);
        EXPECT_EQ(ProgressRunnerValue(base, c.items, 200), base + c.step);
        EXPECT_EQ(ProgressRunnerValue(base, c.items, 50 + 150 * 100), base + c.limit);
    }
}

TEST(RunnerArithmetic, OneEntryOfFourOverThirtySixSeconds)
{
    const QString base = QStringLiteral("Processing: song.mp3");
    std::optional<int> value;
    std::optional<QString> caption;
    QList<int> moves;
    for (int poll = 1; poll <= 360; ++poll) {
        if (const auto v = ProgressRunnerValue(25, 4, poll))
            moves << *v;
        if (const auto c = ProgressRunnerCaption(base, poll))
            caption = c;
        if (poll == 49) {
            EXPECT_FALSE(caption.has_value()); // the caller's caption stands for five seconds
        }
        if (poll == 50) {
            EXPECT_EQ(*caption, base + QStringLiteral(", Please wait.. 0"));
        }
    }
    // Only polls 50, 200 and 350 return a value: the base 25, then 25+2 and 25+4, all still under
    // the limit of 25+23.
    EXPECT_EQ(moves, (QList<int>{25, 27, 29}));
    // The caption counts polls past 50, so at the last poll, 360, it reads 360-50=310.
    EXPECT_EQ(*caption, base + QStringLiteral(", Please wait.. 310"));
}

TEST(RunnerArithmetic, CaptionsAndEdges)
{
    EXPECT_EQ(PlainRunnerCaption(1), QStringLiteral("Please wait.. 1"));
    // With no base caption the counter stands alone: poll 52 is 2 past 50.
    EXPECT_EQ(ProgressRunnerCaption(QString(), 52), QStringLiteral("Please wait.. 2"));
    EXPECT_EQ(ProgressRunnerEndCaption(QString()), QStringLiteral("Progress Bar"));
    EXPECT_EQ(ProgressRunnerEndCaption(QStringLiteral("x")), QStringLiteral("x"));
    // Twenty entries or more: step 0, the bar is set but never moves.
    for (int poll : {50, 200, 350, 5000})
        EXPECT_EQ(ProgressRunnerValue(40, 20, poll).value_or(40), 40);
    // The last entry's share ends at 100; pushes carry on past it.
    EXPECT_EQ(ProgressRunnerValue(100, 1, 350), 120);
    // With one entry the step is 10. From base 100, poll 350 is the third move (+20), and a far
    // poll stops at 100+90.
    EXPECT_EQ(ProgressRunnerValue(100, 1, 50 + 150 * 50), 190);
}

// Holds what the single callback of a run delivered; the waits below poll done to learn that it
// came.
struct Captured {
    bool done = false;
    ToolResult result;
};

// The callback writes into got by reference, so got must stay alive until the callback runs.
ToolRun::Done Into(Captured& got)
{
    return [&got](const ToolResult& r) { got.done = true, got.result = r; };
}

TEST(ToolRun, ExitCodesAndOutputs)
{
    Captured got;
    QObject context;
    // Runs for a while, writes to both outputs and ends with a code of its own.
    ToolRun::Start(
        {Which(QStringLiteral("sh")),
         {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; sleep 0.2; exit 3")}},
        &context, ToolRun::kNoTimeLimit, Into(got));
    ASSERT_TRUE(WaitUntil([&] { return got.done; }));
    EXPECT_TRUE(got.result.started);
    EXPECT_FALSE(got.result.succeeded());
    EXPECT_FALSE(got.result.timedOut);
    // Both outputs are captured separately and whole. Exit code 3 counts as not succeeded, while
    // started stays true.
    EXPECT_EQ(got.result.exitCode, 3);
    EXPECT_EQ(got.result.standardOutput, QByteArray("out\n"));
    EXPECT_EQ(got.result.standardError, QByteArray("err\n"));
}

TEST(ToolRun, ToolsSeeACleanEnvironmentAndNoInput)
{
    const testing_support::ScopedEnvironment soxOptions("SOX_OPTS", "--no-such-option");
    const testing_support::ScopedEnvironment lameOptions("LAMEOPT", "-b 8");
    Captured got;
    QObject context;
    ToolRun::Start(
        {Which(QStringLiteral("sh")), {QStringLiteral("-c"), QStringLiteral("env; cat; echo end")}},
        &context, ToolRun::kNoTimeLimit, Into(got));
    ASSERT_TRUE(WaitUntil([&] { return got.done; }));
    const QByteArray out = got.result.standardOutput;
    // The variables set above must not reach the tool, while PATH still does.
    EXPECT_FALSE(out.contains("SOX_OPTS"));
    EXPECT_FALSE(out.contains("LAMEOPT"));
    EXPECT_TRUE(out.contains("PATH="));
    EXPECT_TRUE(out.endsWith("end\n")); // standard input is closed, so cat returns at once
}

TEST(ToolRun, StartFailuresAndCrashes)
{
    QTemporaryDir dir;
    testing_support::WriteAll(dir.filePath(QStringLiteral("not-executable")), "#!/bin/sh\n");
    QObject context;
    for (const QString& program : {dir.filePath(QStringLiteral("missing")),
                                   dir.filePath(QStringLiteral("not-executable"))}) {
        Captured got;
        // A missing program and a file without execute permission both end in a callback with
        // started false, together with an error text.
        ToolRun::Start({program, {}}, &context, ToolRun::kNoTimeLimit, Into(got));
        ASSERT_TRUE(WaitUntil([&] { return got.done; }));
        EXPECT_FALSE(got.result.started);
        EXPECT_FALSE(got.result.succeeded());
        EXPECT_FALSE(got.result.startErrorText.isEmpty());
    }

    Captured crashed;
    // The shell sends itself SIGSEGV, which shows as a crash rather than as a nonzero exit code.
    ToolRun::Start(
        {Which(QStringLiteral("sh")), {QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")}},
        &context, ToolRun::kNoTimeLimit, Into(crashed));
    ASSERT_TRUE(WaitUntil([&] { return crashed.done; }));
    EXPECT_TRUE(crashed.result.crashed);
    EXPECT_FALSE(crashed.result.succeeded());
}

// The pid a shell stand-in wrote, once it is there.
qint64 WaitForPid(const QString& file)
{
    qint64 pid = 0;
    // Parses the file on each poll until it holds a positive number. If the wait runs out, the
    // returned value is not positive.
    WaitUntil([&] {
        pid = testing_support::ReadAll(file).trimmed().toLongLong();
        return pid > 0;
    });
    return pid;
}

bool Alive(qint64 pid)
{
    // Signal 0 delivers nothing, so kill succeeds only while a process with that id exists.
    return ::kill(pid_t(pid), 0) == 0;
}

TEST(ToolRun, AHungToolIsStoppedByItsTimeLimitOrWithItsOwner)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // $0 is the pid file, passed as the argument after the script. exec makes sleep keep the
    // shell's pid, so the written pid is the process that must end.
    const ToolCommand hanging{
        Which(QStringLiteral("sh")),
        {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\"; exec sleep 60"), pidFile}};
    Captured got;
    QObject context;
    // A 300 ms limit against a 60-second sleep.
    ToolRun::Start(hanging, &context, std::chrono::milliseconds(300), Into(got));
    ASSERT_TRUE(WaitUntil([&] { return got.done; }, 20000));
    EXPECT_TRUE(got.result.timedOut);
    EXPECT_FALSE(got.result.succeeded());
    EXPECT_FALSE(Alive(WaitForPid(pidFile)));

    // Without a time limit, the tool runs until its owner goes away; the callback is dropped.
    QFile::remove(pidFile);
    Captured dropped;
    auto owner = std::make_unique<QObject>();
    ToolRun::Start(hanging, owner.get(), ToolRun::kNoTimeLimit, Into(dropped));
    const qint64 pid = WaitForPid(pidFile);
    ASSERT_TRUE(Alive(pid));
    // The tool must be gone as soon as the owner is destroyed, because Alive is checked right
    // after with no wait.
    owner.reset();
    EXPECT_FALSE(Alive(pid));
    // A short wait gives any late callback the chance to run, so its absence shows the callback
    // was dropped.
    QTest::qWait(50);
    EXPECT_FALSE(dropped.done);
}

TEST(ToolRun, ToolsDieWithTheProgramHoweverItDies)
{
    // The command-line program, killed outright mid-conversion: its SoX must not run on.
    QTemporaryDir dir;
    const QString pids = dir.filePath(QStringLiteral("pids"));
    const QString sox = testing_support::MakeHangingSox(dir.filePath(QStringLiteral("sox")), pids);
    const QString input =
        testing_support::MakeStereoMp3(dir.filePath(QStringLiteral("in.mp3")), 0.3, 0.5, 0.1);
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRACKENHUE_SOX"), sox);
    cli.setProcessEnvironment(environment);
    cli.start(
        QStringLiteral(BRACKENHUE_BIN_DIR "/brackenhue-cli"),
        {QStringLiteral("-o"), dir.filePath(QStringLiteral("out")), QStringLiteral("-q"), input});
    const qint64 soxPid = WaitForPid(pids);
    ASSERT_TRUE(Alive(soxPid));
    ::kill(pid_t(cli.processId()), SIGKILL);
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_TRUE(WaitUntil([&] { return !Alive(soxPid); }, 10000));
}

} // namespace
