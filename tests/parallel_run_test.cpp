// Several files at once on the real SoX: the order kept where files share a path, the bound on
// files converted at once, and a clean stop.

#include "engine/ParallelRun.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using namespace brackenhue;
using namespace testing_support;

namespace {

constexpr double kLoud = 0.8;
constexpr double kQuiet = 0.05;

class Reporter final : public ErrorReporter {
public:
    void showErrorReport(const QString& text) override { reports << text; }
    QStringList reports;
};

// What a run told, in the order it told it.
struct Events {
    QStringList log; // "start N" and "end N"
    QList<FileOutcome> outcomes;
    std::optional<RunTotals> totals;
    int peakSlots = 0;
    bool stopped = false;

    qsizetype at(const QString& event) const { return log.indexOf(event); }
};

class ParallelRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        for (const char* folder : {"a", "b", "c", "out"})
            ASSERT_TRUE(QDir(dir_.path()).mkpath(QString::fromLatin1(folder)));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    static ToolPaths Tools(const QString& sox = QString())
    {
        ToolPaths tools;
        tools.sox = sox.isEmpty() ? Which(QStringLiteral("sox")) : sox;
        tools.ffmpeg = Which(QStringLiteral("ffmpeg"));
        return tools;
    }

    QueuedFile file(const QString& input, const QString& output)
    {
        return QueuedFile{path(input), path(output), QStringLiteral("64")};
    }

    static void Watch(ParallelRun& run, Events& events)
    {
        QObject::connect(&run, &ParallelRun::fileStarted, &run, [&run, &events](int index) {
            events.log << QStringLiteral("start %1").arg(index);
            events.peakSlots = qMax(events.peakSlots, run.slotsInUse());
        });
        QObject::connect(&run, &ParallelRun::fileFinished, &run,
                         [&events](int index, const FileOutcome& outcome) {
                             events.log << QStringLiteral("end %1").arg(index);
                             events.outcomes << outcome;
                         });
        QObject::connect(&run, &ParallelRun::finished, &run,
                         [&events](const RunTotals& totals) { events.totals = totals; });
        QObject::connect(&run, &ParallelRun::stopped, &run, [&events] { events.stopped = true; });
    }

    Events runAll(const QList<QueuedFile>& files, int jobs, const ToolPaths& tools = Tools())
    {
        Events events;
        ParallelRun run(tools, files, jobs, reporter_);
        Watch(run, events);
        run.start();
        EXPECT_TRUE(WaitUntil([&] { return events.totals.has_value(); }, 120000));
        EXPECT_EQ(reporter_.reports, QStringList());
        return events;
    }

