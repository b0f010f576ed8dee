#include "engine/ProcessRunner.h"
#include "engine/RunnerProgress.h"
#include "support/Mp3Fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    EXPECT_EQ(moves, (QList<int>{25, 27, 29}));
    EXPECT_EQ(*caption, base + QStringLiteral(", Please wait.. 310"));
}

TEST(RunnerArithmetic, CaptionsAndEdges)
{
    EXPECT_EQ(PlainRunnerCaption(1), QStringLiteral("Please wait.. 1"));
    EXPECT_EQ(ProgressRunnerCaption(QString(), 52), QStringLiteral("Please wait.. 2"));
    EXPECT_EQ(ProgressRunnerEndCaption(QString()), QStringLiteral("Progress Bar"));
    EXPECT_EQ(ProgressRunnerEndCaption(QStringLiteral("x")), QStringLiteral("x"));
    // Twenty entries or more: step 0, the bar is set but never moves.
    for (int poll : {50, 200, 350, 5000})
        EXPECT_EQ(ProgressRunnerValue(40, 20, poll).value_or(40), 40);
    // The last entry's share ends at 100; pushes carry on past it.
    EXPECT_EQ(ProgressRunnerValue(100, 1, 350), 120);
    EXPECT_EQ(ProgressRunnerValue(100, 1, 50 + 150 * 50), 190);
    for (auto [given, used] : {std::pair{-1, 6}, {9, 6}, {0, 0}, {6, 6}, {3, 3}})
        EXPECT_EQ(EffectiveWindowStyle(given), used);
    EXPECT_EQ(EffectiveWindowStyle(std::nullopt), 6);
}

struct Captured {
    bool done = false;
    ToolResult result;
    QStringList captions;
    QList<int> values;
};

class RecordingSink final : public ProgressSink {
public:
    explicit RecordingSink(Captured& into)
        : into_(into)
    {
    }
    QString caption() const override { return caption_; }
    void setCaption(const QString& caption) override
    {
        caption_ = caption;
        into_.captions << caption;
    }
    int value() const override { return value_; }
    void setValue(int value) override
    {
        value_ = value;
        into_.values << value;
    }

private:
    Captured& into_;
    QString caption_;
    int value_ = 0;
};

TEST(ToolRun, PlainRunnerOnAToolThatEndsAtOnce)
{
    Captured got;
    RecordingSink bar(got);
    QObject context;
    ToolRun::ShellAndWait({Which(QStringLiteral("true")), {}}, &bar, &context,
                          [&](const ToolResult& r) { got.done = true, got.result = r; });
    ASSERT_TRUE(WaitUntil([&] { return got.done; }));
    EXPECT_TRUE(got.result.succeeded());
    EXPECT_EQ(got.result.code(), 0);
    EXPECT_EQ(got.captions.first(), QStringLiteral("Please wait.. 1"));
    EXPECT_EQ(got.captions.last(), QStringLiteral("Progress Bar"));
}

TEST(ToolRun, ProgressRunnerKeepsTheCallersCaptionAndBar)
{
    Captured got;
    RecordingSink bar(got);
    QObject context;
    ToolRun::ShellAndWaitProgress({Which(QStringLiteral("true")), {}}, &bar,
                                  QStringLiteral("Processing: a.mp3"), 25, 4, &context,
                                  [&](const ToolResult& r) { got.done = true, got.result = r; });
    ASSERT_TRUE(WaitUntil([&] { return got.done; }));
    EXPECT_EQ(got.captions, QStringList{QStringLiteral("Processing: a.mp3")});
    EXPECT_TRUE(got.values.isEmpty());

    Captured empty;
    RecordingSink bar2(empty);
    ToolRun::ShellAndWaitProgress({Which(QStringLiteral("true")), {}}, &bar2, QString(), 0, 1,
                                  &context, [&](const ToolResult&) { empty.done = true; });
    ASSERT_TRUE(WaitUntil([&] { return empty.done; }));
    EXPECT_EQ(empty.captions, QStringList{QStringLiteral("Progress Bar")});
}

TEST(ToolRun, ExitCodesOutputsAndCounting)
{
    Captured got;
    RecordingSink bar(got);
    QObject context;
    // Runs for a while, writes to both outputs and ends with a code of its own.
    ToolRun::ShellAndWait(
        {Which(QStringLiteral("sh")),
         {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; sleep 0.45; exit 3")}},
        &bar, &context, [&](const ToolResult& r) { got.done = true, got.result = r; });
    ASSERT_TRUE(WaitUntil([&] { return got.done; }));
    EXPECT_TRUE(got.result.started);
    EXPECT_FALSE(got.result.succeeded());
    EXPECT_EQ(got.result.code(), 3);
    EXPECT_EQ(got.result.standardOutput, QByteArray("out\n"));
    EXPECT_EQ(got.result.standardError, QByteArray("err\n"));
    // Counted once at the start and once per 100 ms tick, in order.
    ASSERT_GE(got.captions.size(), 4);
    EXPECT_EQ(got.captions.at(1), QStringLiteral("Please wait.. 2"));
    EXPECT_EQ(got.captions.last(), QStringLiteral("Progress Bar"));
}

TEST(ToolRun, ToolsSeeACleanEnvironmentAndNoInput)
{
    qputenv("SOX_OPTS", "--no-such-option");
    qputenv("LAMEOPT", "-b 8");
    Captured got;
    QObject context;
    ToolRun::Quiet(
        {Which(QStringLiteral("sh")), {QStringLiteral("-c"), QStringLiteral("env; cat; echo end")}},
        &context, [&](const ToolResult& r) { got.done = true, got.result = r; });
    ASSERT_TRUE(WaitUntil([&] { return got.done; }));
    const QByteArray out = got.result.standardOutput;
    EXPECT_FALSE(out.contains("SOX_OPTS"));
    EXPECT_FALSE(out.contains("LAMEOPT"));
    EXPECT_TRUE(out.contains("PATH="));
    EXPECT_TRUE(out.endsWith("end\n")); // standard input is closed, so cat returns at once
    qunsetenv("SOX_OPTS");
    qunsetenv("LAMEOPT");
}

TEST(ToolRun, StartFailuresAndCrashes)
{
    QTemporaryDir dir;
    testing_support::WriteAll(dir.filePath(QStringLiteral("not-executable")), "#!/bin/sh\n");
    const struct {
        QString program;
        int code;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing")), kStartFailureBase + kErrorFileNotFound},
        {dir.filePath(QStringLiteral("not-executable")),
         kStartFailureBase + kErrorPermissionDenied},
    };
    QObject context;
    for (const auto& c : cases) {
        Captured got;
        RecordingSink bar(got);
        ToolRun::ShellAndWait({c.program, {}}, &bar, &context,
                              [&](const ToolResult& r) { got.done = true, got.result = r; });
        ASSERT_TRUE(WaitUntil([&] { return got.done; }));
        EXPECT_FALSE(got.result.started);
        EXPECT_EQ(got.result.code(), c.code);
        EXPECT_TRUE(got.captions.isEmpty()) << "a tool that never started leaves the bar alone";
    }

    Captured crashed;
    ToolRun::Quiet(
        {Which(QStringLiteral("sh")), {QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")}},
        &context, [&](const ToolResult& r) { crashed.done = true, crashed.result = r; });
    ASSERT_TRUE(WaitUntil([&] { return crashed.done; }));
    EXPECT_TRUE(crashed.result.crashed);
    EXPECT_FALSE(crashed.result.succeeded());
}

} // namespace
