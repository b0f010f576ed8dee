/*
 * Drives the main window through whole conversion runs with real SoX and FFmpeg on MP3 fixtures,
 * with FakeDialogs recording each message, question and opened folder for later checks. The Window
 * fixture hooks the run's fileFinished and finished signals to snapshot the bar, pointer and
 * outcome at each file's end, and most tests click start and wait on the finished flag. StoppedRun
 * puts in a SoX that hangs, to test stopping and closing mid-run. The free tests at the end cover
 * command-line parsing, the closing message text, the progress bar sink and the files that must
 * sit beside the program.
 */
#include "engine/Bitrate.h"
#include "support/FakeDialogs.h"
#include "support/Mp3Fixtures.h"
#include "support/PrivateSettings.h"
#include "ui/MainWindow.h"
#include "ui/StartOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

#include <sys/types.h>

using namespace brackenhue;
using namespace testing_support;

namespace {

// Filled by the fixture's handlers: one element per finished file in the order files finish, plus
// the run's closing summary.
struct Observed {
    QStringList captionsAtFileEnd;
    QList<int> valuesAtFileEnd;
    QList<PointerCode> pointersAtFileEnd;
    QList<FileOutcome> outcomes;
    bool finished = false;
    RunSummary summary;
};

// Members are built in declaration order, so the temporary folder, private settings and fake
// dialogs all exist before the window that uses the dialogs.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkdir(QStringLiteral("out"));
        // The trailing slash is the folder form most tests use; one test drops it on purpose.
        window_.Text1->setText(dir_.filePath(QStringLiteral("out/")));
        WindowRun& run = window_.conversionRun();
        // File by file, so the bar's per-entry arithmetic can be followed; the tests of runs
        // with several files under way set their own number.
        run.setJobs(1);
        // The window is the connection's context, so these handlers go away with it and read the
        // bar as it stands when each file's result is announced.
        QObject::connect(&run, &WindowRun::fileFinished, &window_,
                         [this](int, const FileOutcome& outcome) {
                             seen_.captionsAtFileEnd << window_.ProgressBar1->format();
                             seen_.valuesAtFileEnd << window_.ProgressBar1->value();
                             seen_.pointersAtFileEnd << window_.pointerCode();
                             seen_.outcomes << outcome;
                         });
        QObject::connect(&run, &WindowRun::finished, &window_, [this](const RunSummary& s) {
            seen_.finished = true;
            seen_.summary = s;
        });
    }

    // The refusal test relies on a refused start still emitting finished; otherwise this wait
    // would run out.
    void clickAndWait()
    {
        QTest::mouseClick(window_.PushButton2, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([this] { return seen_.finished; }, 120000));
    }

    // Every fixture comes from the same MakeStereoMp3 settings; only the encoder options differ
    // per test.
    QString input(const QString& name,
                  const QStringList& options = {QStringLiteral("-C"), QStringLiteral("128")})
    {
        return MakeStereoMp3(dir_.filePath(name), 0.5, 0.8, 0.05, options);
    }

    QTemporaryDir dir_;
    PrivateSettings settings_;
    FakeDialogs dialogs_;
    // The environment gives the build's binary folder, where the pointer images and samples sit,
    // and a callback that always returns 1.
    MainWindow window_{dialogs_, {QStringLiteral(BRACKENHUE_BIN_DIR), [] { return 1; }}};
    Observed seen_;
};

TEST_F(Window, RefusesToStartWithoutFilesOrFolder)
{
    // With no entries the run refuses at once, yet still reports finished.
    clickAndWait();
    EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("No files added.")});
    EXPECT_EQ(dialogs_.captions, QStringList{QStringLiteral("Brackenhue")});

    // Clears the observations so the second refusal's summary is not mixed with the first.
    seen_ = {};
    window_.AddEntry(input(QStringLiteral("a.mp3")));
    // A folder that does not exist is refused before any file is touched, so the summary counts no
    // attempt.
    window_.Text1->setText(dir_.filePath(QStringLiteral("nowhere/")));
    clickAndWait();
    EXPECT_EQ(dialogs_.messages.last(),
              QStringLiteral("Folder does not exist. Please select another folder."));
    EXPECT_EQ(window_.pointerCode(), PointerCode::Default);
    EXPECT_FALSE(window_.isConverting());
    EXPECT_EQ(seen_.summary.attempted, 0);
}