    // Every name in a folder, hidden ones included: a scratch file left behind shows here.
    QStringList names(const QString& folder) const
    {
        return QDir(path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir dir_;
    Reporter reporter_;
};

TEST_F(ParallelRunTest, FilesSharingAPathRunInQueueOrderAndTheRestAlongside)
{
    // Two inputs named alike, loud on opposite sides: the later one's result must be the one
    // that stays, as when converting one after the other.
    MakeStereoMp3(path(QStringLiteral("a/x.mp3")), 1.0, kLoud, kQuiet);
    MakeStereoMp3(path(QStringLiteral("b/x.mp3")), 1.0, kQuiet, kLoud);
    // A chain: the second file reads what the first one writes, and exchanges back.
    MakeStereoMp3(path(QStringLiteral("c/p.mp3")), 1.0, kLoud, kQuiet);
    // An earlier file that fails still lets the one waiting for it go on.
    MakeStereoMp3(path(QStringLiteral("b/w.mp3")), 1.0, kLoud, kQuiet);
    for (const char* name : {"c/q.mp3", "c/r.mp3"})
        MakeStereoMp3(path(QString::fromLatin1(name)), 1.0, kLoud, kQuiet);
    const QList<QueuedFile> files{
        file(QStringLiteral("a/x.mp3"), QStringLiteral("out/x.mp3")),   // 0
        file(QStringLiteral("c/p.mp3"), QStringLiteral("out/p.mp3")),   // 1
        file(QStringLiteral("a/w.mp3"), QStringLiteral("out/w.mp3")),   // 2, missing
        file(QStringLiteral("c/q.mp3"), QStringLiteral("out/q.mp3")),   // 3
        file(QStringLiteral("b/x.mp3"), QStringLiteral("out/x.mp3")),   // 4, after 0
        file(QStringLiteral("out/p.mp3"), QStringLiteral("out/p.mp3")), // 5, after 1
        file(QStringLiteral("b/w.mp3"), QStringLiteral("out/w.mp3")),   // 6, after 2
        file(QStringLiteral("c/r.mp3"), QStringLiteral("out/r.mp3")),   // 7
    };

    const Events events = runAll(files, 4);

    ASSERT_TRUE(events.totals.has_value());
    EXPECT_EQ(events.totals->attempted, 8);
    EXPECT_EQ(events.totals->converted, 7);
    ASSERT_EQ(events.totals->failures.size(), 1);
    EXPECT_EQ(events.totals->failures.at(0).input, path(QStringLiteral("a/w.mp3")));
    EXPECT_EQ(events.totals->routes, (std::map<Route, int>{{Route::Reencode, 7}}));
    for (const auto& [earlier, later] : {std::pair{0, 4}, {1, 5}, {2, 6}}) {
        SCOPED_TRACE(later);
        EXPECT_LT(events.at(QStringLiteral("end %1").arg(earlier)),
                  events.at(QStringLiteral("start %1").arg(later)));
    }
    EXPECT_EQ(events.peakSlots, 4);
    EXPECT_EQ(
        names(QStringLiteral("out")),
        (QStringList{QStringLiteral("p.mp3"), QStringLiteral("q.mp3"), QStringLiteral("r.mp3"),
                     QStringLiteral("w.mp3"), QStringLiteral("x.mp3")}));
    const struct {
        const char* output;
        bool leftLoud;
    } results[] = {
        {"out/x.mp3", true},  // b's right-loud tone, exchanged
        {"out/p.mp3", true},  // exchanged twice
        {"out/w.mp3", false}, // b's left-loud tone, exchanged
        {"out/q.mp3", false},
    };
    for (const auto& result : results) {
        SCOPED_TRACE(result.output);
        const ChannelLevels levels = DecodeLevels(path(QString::fromLatin1(result.output)));
        EXPECT_EQ(levels.left > levels.right, result.leftLoud);
    }
}

TEST_F(ParallelRunTest, NoMoreFilesAtOnceThanAsked)
{
    QList<QueuedFile> files;
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("song%1.mp3").arg(i);
        MakeStereoMp3(path(QStringLiteral("a/") + name), 0.5, kLoud, kQuiet);
        files << file(QStringLiteral("a/") + name, QStringLiteral("out/") + name);
    }
    for (const int jobs : {1, 2, 3}) {
        SCOPED_TRACE(jobs);
        const Events events = runAll(files, jobs);
        ASSERT_TRUE(events.totals.has_value());
        EXPECT_EQ(events.totals->converted, 5);
        EXPECT_EQ(events.peakSlots, jobs);
        // Files start in queue order.
        for (int i = 1; i < 5; ++i)
            EXPECT_LT(events.at(QStringLiteral("start %1").arg(i - 1)),
                      events.at(QStringLiteral("start %1").arg(i)));
    }
}

TEST_F(ParallelRunTest, StopEndsEveryToolAndLeavesNoScratchFile)
{
    // A SoX that writes its output, notes its process id and then hangs, so the stop comes
    // while every file is mid-conversion.
    const QString pids = path(QStringLiteral("pids"));
    const QString hanging = path(QStringLiteral("hanging-sox"));
    MakeHangingSox(hanging, pids);
    QList<QueuedFile> files;
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("song%1.mp3").arg(i);
        MakeStereoMp3(path(QStringLiteral("a/") + name), 0.5, kLoud, kQuiet);
        files << file(QStringLiteral("a/") + name, QStringLiteral("out/") + name);
    }

    Events events;
    ParallelRun run(Tools(hanging), files, 3, reporter_);
    Watch(run, events);
    run.start();
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(pids).count('\n') == 3; }));
    EXPECT_EQ(names(QStringLiteral("out")).size(), 3);
    run.stop();
    ASSERT_TRUE(WaitUntil([&] { return events.stopped; }));

    EXPECT_EQ(names(QStringLiteral("out")), QStringList());
    EXPECT_EQ(events.outcomes.size(), 0);
    EXPECT_FALSE(events.totals.has_value());
    EXPECT_FALSE(events.log.contains(QStringLiteral("start 3")));
    for (const QByteArray& pid : ReadAll(pids).split('\n')) {
        if (!pid.isEmpty()) {
            EXPECT_NE(::kill(pid.toInt(), 0), 0) << "SoX " << pid.toStdString() << " still runs";
        }
    }
}

} // namespace
