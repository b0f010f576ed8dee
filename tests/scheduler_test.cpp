// Several files at once on the real SoX: which files may not be converted together, the bound
// on files converted at once, and a clean stop.

#include "engine/ConversionScheduler.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using namespace brackenhue;
using namespace testing_support;

namespace {

constexpr double kLoud = 0.8;
constexpr double kQuiet = 0.05;

// What a run told, in the order it told it.
struct Events {
    QStringList log; // "start N" and "end N"
    QList<FileOutcome> outcomes;
    std::optional<RunTotals> totals;
    int peakSlots = 0;
    bool stopped = false;

    qsizetype at(const QString& event) const { return log.indexOf(event); }
};

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        for (const char* folder : {"a", "b", "c", "c/Album", "out"})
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

    static void Watch(ConversionScheduler& run, Events& events)
    {
        QObject::connect(&run, &ConversionScheduler::fileStarted, &run, [&run, &events](int index) {
            events.log << QStringLiteral("start %1").arg(index);
            events.peakSlots = qMax(events.peakSlots, run.slotsInUse());
        });
        QObject::connect(&run, &ConversionScheduler::fileFinished, &run,
                         [&events](int index, const FileOutcome& outcome) {
                             events.log << QStringLiteral("end %1").arg(index);
                             events.outcomes << outcome;
                         });
        QObject::connect(&run, &ConversionScheduler::finished, &run,
                         [&events](const RunTotals& totals) { events.totals = totals; });
        QObject::connect(&run, &ConversionScheduler::stopped, &run,
                         [&events](const RunTotals& totals) {
                             events.stopped = true;
                             events.totals = totals;
                         });
    }

    Events runAll(const QList<QueuedFile>& files, int jobs, const ToolPaths& tools = Tools())
    {
        Events events;
        ConversionScheduler run(tools, files, jobs);
        Watch(run, events);
        run.start();
        EXPECT_TRUE(WaitUntil([&] { return events.totals.has_value(); }, 120000));
        return events;
    }

    // Every name in a folder, hidden ones included: a scratch file left behind shows here.
    QStringList names(const QString& folder) const
    {
        return QDir(path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir dir_;
};

TEST_F(SchedulerTest, NoResultReplacesAnotherQueuedFileOrAnEarlierResult)
{
    for (const char* name : {"a/x.mp3", "b/x.mp3", "c/Track.mp3", "c/Track.MP3", "c/01.mp3",
                             "c/Album/01.mp3", "a/twice.mp3", "a/p.mp3"})
        MakeStereoMp3(path(QString::fromLatin1(name)), 0.2, kLoud, kQuiet);
    // The same folder under another name.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("a")), path(QStringLiteral("alias"))));
    const struct {
        const char* input;
        const char* output;
        const char* refusalNames; // the other file the refusal names; nullptr: converted
        int waitsFor = -1;
    } cases[] = {
        /* 0 */ {"c/Track.mp3", "c/Track.mp3", nullptr},
        /* 1 */ {"c/Track.MP3", "c/Track.mp3", "c/Track.mp3"}, // would replace a queued input
        /* 2 */ {"c/Album/01.mp3", "c/01.mp3", "c/01.mp3"},    // a tree into its top folder
        /* 3 */ {"c/01.mp3", "c/01.mp3", nullptr},
        /* 4 */ {"a/x.mp3", "out/x.mp3", nullptr},
        /* 5 */ {"b/x.mp3", "out/x.mp3", "a/x.mp3"}, // the name an earlier result took
        /* 6 */ {"a/p.mp3", "a/p.mp3", nullptr},
        /* 7 */ {"alias/p.mp3", "alias/p.mp3", "a/p.mp3"}, // in place again, by another name
        /* 8 */ {"a/twice.mp3", "out/twice.mp3", nullptr},
        /* 9 */ {"alias/twice.mp3", "out/twice.mp3", nullptr, 8}, // the same file, converted again
    };
    QList<QueuedFile> files;
    for (const auto& c : cases)
        files << file(QString::fromLatin1(c.input), QString::fromLatin1(c.output));
    QMap<QString, QByteArray> before;
    for (const QueuedFile& queued : std::as_const(files))
        before[queued.input] = ReadAll(queued.input);

    const RunPlan plan = PlanRun(files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].input);
        if (cases[i].refusalNames)
            EXPECT_TRUE(plan.refusals[i].contains(
                QStringLiteral("\"%1\"").arg(path(QString::fromLatin1(cases[i].refusalNames)))))
                << plan.refusals[i].toStdString();
        else
            EXPECT_EQ(plan.refusals[i], QString());
        EXPECT_EQ(plan.waitsFor[i],
                  cases[i].waitsFor < 0 ? std::vector<int>{} : std::vector<int>{cases[i].waitsFor});
    }
    EXPECT_TRUE(plan.refusals[7].contains(QStringLiteral("exchange its channels back")));