TEST_F(Window, RunConvertsEveryEntryAndReportsFailures)
{
    window_.AddEntry(input(QStringLiteral("first.mp3")));
    // This file is never created, so the middle entry must fail while the other two still convert.
    window_.AddEntry(dir_.filePath(QStringLiteral("gone.mp3")));
    window_.AddEntry(input(QStringLiteral("third.mp3")));
    window_.Combo1->setCurrentText(QStringLiteral("64 kbps"));

    QTest::mouseClick(window_.PushButton2, Qt::LeftButton);
    EXPECT_TRUE(window_.isConverting());
    EXPECT_EQ(window_.pointerCode(), PointerCode::Busy);
    // The window keeps handling events; a second start while converting starts nothing.
    EXPECT_FALSE(window_.conversionRun().start());
    ASSERT_TRUE(WaitUntil([this] { return seen_.finished; }, 120000));

    ASSERT_EQ(seen_.outcomes.size(), 3);
    EXPECT_TRUE(seen_.outcomes[0].converted);
    EXPECT_FALSE(seen_.outcomes[1].converted);
    EXPECT_TRUE(seen_.outcomes[2].converted);
    EXPECT_EQ(seen_.summary.converted, 2);
    // With one job and three entries, each file's end moves the bar by a third, rounded: 1/3 gives
    // 33, 2/3 gives 67, 3/3 gives 100.
    EXPECT_EQ(seen_.valuesAtFileEnd, (QList<int>{33, 67, 100}));
    EXPECT_EQ(seen_.captionsAtFileEnd.first(), QStringLiteral("Processing: first.mp3"));
    EXPECT_EQ(seen_.pointersAtFileEnd,
              (QList<PointerCode>{PointerCode::Busy, PointerCode::Busy, PointerCode::Busy}));
    EXPECT_TRUE(FfmpegDescription(dir_.filePath(QStringLiteral("out/third.mp3")))
                    .contains(QStringLiteral("64 kb/s")));
    // The output was re-encoded at 64 kbps, so levels are compared against thresholds rather than
    // exact samples.
    const ChannelLevels levels = DecodeLevels(dir_.filePath(QStringLiteral("out/first.mp3")));
    EXPECT_LT(levels.left, 0.1);
    EXPECT_GT(levels.right, 0.4);

    // After the run: idle bar, default pointer, and "Done." naming the file that failed.
    ASSERT_EQ(dialogs_.messages.size(), 1);
    const QString done = dialogs_.messages.first();
    // One failure of three: the message counts it, then gives the path with its reason on the next
    // line.
    EXPECT_TRUE(done.startsWith(QStringLiteral("Done.\n\n1 of 3 files could not be converted:")));
    EXPECT_TRUE(done.contains(dir_.filePath(QStringLiteral("gone.mp3")) +
                              QStringLiteral("\nThe file does not exist.")));
    EXPECT_EQ(window_.ProgressBar1->format(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(window_.ProgressBar1->value(), 0);
    EXPECT_EQ(window_.pointerCode(), PointerCode::Default);
    EXPECT_FALSE(window_.isConverting());
    EXPECT_EQ(window_.entries().size(), 3); // the queue is kept
}

TEST_F(Window, EntriesAddedDuringARunWaitForTheNextOne)
{
    window_.AddEntry(input(QStringLiteral("a.mp3")));
    window_.AddEntry(input(QStringLiteral("b.mp3")));
    const QString late = input(QStringLiteral("late.mp3"));
    // Entry indices count from 1, so the late entry joins as soon as the first file starts, before
    // any file has ended.
    QObject::connect(&window_.conversionRun(), &WindowRun::entryStarted, &window_, [&](int index) {
        if (index == 1)
            window_.AddEntry(late);
    });
    clickAndWait();
    // The loop bound was fixed at the start, but the bar divides by the list as it is now.
    EXPECT_EQ(seen_.outcomes.size(), 2);
    // Both ends are divided by three entries: 1/3 gives 33 and 2/3 gives 67, and the bar never
    // reaches 100.
    EXPECT_EQ(seen_.valuesAtFileEnd, (QList<int>{33, 67}));
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("out/late.mp3"))));
}

TEST_F(Window, SameBitRateProbesEachInput)
{
    window_.AddEntry(
        input(QStringLiteral("low.mp3"), {QStringLiteral("-C"), QStringLiteral("96")}));
    window_.AddEntry(
        input(QStringLiteral("high.mp3"), {QStringLiteral("-C"), QStringLiteral("192")}));
    // The same-bit-rate choice probes each input, so the two outputs keep 96 and 192 respectively.
    window_.Combo1->setCurrentIndex(kSameBitrateIndex);
    window_.Check1->setChecked(false); // re-encode every file
    clickAndWait();

    EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(seen_.outcomes[0].bitrate, QStringLiteral("96"));
    EXPECT_EQ(seen_.outcomes[1].bitrate, QStringLiteral("192"));
    EXPECT_TRUE(FfmpegDescription(dir_.filePath(QStringLiteral("out/high.mp3")))
                    .contains(QStringLiteral("192 kb/s")));
    // The probe's own wait leaves "Progress Bar", and that is the caption the conversion keeps.
    EXPECT_EQ(seen_.captionsAtFileEnd,
              (QStringList{QStringLiteral("Progress Bar"), QStringLiteral("Progress Bar")}));
}

