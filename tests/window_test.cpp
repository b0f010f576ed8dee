#include "engine/Bitrate.h"
#include "support/FakeDialogs.h"
#include "support/Mp3Fixtures.h"
#include "support/PrivateSettings.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace brackenhue;
using namespace testing_support;

namespace {

struct Observed {
    QStringList captionsAtFileEnd;
    QList<int> valuesAtFileEnd;
    QList<PointerCode> pointersAtFileEnd;
    QList<FileOutcome> outcomes;
    bool finished = false;
    RunSummary summary;
};

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkdir(QStringLiteral("out"));
        window_.Text1->setText(dir_.filePath(QStringLiteral("out/")));
        WindowRun& run = window_.conversionRun();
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

    void clickAndWait()
    {
        QTest::mouseClick(window_.PushButton2, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([this] { return seen_.finished; }, 120000));
    }

    QString input(const QString& name,
                  const QStringList& options = {QStringLiteral("-C"), QStringLiteral("128")})
    {
        return MakeStereoMp3(dir_.filePath(name), 0.5, 0.8, 0.05, options);
    }

    QTemporaryDir dir_;
    PrivateSettings settings_;
    FakeDialogs dialogs_;
    MainWindow window_{dialogs_, {QStringLiteral(BRACKENHUE_BIN_DIR), [] { return 1; }}};
    Observed seen_;
};

TEST_F(Window, RefusesToStartWithoutFilesOrFolder)
{
    clickAndWait();
    EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("No files added.")});
    EXPECT_EQ(dialogs_.captions, QStringList{QStringLiteral("Brackenhue")});

    seen_ = {};
    window_.AddEntry(input(QStringLiteral("a.mp3")));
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
    window_.AddEntry(dir_.filePath(QStringLiteral("gone.mp3")));
    window_.AddEntry(input(QStringLiteral("third.mp3")));
    window_.Combo1->setCurrentText(QStringLiteral("64 kbps"));

    QTest::mouseClick(window_.PushButton2, Qt::LeftButton);
    EXPECT_TRUE(window_.isConverting());
    EXPECT_EQ(window_.pointerCode(), PointerCode::Busy);
    // The window keeps handling events; a second press while converting starts nothing.
    QTest::mouseClick(window_.PushButton2, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return seen_.finished; }, 120000));

    ASSERT_EQ(seen_.outcomes.size(), 3);
    EXPECT_TRUE(seen_.outcomes[0].converted);
    EXPECT_FALSE(seen_.outcomes[1].converted);
    EXPECT_TRUE(seen_.outcomes[2].converted);
    EXPECT_EQ(seen_.summary.converted, 2);
    EXPECT_EQ(seen_.valuesAtFileEnd, (QList<int>{33, 67, 100}));
    EXPECT_EQ(seen_.captionsAtFileEnd.first(), QStringLiteral("Processing: first.mp3"));
    EXPECT_EQ(seen_.pointersAtFileEnd,
              (QList<PointerCode>{PointerCode::Busy, PointerCode::Busy, PointerCode::Busy}));
    EXPECT_TRUE(FfmpegDescription(dir_.filePath(QStringLiteral("out/third.mp3")))
                    .contains(QStringLiteral("64 kb/s")));
    const ChannelLevels levels = DecodeLevels(dir_.filePath(QStringLiteral("out/first.mp3")));
    EXPECT_LT(levels.left, 0.1);
    EXPECT_GT(levels.right, 0.4);

    // After the run: idle bar, default pointer, and "Done." naming the file that failed.
    ASSERT_EQ(dialogs_.messages.size(), 1);
    const QString done = dialogs_.messages.first();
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
    QObject::connect(&window_.conversionRun(), &WindowRun::entryStarted, &window_, [&](int index) {
        if (index == 1)
            window_.AddEntry(late);
    });
    clickAndWait();
    // The loop bound was fixed at the start, but the bar divides by the list as it is now.
    EXPECT_EQ(seen_.outcomes.size(), 2);
    EXPECT_EQ(seen_.valuesAtFileEnd, (QList<int>{33, 67}));
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("out/late.mp3"))));
}