    // The whole run: refused files fail with that reason, and touch nothing.
    const Events events = runAll(files, 3);
    ASSERT_TRUE(events.totals.has_value());
    EXPECT_EQ(events.totals->converted, 6);
    EXPECT_EQ(events.totals->failures.size(), 4);
    EXPECT_LT(events.at(QStringLiteral("end 8")), events.at(QStringLiteral("start 9")));
    for (const int refused : {1, 2, 5, 7}) {
        const QString input = files.at(refused).input;
        if (refused != 7) { // the same file as 6, which was converted in place
            EXPECT_EQ(ReadAll(input), before[input]) << input.toStdString();
        }
    }
    // Each in-place file was exchanged exactly once; out/x.mp3 is a/x.mp3's result.
    for (const char* name : {"c/Track.mp3", "c/01.mp3", "a/p.mp3", "out/x.mp3"}) {
        SCOPED_TRACE(name);
        const ChannelLevels levels = DecodeLevels(path(QString::fromLatin1(name)));
        EXPECT_LT(levels.left, levels.right);
    }
}

TEST_F(SchedulerTest, NoMoreFilesAtOnceThanAsked)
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

// A job's slot is held while it works the processor (exchanging frames, or SoX) and given to
// the next file once only the placement is left, which mostly waits for the disk. A file that
// cannot keep its frames holds its slot through FFmpeg and SoX.
TEST_F(SchedulerTest, ASlotIsFreedOnceOnlyThePlacementIsLeft)
{
    MakeStereoMp3(path(QStringLiteral("a/first.mp3")), 0.5, kLoud, kQuiet);
    // Layer II frames cannot be kept by the exchange; SoX reads them.
    const ProcessOutput made =
        RunProgram(Which(QStringLiteral("ffmpeg")),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=f=440:d=0.5,aformat=channel_layouts=stereo"),
                    QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-f"),
                    QStringLiteral("mp2"), path(QStringLiteral("a/second.mp3"))});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    MakeStereoMp3(path(QStringLiteral("a/third.mp3")), 0.5, kLoud, kQuiet);
    QList<QueuedFile> files;
    for (const char* name : {"first.mp3", "second.mp3", "third.mp3"}) {
        QueuedFile queued{path(QStringLiteral("a/") + QLatin1String(name)),
                          path(QStringLiteral("out/") + QLatin1String(name)), QString()};
        queued.lossless = true;
        files << queued;
    }
    Events events;
    ConversionScheduler run(Tools(), files, 1);
    Watch(run, events);
    QObject::connect(&run, &ConversionScheduler::filePhase, &run,
                     [&events](int index, FilePhase phase) {
                         events.log << QStringLiteral("phase %1 %2").arg(index).arg(int(phase));
                     });
    run.start();
    ASSERT_TRUE(WaitUntil([&] { return events.totals.has_value(); }, 120000));
    EXPECT_EQ(events.totals->converted, 3) << events.log.join(u',').toStdString();
    EXPECT_EQ(events.peakSlots, 1);
    const auto phase = [](int index, FilePhase p) {
        return QStringLiteral("phase %1 %2").arg(index).arg(int(p));
    };
    // The exchanged file gives up its slot when its placement starts, before it ends.
    EXPECT_LT(events.at(phase(0, FilePhase::Placing)), events.at(QStringLiteral("start 1")));
    EXPECT_LT(events.at(QStringLiteral("start 1")), events.at(QStringLiteral("end 0")));
    // The re-encoded one keeps it until SoX has ended.
    EXPECT_LT(events.at(phase(1, FilePhase::Checking)), events.at(QStringLiteral("start 2")));
    EXPECT_EQ(events.outcomes.size(), 3);
    for (const FileOutcome& outcome : std::as_const(events.outcomes))
        EXPECT_EQ(outcome.route, outcome.input.endsWith(QLatin1String("second.mp3"))
                                     ? Route::Reencode
                                     : Route::Lossless);
}

TEST_F(SchedulerTest, StopEndsEveryToolAndLeavesNoScratchFile)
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
    ConversionScheduler run(Tools(hanging), files, 3);
    Watch(run, events);
    run.start();
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(pids).count('\n') == 3; }));
    EXPECT_EQ(names(QStringLiteral("out")).size(), 3);
    run.stop();
    ASSERT_TRUE(WaitUntil([&] { return events.stopped; }));

    EXPECT_EQ(names(QStringLiteral("out")), QStringList());
    // The files under way end as stopped, and the one not yet started never starts.
    ASSERT_EQ(events.outcomes.size(), 3);
    for (const FileOutcome& outcome : std::as_const(events.outcomes)) {
        EXPECT_TRUE(outcome.stopped);
        EXPECT_FALSE(outcome.converted);
    }
    ASSERT_TRUE(events.totals.has_value());
    EXPECT_EQ(events.totals->stopped, 3);
    EXPECT_TRUE(events.totals->failures.isEmpty());
    EXPECT_FALSE(events.log.contains(QStringLiteral("start 3")));
    for (const QByteArray& pid : ReadAll(pids).split('\n')) {
        if (!pid.isEmpty()) {
            EXPECT_NE(::kill(pid.toInt(), 0), 0) << "SoX " << pid.toStdString() << " still runs";
        }
    }
}