TEST_F(Window, KeepingTheOriginalAudioSwapsFramesAndReencodesOnlyWhatItMust)
{
    // A LAME file keeps its frames; a Layer II file in disguise has to be re-encoded.
    const QString frames =
        input(QStringLiteral("frames.mp3"), {QStringLiteral("-C"), QStringLiteral("-2.5")}); // VBR
    // FFmpeg writes an MP2 stream at 160k under an .mp3 name, which the run cannot keep frame for
    // frame.
    const QString layer2 = dir_.filePath(QStringLiteral("layer2.mp3"));
    const ProcessOutput made =
        RunProgram(Which(QStringLiteral("ffmpeg")),
                   {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-i"), frames, QStringLiteral("-c:a"), QStringLiteral("mp2"),
                    QStringLiteral("-b:a"), QStringLiteral("160k"), QStringLiteral("-f"),
                    QStringLiteral("mp2"), layer2});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    window_.AddEntry(frames);
    window_.AddEntry(layer2);
    window_.Combo1->setCurrentIndex(kSameBitrateIndex);
    // The keep-original check box is usable and ticked once the same-bit-rate choice is made.
    ASSERT_TRUE(window_.Check1->isEnabled());
    ASSERT_TRUE(window_.Check1->isChecked());
    clickAndWait();

    EXPECT_EQ(dialogs_.messages,
              QStringList{QStringLiteral("Done.\n\n1 of 2 converted files kept their original "
                                         "audio (no re-encoding); the others were re-encoded.")});
    ASSERT_EQ(seen_.outcomes.size(), 2);
    EXPECT_EQ(seen_.outcomes[0].route, Route::Lossless);
    EXPECT_EQ(seen_.outcomes[1].route, Route::Reencode);
    // The MP2 input's probed rate becomes the rate of its re-encode.
    EXPECT_EQ(seen_.outcomes[1].bitrate, QStringLiteral("160"));
    const QString swapped = dir_.filePath(QStringLiteral("out/frames.mp3"));
    // Keeping the frames leaves the file size unchanged.
    EXPECT_EQ(QFileInfo(swapped).size(), QFileInfo(frames).size());
    const ChannelLevels in = DecodeLevels(frames);
    const ChannelLevels out = DecodeLevels(swapped);
    EXPECT_EQ(out.left, in.right); // bit-exact: the decoder gives the same samples
    EXPECT_EQ(out.right, in.left);
    const ChannelLevels reencoded = DecodeLevels(dir_.filePath(QStringLiteral("out/layer2.mp3")));
    EXPECT_LT(reencoded.left, 0.1);
    EXPECT_GT(reencoded.right, 0.4);
}

TEST_F(Window, AFolderTypedWithoutItsSeparatorStillReceivesTheResults)
{
    window_.AddEntry(input(QStringLiteral("song.mp3")));
    const QString typed = dir_.filePath(QStringLiteral("out"));
    // No trailing separator: the output must still land inside the folder, not beside it as out
    // plus the file name.
    window_.Text1->setText(typed);
    clickAndWait();

    EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("Done.")});
    ASSERT_EQ(seen_.outcomes.size(), 1);
    EXPECT_EQ(seen_.outcomes[0].output, dir_.filePath(QStringLiteral("out/song.mp3")));
    EXPECT_EQ(DecodeLevels(dir_.filePath(QStringLiteral("out/song.mp3"))).channels, 2);
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("outsong.mp3"))));
    EXPECT_EQ(window_.Text1->text(), typed); // the box shows what was typed
}

TEST_F(Window, WhatTheRunTakesCannotBeChangedWhileItWorks)
{
    window_.AddEntry(input(QStringLiteral("a.mp3")));
    window_.AddEntry(input(QStringLiteral("b.mp3")));
    window_.Combo1->setCurrentIndex(kSameBitrateIndex);
    const QString folder = window_.Text1->text();
    // Five controls must be disabled during the run and four must stay usable; the states list the
    // locked ones first, matching the five false and four true in the expected list below.
    const QList<QWidget*> locked{window_.Text1, window_.Combo1, window_.Check1, window_.PushButton7,
                                 window_.PushButton4};
    const QList<QWidget*> free{window_.PushButton1, window_.PushButton3, window_.PushButton5,
                               window_.ListView1};
    QList<QList<bool>> enabledPerEntry;
    const auto enabledStates = [&] {
        QList<bool> states;
        for (QWidget* control : locked + free)
            states << control->isEnabled();
        return states;
    };
    // At each start the states are recorded, then typing, a click and a key press are tried on
    // locked controls.
    QObject::connect(&window_.conversionRun(), &WindowRun::entryStarted, &window_, [&] {
        enabledPerEntry << enabledStates();
        // What a user tries meanwhile changes nothing.
        QTest::keyClicks(window_.Text1, QStringLiteral("half"));
        QTest::mouseClick(window_.PushButton4, Qt::LeftButton);
        QTest::keyClick(window_.Combo1, Qt::Key_Down);
    });
    clickAndWait();

    const QList<bool> during{false, false, false, false, false, true, true, true, true};
    EXPECT_EQ(enabledPerEntry, (QList<QList<bool>>{during, during}));
    // After the run all nine controls are enabled again.
    EXPECT_EQ(enabledStates(), QList<bool>(during.size(), true));
    EXPECT_EQ(window_.Text1->text(), folder);
    EXPECT_EQ(window_.Combo1->currentIndex(), kSameBitrateIndex);
    EXPECT_EQ(window_.entries().size(), 2);
    ASSERT_EQ(seen_.outcomes.size(), 2);
    for (const FileOutcome& outcome : seen_.outcomes) {
        EXPECT_TRUE(outcome.converted) << outcome.reason.toStdString();
        EXPECT_EQ(outcome.route, Route::Lossless); // the check box's choice held for every file
    }
    // After the run the lossless choice again follows the bit rate.
    window_.Combo1->setCurrentText(QStringLiteral("64 kbps"));
    // Choosing a fixed rate after the run disables the keep-original check box again.
    EXPECT_FALSE(window_.Check1->isEnabled());
}