TEST_F(Window, SameBitRateProbesEachInput)
{
    window_.AddEntry(
        input(QStringLiteral("low.mp3"), {QStringLiteral("-C"), QStringLiteral("96")}));
    window_.AddEntry(
        input(QStringLiteral("high.mp3"), {QStringLiteral("-C"), QStringLiteral("192")}));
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
    ASSERT_TRUE(window_.Check1->isEnabled());
    ASSERT_TRUE(window_.Check1->isChecked());
    clickAndWait();

    EXPECT_EQ(dialogs_.messages,
              QStringList{QStringLiteral("Done.\n\n1 of 2 converted files kept their original "
                                         "audio (no re-encoding); the others were re-encoded.")});
    ASSERT_EQ(seen_.outcomes.size(), 2);
    EXPECT_EQ(seen_.outcomes[0].route, Route::Lossless);
    EXPECT_EQ(seen_.outcomes[1].route, Route::Reencode);
    EXPECT_EQ(seen_.outcomes[1].bitrate, QStringLiteral("160"));
    const QString swapped = dir_.filePath(QStringLiteral("out/frames.mp3"));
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
    EXPECT_FALSE(window_.Check1->isEnabled());
}

TEST_F(Window, MissingToolsStopTheRunWithWhatToInstall)
{
    const ScopedEnvironment noSox("BRACKENHUE_SOX",
                                  dir_.filePath(QStringLiteral("no-sox")).toUtf8());
    const QString only = input(QStringLiteral("a.mp3"));
    window_.AddEntry(only);
    clickAndWait();

    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_TRUE(dialogs_.messages[0].contains(QStringLiteral("libsox-fmt-mp3")));
    EXPECT_EQ(seen_.summary.end, RunSummary::End::ToolsMissing);
    EXPECT_EQ(window_.pointerCode(), PointerCode::Default);
    EXPECT_TRUE(QDir(dir_.filePath(QStringLiteral("out"))).isEmpty());
}

TEST(DoneMessage, NamesEachFailureButStaysOnTheScreen)
{
    EXPECT_EQ(ComposeDoneMessage(3, {}), QStringLiteral("Done."));
    QList<FileOutcome> failures;
    for (int i = 1; i <= 40; ++i) {
        FileOutcome failure;
        failure.input = QStringLiteral("/in/%1.mp3").arg(i);
        failure.reason = QStringLiteral("Reason %1.").arg(i);
        failures << failure;
    }
    const QString message = ComposeDoneMessage(50, failures);
    EXPECT_TRUE(message.startsWith(QStringLiteral(
        "Done.\n\n40 of 50 files could not be converted:\n\n/in/1.mp3\nReason 1.\n\n")));
    EXPECT_TRUE(message.contains(QStringLiteral("/in/12.mp3\nReason 12.")));
    EXPECT_FALSE(message.contains(QStringLiteral("/in/13.mp3")));
    EXPECT_TRUE(message.endsWith(QStringLiteral("\n\n... and 28 more.")));
    EXPECT_EQ(ComposeDoneMessage(2, {}, 2),
              QStringLiteral("Done.\n\nEvery converted file kept its original audio (no "
                             "re-encoding)."));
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
    for (const QString& caption : {QStringLiteral("Processing: 100% live.mp3"),
                                   QStringLiteral("Processing: 50%p %v %m %%.mp3")}) {
        sink.setCaption(caption);
        EXPECT_EQ(bar.text().remove(QChar(0x2060)), caption);
        EXPECT_EQ(sink.caption(), caption);
    }
    sink.setValue(190);
    EXPECT_EQ(bar.value(), 100);
    EXPECT_EQ(sink.value(), 190); // the engine reads back what it wrote
}

TEST(ProgramFolder, PointerImagesAndSamplesStandBesideTheProgram)
{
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