TEST_F(SchedulerTest, AStopDuringWorkAsideReportsWhatWasPutInPlace)
{
    // Frames exchanged on a thread aside cannot be cut off: whatever they did by the time the
    // stop is seen is what the outcome tells, never a result in place reported as stopped.
    QList<QueuedFile> files;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("long%1.mp3").arg(i);
        MakeStereoMp3(path(QStringLiteral("a/") + name), 20.0, kLoud, kQuiet);
        QueuedFile queued = file(QStringLiteral("a/") + name, QStringLiteral("out/") + name);
        queued.bitrate.clear();
        queued.lossless = true;
        files << queued;
    }
    Events events;
    ConversionScheduler run(Tools(), files, 2);
    Watch(run, events);
    QObject::connect(&run, &ConversionScheduler::fileStarted, &run, [&run](int index) {
        if (index == 1)
            run.stop();
    });
    run.start();
    ASSERT_TRUE(WaitUntil([&] { return events.stopped; }));
    EXPECT_FALSE(events.log.contains(QStringLiteral("start 2")));
    for (const FileOutcome& outcome : std::as_const(events.outcomes)) {
        SCOPED_TRACE(outcome.output.toStdString());
        EXPECT_EQ(QFile::exists(outcome.output), outcome.converted);
        EXPECT_NE(outcome.converted, outcome.stopped);
    }
    EXPECT_EQ(names(QStringLiteral("out")).filter(QStringLiteral("brackenhue")), QStringList());
}

TEST_F(SchedulerTest, KeepingTheRateOfStreamsFfmpegCannotDescribe)
{
    // Free-format Layer II: FFmpeg finds no stream in it, SoX reads it, and its frames tell the
    // rate. Made from a 160 kbit/s file at 48 kHz, whose frames are all 480 bytes long, by
    // clearing each header's bit-rate index.
    const QString wav = path(QStringLiteral("a/tone.wav"));
    ASSERT_EQ(RunProgram(Which(QStringLiteral("sox")),
                         {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                          QStringLiteral("-c"), QStringLiteral("2"), wav, QStringLiteral("synth"),
                          QStringLiteral("1"), QStringLiteral("sine"), QStringLiteral("440"),
                          QStringLiteral("sine"), QStringLiteral("1000")})
                  .exitCode,
              0);
    const QString fixed = path(QStringLiteral("a/fixed.mp2"));
    ASSERT_EQ(
        RunProgram(Which(QStringLiteral("ffmpeg")),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wav,
                    QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-b:a"),
                    QStringLiteral("160k"), QStringLiteral("-f"), QStringLiteral("mp2"), fixed})
            .exitCode,
        0);
    QByteArray frames = ReadAll(fixed);
    ASSERT_EQ(frames.size() % 480, 0);
    for (qsizetype at = 0; at < frames.size(); at += 480) {
        ASSERT_EQ(uchar(frames[at]), 0xff);
        frames[at + 2] = char(uchar(frames[at + 2]) & 0x0f);
    }
    const QString free = path(QStringLiteral("a/free.mp3"));
    WriteAll(free, frames);
    const QString noise = path(QStringLiteral("a/noise.mp3"));
    QByteArray random(20000, '\0');
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    WriteAll(noise, random);

    QList<QueuedFile> files;
    for (const QString& name : {QStringLiteral("free.mp3"), QStringLiteral("noise.mp3")}) {
        QueuedFile queued = file(QStringLiteral("a/") + name, QStringLiteral("out/") + name);
        queued.bitrate.clear();
        queued.lossless = true;
        files << queued;
    }
    const Events events = runAll(files, 2);
    ASSERT_EQ(events.outcomes.size(), 2);
    for (const FileOutcome& outcome : events.outcomes) {
        SCOPED_TRACE(outcome.input.toStdString());
        if (outcome.input == free) {
            ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
            EXPECT_EQ(outcome.bitrate, QStringLiteral("160"));
            EXPECT_TRUE(outcome.reencodeReason.contains(QStringLiteral("Layer II")))
                << outcome.reencodeReason.toStdString();
            const ChannelLevels levels = DecodeLevels(outcome.output);
            EXPECT_EQ(levels.channels, 2);
        } else {
            EXPECT_FALSE(outcome.converted);
            EXPECT_TRUE(outcome.reason.startsWith(QStringLiteral("It is not an MP3 file")))
                << outcome.reason.toStdString();
        }
    }
}

} // namespace