TEST_F(Window, MissingToolsStopTheRunWithWhatToInstall)
{
    // The SoX override names a file that does not exist, so the tool check fails before any
    // conversion.
    const ScopedEnvironment noSox("BRACKENHUE_SOX",
                                  dir_.filePath(QStringLiteral("no-sox")).toUtf8());
    const QString only = input(QStringLiteral("a.mp3"));
    window_.AddEntry(only);
    clickAndWait();

    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_TRUE(dialogs_.messages[0].contains(QStringLiteral("libsox-fmt-mp3")));
    EXPECT_EQ(seen_.summary.end, RunSummary::End::ToolsMissing);
    EXPECT_EQ(window_.pointerCode(), PointerCode::Default);
    // Nothing is written when the tools are missing.
    EXPECT_TRUE(QDir(dir_.filePath(QStringLiteral("out"))).isEmpty());
}

// A file FFmpeg encodes as MPEG Layer II under an .mp3 name: SoX reads it, but its frames cannot
// be kept, so it is re-encoded even when keeping the original audio is asked for.
QString MakeLayer2(const QString& from, const QString& path)
{
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    const ProcessOutput made =
        RunProgram(Which(QStringLiteral("ffmpeg")),
                   {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-i"), from, QStringLiteral("-c:a"), QStringLiteral("mp2"),
                    QStringLiteral("-b:a"), QStringLiteral("160k"), QStringLiteral("-f"),
                    QStringLiteral("mp2"), path});
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    return path;
}

QStringList Statuses(const MainWindow& window)
{
    QStringList statuses;
    // List positions count from 1, so the loop runs from 1 to count inclusive.
    for (int index = 1; index <= window.ListView1->count(); ++index)
        statuses << window.ListView1->statusText(index);
    return statuses;
}

int LineCount(const QString& path)
{
    QFile file(path);
    // A file not yet written counts as zero lines, so polling can begin before the fake SoX has
    // started.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count('\n'));
}

TEST_F(Window, SeveralFilesAtOnceEachConvertedAndShownAsTheyGo)
{
    const QStringList names{QStringLiteral("a.mp3"), QStringLiteral("b.mp3"),
                            QStringLiteral("c.mp3"), QStringLiteral("d.mp3")};
    for (const QString& name : names)
        window_.AddEntry(input(name));
    window_.Combo1->setCurrentText(QStringLiteral("64 kbps"));
    // Three jobs for four files, so the fourth waits until one of the first three ends.
    window_.conversionRun().setJobs(3);
    QString captionWithThree;
    QStringList statusesWithThree;
    QStringList titles;
    QObject::connect(&window_.conversionRun(), &WindowRun::entryStarted, &window_, [&](int index) {
        // Indices count from 1; only the third start is inspected.
        if (index != 3)
            return;
        // The third start follows the first two before either has ended.
        captionWithThree = window_.ProgressBar1->format();
        statusesWithThree = Statuses(window_);
        EXPECT_EQ(window_.PushButton2->text(), QStringLiteral("Stop Converting"));
    });
    QObject::connect(&window_.conversionRun(), &WindowRun::progressChanged, &window_,
                     [&] { titles << window_.windowTitle(); });
    clickAndWait();

    EXPECT_EQ(captionWithThree, QStringLiteral("Processing: a.mp3 (+1 more)"));
    EXPECT_EQ(statusesWithThree,
              (QStringList{QStringLiteral("converting"), QStringLiteral("converting"),
                           QStringLiteral("converting"), QStringLiteral("waiting")}));
    EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(dialogs_.doneWarnings, QList<bool>{false});
    // With several jobs the files end in any order, so the values are sorted first: four entries
    // give 25, 50, 75 and 100.
    QList<int> values = seen_.valuesAtFileEnd;
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (QList<int>{25, 50, 75, 100}));
    EXPECT_EQ(Statuses(window_), QStringList(4, QStringLiteral("converted (re-encoded)")));
    for (const QString& name : names) {
        const ChannelLevels levels = DecodeLevels(dir_.filePath(QStringLiteral("out/") + name));
        EXPECT_LT(levels.left, 0.1) << name.toStdString();
        EXPECT_GT(levels.right, 0.4) << name.toStdString();
    }
    // n of N in the title while the run works; the designed caption once it has ended.
    ASSERT_FALSE(titles.isEmpty());
    // The title counts finished files against the list: none of four at the first progress change.
    EXPECT_EQ(titles.first(), QStringLiteral("0 of 4 — Brackenhue"));
    EXPECT_TRUE(titles.last().startsWith(QStringLiteral("4 of 4 · ")))
        << titles.last().toStdString();
    // Once the run ends, the title and the button text return to their idle form.
    EXPECT_EQ(window_.windowTitle(), QStringLiteral("Brackenhue"));
    EXPECT_EQ(window_.PushButton2->text(), QStringLiteral("Start Converting"));
}

TEST_F(Window, AMixedRunLeavesEachEntrysFateInTheListUntilItIsEdited)
{
    const QString frames =
        input(QStringLiteral("frames.mp3"), {QStringLiteral("-C"), QStringLiteral("-2.5")});
    const QString gone = dir_.filePath(QStringLiteral("gone.mp3"));
    window_.AddEntry(frames);
    window_.AddEntry(MakeLayer2(frames, dir_.filePath(QStringLiteral("layer2.mp3"))));
    window_.AddEntry(gone);
    window_.Combo1->setCurrentIndex(kSameBitrateIndex);
    window_.conversionRun().setJobs(0); // one per processor
    // The fake dialog agrees to open the output folder, so the opened list can be checked below.
    dialogs_.answerOpenFolder = true;
    clickAndWait();

    const QStringList statuses = Statuses(window_);
    ASSERT_EQ(statuses.size(), 3);
    EXPECT_EQ(statuses[0], QStringLiteral("converted (lossless)"));
    // The re-encoded status carries detail after the colon, so only its prefix and a greater
    // length are checked.
    EXPECT_TRUE(statuses[1].startsWith(QStringLiteral("converted (re-encoded: ")))
        << statuses[1].toStdString();
    EXPECT_GT(statuses[1].size(), QStringLiteral("converted (re-encoded: )").size());
    EXPECT_EQ(statuses[2], QStringLiteral("failed: The file does not exist."));
    // The item's tooltip carries the full path of the input.
    EXPECT_EQ(window_.ListView1->topLevelItem(2)->toolTip(0), gone);

    // The closing message warns, has every failure to copy, and opens the output folder.
    ASSERT_EQ(dialogs_.doneWarnings, QList<bool>{true});
    EXPECT_EQ(dialogs_.doneDetails,
              QStringList{gone + QStringLiteral("\nThe file does not exist.")});
    EXPECT_EQ(dialogs_.opened,
              QList<QUrl>{QUrl::fromLocalFile(dir_.filePath(QStringLiteral("out/")))});

    // The statuses stay after the run; the first edit of the list clears them.
    EXPECT_EQ(Statuses(window_), statuses);
    // Adding any entry counts as an edit: every status, old and new, becomes empty.
    window_.AddEntry(frames);
    EXPECT_EQ(Statuses(window_), QStringList(4, QString()));
}

TEST_F(Window, ADoubleClickOnStartDoesNotStopTheRunItBegan)
{
    window_.AddEntry(input(QStringLiteral("a.mp3")));
    window_.AddEntry(input(QStringLiteral("b.mp3")));
    // Events go straight to the button with hand-set timestamps, so the sequence depends neither
    // on real time nor on the desktop's double-click setting.
    const QPoint centre = window_.PushButton2->rect().center();
    // What a double-click brings: press, release, press, double-click, release, close together.
    const auto send = [&](QEvent::Type type, ulong time) {
        QMouseEvent event(type, centre, window_.PushButton2->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        event.setTimestamp(time);
        QApplication::sendEvent(window_.PushButton2, &event);
    };
    // The first press and release make one click, which starts the run.
    send(QEvent::MouseButtonPress, 100000);
    send(QEvent::MouseButtonRelease, 100060);
    ASSERT_TRUE(window_.isConverting());
    // The second press and the double-click arrive while the button has become a stop button; the
    // run must not begin stopping.
    send(QEvent::MouseButtonPress, 100150);
    send(QEvent::MouseButtonDblClick, 100150);
    send(QEvent::MouseButtonRelease, 100210);
    EXPECT_FALSE(window_.conversionRun().isStopping());
    ASSERT_TRUE(WaitUntil([this] { return seen_.finished; }, 120000));
    EXPECT_EQ(seen_.summary.end, RunSummary::End::Done);
    EXPECT_EQ(seen_.summary.converted, 2);
}

// A SoX that converts and then hangs holds every re-encoded file; the file that keeps its frames
// needs no SoX and ends before the stop.
class StoppedRun : public Window {
protected:
    // The base set-up runs first so the temporary folder exists; the override is an optional so it
    // can be set once the script and process-id paths are known.
    void SetUp() override
    {
        Window::SetUp();
        pids_ = dir_.filePath(QStringLiteral("pids"));
        hangingSox_.emplace("BRACKENHUE_SOX",
                            MakeHangingSox(dir_.filePath(QStringLiteral("sox")), pids_).toUtf8());
    }
    void expectNoSoxLeft()
    {
        QFile file(pids_);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& pid : file.readAll().split('\n')) {
            if (pid.isEmpty())
                continue;
            EXPECT_TRUE(WaitUntil([&] { return ::kill(pid.toInt(), 0) != 0; }, 10000))
                << "SoX " << pid.toStdString() << " runs on";
        }
    }

    QString pids_;
    std::optional<ScopedEnvironment> hangingSox_;
};

TEST_F(StoppedRun, StopEndsEveryToolLeavesTheRestUntouchedAndCountsWhatWasConverted)
{
    const QString frames =
        input(QStringLiteral("frames.mp3"), {QStringLiteral("-C"), QStringLiteral("-2.5")});
    // One input keeps its frames and three are Layer II, so with two jobs the wait below sees two
    // hanging SoX processes.
    QStringList inputs{frames};
    for (const char* name : {"b.mp3", "c.mp3", "d.mp3"})
        inputs << MakeLayer2(frames, dir_.filePath(QString::fromLatin1(name)));
    QList<QByteArray> before;
    // Each input's bytes are saved to prove that stopping leaves every input unchanged.
    for (const QString& path : inputs) {
        window_.AddEntry(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        before << file.readAll();
    }
    window_.Combo1->setCurrentIndex(kSameBitrateIndex);
    window_.conversionRun().setJobs(2);
    QTest::mouseClick(window_.PushButton2, Qt::LeftButton);
    // Two lines in the process-id file mean two SoX processes hang, so the stop lands while two
    // files are under way.
    ASSERT_TRUE(WaitUntil([&] { return LineCount(pids_) == 2; }, 60000));
    EXPECT_EQ(window_.PushButton2->text(), QStringLiteral("Stop Converting"));
    // The same button now stops the run.
    QTest::mouseClick(window_.PushButton2, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return seen_.finished; }, 60000));

    EXPECT_EQ(seen_.summary.end, RunSummary::End::Stopped);
    // The kept-frame file is counted as converted and the two in work as stopped; the fourth,
    // never started, is still listed as stopped.
    EXPECT_EQ(seen_.summary.converted, 1);
    EXPECT_EQ(seen_.summary.stopped, 2);
    EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral(
                                     "Stopped.\n\n1 of 4 files were converted before the "
                                     "stop; the files not yet started were left as they are.")});
    EXPECT_EQ(Statuses(window_),
              (QStringList{QStringLiteral("converted (lossless)"), QStringLiteral("stopped"),
                           QStringLiteral("stopped"), QStringLiteral("stopped")}));
    // Only the converted result is in the output folder: no scratch file stays behind.
    EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("out")))
                  .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("frames.mp3")});
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        QFile file(inputs[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before[i]) << inputs[i].toStdString();
    }
    // Every hanging SoX must be gone once the run reports its end.
    expectNoSoxLeft();
    EXPECT_EQ(window_.PushButton2->text(), QStringLiteral("Start Converting"));
    EXPECT_TRUE(window_.PushButton2->isEnabled());
}

TEST_F(StoppedRun, ClosingDuringARunAsksAndClosesOnceTheRunHasStopped)
{
    window_.AddEntry(input(QStringLiteral("a.mp3")));
    window_.Combo1->setCurrentText(QStringLiteral("64 kbps"));
    // Shown so that close() goes through a close event and isVisible can tell whether the window
    // closed.
    window_.show();
    QTest::mouseClick(window_.PushButton2, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return LineCount(pids_) == 1; }, 60000));

    // Answering no leaves the window open and the run going.
    dialogs_.answerYes = false;
    EXPECT_FALSE(window_.close());
    EXPECT_EQ(dialogs_.questions, QStringList{QString::fromLatin1(kCloseDuringRunQuestion)});
    EXPECT_TRUE(window_.isVisible());
    EXPECT_TRUE(window_.isConverting());

    // Answering yes stops the run first, and the window hides only afterwards, so the wait is on
    // visibility.
    dialogs_.answerYes = true;
    window_.close();
    ASSERT_TRUE(WaitUntil([this] { return !window_.isVisible(); }, 60000));
    EXPECT_TRUE(seen_.finished);
    EXPECT_EQ(seen_.summary.end, RunSummary::End::Stopped);
    EXPECT_TRUE(dialogs_.messages.isEmpty()); // closing asked for no closing message
    // The single file was re-encoding when the stop came, so neither an output nor a scratch file
    // remains.
    EXPECT_TRUE(QDir(dir_.filePath(QStringLiteral("out")))
                    .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    expectNoSoxLeft();
}

// The task bar's progress and the notification go out on the session bus; a private bus with a
// monitor on it shows them. Nobody there serves notifications, and the run ends as usual.
TEST_F(Window, TheDesktopHearsOfTheRunOnTheSessionBus)
{
    QProcess bus;
    // The private bus daemon prints its address as its first line; the wait makes sure that line
    // is there before it is read.
    bus.start(Which(QStringLiteral("dbus-daemon")),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--print-address")});
    ASSERT_TRUE(WaitUntil([&] { return bus.canReadLine(); }, 10000));
    const QByteArray address = bus.readLine().trimmed();
    // DBUS_SESSION_BUS_ADDRESS points at the private bus for the rest of the test.
    const ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", address);
    QProcess monitor;
    monitor.start(Which(QStringLiteral("dbus-monitor")),
                  {QStringLiteral("--address"), QString::fromUtf8(address)});
    QByteArray seen;
    // NameAcquired shows the monitor has connected, so nothing sent afterwards is missed.
    ASSERT_TRUE(WaitUntil(
        [&] {
            seen += monitor.readAllStandardOutput();
            return seen.contains("NameAcquired");
        },
        10000));

    window_.AddEntry(input(QStringLiteral("a.mp3")));
    window_.Combo1->setCurrentText(QStringLiteral("64 kbps"));
    // The test window is never shown, so it is not the active window during the run.
    ASSERT_FALSE(window_.isActiveWindow());
    clickAndWait();
    EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("Done.")});
    // The monitor prints a message a piece at a time: wait for every part looked for.
    const QList<QByteArray> expected{"member=Notify", "progress-visible",
                                     "interface=com.canonical.Unity.LauncherEntry; member=Update",
                                     "string \"application://brackenhue.desktop\"",
                                     "string \"Done. 1 of 1 files converted.\""};
    // This wait's result is ignored; the loop below reports each missing part together with
    // everything seen.
    WaitUntil(
        [&] {
            seen += monitor.readAllStandardOutput();
            return std::ranges::all_of(expected,
                                       [&](const QByteArray& part) { return seen.contains(part); });
        },
        10000);
    for (const QByteArray& part : expected)
        EXPECT_TRUE(seen.contains(part)) << part.toStdString() << " not in:\n"
                                         << seen.toStdString();
    // Both processes are killed and reaped so that neither outlives the test.
    monitor.kill();
    bus.kill();
    monitor.waitForFinished();
    bus.waitForFinished();
}

TEST(StartOptions, StartAndFilesInAnyOrderAndADoubleDashEndsTheOptions)
{
    struct Case {
        QStringList arguments;
        bool startNow;
        QStringList files;
    };
    // No arguments; files only; --start before or after a file; and --start after -- taken as a
    // file name.
    const QList<Case> cases{
        {{}, false, {}},
        {{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")},
         false,
         {QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}},
        {{QStringLiteral("--start"), QStringLiteral("a.mp3")}, true, {QStringLiteral("a.mp3")}},
        {{QStringLiteral("a.mp3"), QStringLiteral("--start")}, true, {QStringLiteral("a.mp3")}},
        {{QStringLiteral("--"), QStringLiteral("--start")}, false, {QStringLiteral("--start")}},
    };
    for (const Case& c : cases) {
        const StartOptions options = ParseStartOptions(c.arguments);
        EXPECT_EQ(options.startNow, c.startNow) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(options.files, c.files) << c.arguments.join(u' ').toStdString();
    }
}

TEST(StartOptions, StartConvertsTheQueuedFilesWithTheStoredSettingsAndNoHomePage)
{
    // Private settings keep the values stored below apart from any other settings.
    PrivateSettings privateSettings;
    // As the program does: SoX is asked before the window is built, and has answered, unseen,
    // by the time the run takes that answer.
    auto toolsAhead = std::make_unique<ToolsAhead>();
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    // Output folder and bit rate are stored before the window opens, so the --start run must take
    // them from settings.
    StoredSettings stored;
    stored.setText(setting::kOutputFolder, dir.filePath(QStringLiteral("out/")));
    stored.setText(setting::kBitrate, QStringLiteral("64 kbps"));
    const QString first = MakeStereoMp3(dir.filePath(QStringLiteral("one.mp3")), 0.5, 0.8, 0.05);
    MakeStereoMp3(dir.filePath(QStringLiteral("two.mp3")), 0.5, 0.8, 0.05);
    // Relative names are taken from the current folder, as a file manager passes them.
    const QString previous = QDir::currentPath();
    // The second file is passed by relative name and must resolve against this folder.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    FakeDialogs dialogs;
    WindowEnvironment environment{QStringLiteral(BRACKENHUE_BIN_DIR), [] { return 7; },
                                  QStringLiteral("https://example.invalid/")};
    const auto window = OpenMainWindow(
        dialogs, environment,
        ParseStartOptions({QStringLiteral("--start"), first, QStringLiteral("two.mp3")}));
    window->useToolsAhead(std::move(toolsAhead));
    // Restored before the check, which expects the entries to already hold absolute paths.
    QDir::setCurrent(previous);
    EXPECT_EQ(window->entries(), (QStringList{first, dir.filePath(QStringLiteral("two.mp3"))}));
    EXPECT_TRUE(dialogs.opened.isEmpty()); // the lucky draw opens nothing on a --start run
    // The spy is attached after the window opens; the long wait gives the started run time to
    // finish.
    QSignalSpy finished(&window->conversionRun(), &WindowRun::finished);
    ASSERT_TRUE(finished.wait(120000));

    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Done.")});
    for (const char* name : {"out/one.mp3", "out/two.mp3"}) {
        const QString output = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(FfmpegDescription(output).contains(QStringLiteral("64 kb/s"))) << name;
        EXPECT_LT(DecodeLevels(output).left, 0.1) << name;
    }
}

TEST(DoneMessage, NamesEachFailureButStaysOnTheScreen)
{
    // No failures and no kept-original count give the bare message.
    EXPECT_EQ(ComposeDoneMessage(3, {}), QStringLiteral("Done."));
    QList<FileOutcome> failures;
    for (int i = 1; i <= 40; ++i) {
        FileOutcome failure;
        failure.input = QStringLiteral("/in/%1.mp3").arg(i);
        failure.reason = QStringLiteral("Reason %1.").arg(i);
        failures << failure;
    }
    // 40 failures of 50: the first 12 are named and the rest summed up, 40 minus 12 leaving 28.
    const QString message = ComposeDoneMessage(50, failures);
    EXPECT_TRUE(message.startsWith(QStringLiteral(
        "Done.\n\n40 of 50 files could not be converted:\n\n/in/1.mp3\nReason 1.\n\n")));
    EXPECT_TRUE(message.contains(QStringLiteral("/in/12.mp3\nReason 12.")));
    EXPECT_FALSE(message.contains(QStringLiteral("/in/13.mp3")));
    EXPECT_TRUE(message.endsWith(QStringLiteral("\n\n... and 28 more.")));
    // The third argument counts converted files that kept their original audio; 2 of 2 reads as
    // every one.
    EXPECT_EQ(ComposeDoneMessage(2, {}, 2),
              QStringLiteral("Done.\n\nEvery converted file kept its original audio (no "
                             "re-encoding)."));
    // With 40 of 50 failed, 10 were converted, so 4 kept reads as 4 of 10.
    EXPECT_TRUE(ComposeDoneMessage(50, failures, 4)
                    .startsWith(QStringLiteral("Done.\n\n4 of 10 converted files kept their "
                                               "original audio (no re-encoding); the others were "
                                               "re-encoded.\n\n40 of 50 files")));
}

TEST(ProgressBarSink, ShowsCaptionsVerbatimAndCapsTheBar)
{
    QProgressBar bar;
    ProgressBarSink sink(bar);
    EXPECT_EQ(bar.format(), QStringLiteral("Progress Bar"));
    // QProgressBar expands %p, %v, %m and %% in its format, but the captions must show them
    // literally; U+2060 characters are stripped before comparing.
    for (const QString& caption : {QStringLiteral("Processing: 100% live.mp3"),
                                   QStringLiteral("Processing: 50%p %v %m %%.mp3")}) {
        sink.setCaption(caption);
        EXPECT_EQ(bar.text().remove(QChar(0x2060)), caption);
        EXPECT_EQ(sink.caption(), caption);
    }
    // 190 is past the bar's maximum of 100: the bar shows 100, but the sink reports 190.
    sink.setValue(190);
    EXPECT_EQ(bar.value(), 100);
    EXPECT_EQ(sink.value(), 190); // the engine reads back what it wrote
}

TEST(ProgramFolder, PointerImagesAndSamplesStandBesideTheProgram)
{
    // The build's binary folder must hold both pointer images and three sample MP3s, each in
    // stereo.
    const QString folder = QStringLiteral(BRACKENHUE_BIN_DIR);
    const QPixmap hand(folder + QStringLiteral("/HAND-M.CUR"));
    EXPECT_EQ(hand.size(), QSize(32, 32));
    EXPECT_FALSE(QPixmap(folder + QStringLiteral("/drag.ico")).isNull());
    const QStringList samples =
        QDir(folder + QStringLiteral("/Samples")).entryList({QStringLiteral("*.mp3")}, QDir::Files);
    ASSERT_EQ(samples.size(), 3);
    for (const QString& sample : samples)
        EXPECT_EQ(DecodeLevels(folder + QStringLiteral("/Samples/") + sample).channels, 2);
}

} // namespace
