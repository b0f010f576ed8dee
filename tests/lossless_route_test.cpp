// The lossless route's safe output: where the exchanged file goes, and what is left when the
// file cannot take the route.
#include "engine/LosslessRoute.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brackenhue;
using namespace testing_support;

namespace {

class LosslessRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        input_ = MakeStereoMp3(dir_.filePath(QStringLiteral("song.mp3")), 0.5, 0.8, 0.05);
        QDir(dir_.path()).mkdir(QStringLiteral("out"));
    }
    QStringList outFolder() const
    {
        return QDir(dir_.filePath(QStringLiteral("out")))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir_;
    QString input_;
};

TEST_F(LosslessRoute, WritesTheExchangedFileUnderItsFinalNameOnly)
{
    const QString output = dir_.filePath(QStringLiteral("out/song.mp3"));
    WriteAll(output, "an earlier result");
    const LosslessAttempt attempt = SwapFileNow(input_, output);
    ASSERT_TRUE(attempt.outcome);
    EXPECT_TRUE(attempt.outcome->converted) << attempt.outcome->reason.toStdString();
    EXPECT_EQ(attempt.outcome->route, Route::Lossless);
    EXPECT_FALSE(attempt.outcome->replacedInput);
    EXPECT_EQ(outFolder(), QStringList{QStringLiteral("song.mp3")}); // no scratch left
    const ChannelLevels in = DecodeLevels(input_);
    const ChannelLevels out = DecodeLevels(output);
    EXPECT_EQ(out.left, in.right);
    EXPECT_EQ(out.right, in.left);
}

// In place is judged by the file, not by its name: the input reached through a link to its
// folder is the same file, and takes the input's mode (group write, which a new file under the
// usual umask would not get).
TEST_F(LosslessRoute, InPlaceReplacesTheInputAndKeepsItsPermissions)
{
    ASSERT_TRUE(QFile::link(dir_.path(), dir_.filePath(QStringLiteral("alias"))));
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup;
    for (const QString& output : {input_, dir_.filePath(QStringLiteral("alias/song.mp3"))}) {
        SCOPED_TRACE(output.toStdString());
        QFile::setPermissions(input_, mode);
        const ChannelLevels before = DecodeLevels(input_);
        const LosslessAttempt attempt = SwapFileNow(input_, output);
        ASSERT_TRUE(attempt.outcome && attempt.outcome->converted);
        EXPECT_TRUE(attempt.outcome->replacedInput);
        EXPECT_EQ(QFile::permissions(input_), mode | QFile::ReadUser | QFile::WriteUser);
        EXPECT_EQ(DecodeLevels(input_).left, before.right);
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

TEST_F(LosslessRoute, FilesItCannotTakeAreLeftAsTheyWereWithTheReason)
{
    const QString output = dir_.filePath(QStringLiteral("out/x.mp3"));
    const QString text = dir_.filePath(QStringLiteral("notes.mp3"));
    WriteAll(text, QByteArray("not audio at all").repeated(100));
    const QString mono = MakeMonoMp3(dir_.filePath(QStringLiteral("mono.mp3")), 0.5);

    // Not MPEG audio: the re-encode route gets its turn.
    LosslessAttempt attempt = SwapFileNow(text, output);
    EXPECT_FALSE(attempt.outcome);
    EXPECT_FALSE(attempt.whyNot.isEmpty());

    const struct {
        QString input;
        QString output;
        const char* reason;
    } failures[] = {
        {mono, output, "only one channel"},
        {dir_.filePath(QStringLiteral("gone.mp3")), output, "does not exist"},
        {input_, dir_.filePath(QStringLiteral("missing/x.mp3")), "missing"},
    };
    for (const auto& f : failures) {
        attempt = SwapFileNow(f.input, f.output);
        ASSERT_TRUE(attempt.outcome) << f.reason;
        EXPECT_FALSE(attempt.outcome->converted);
        EXPECT_TRUE(attempt.outcome->reason.contains(QLatin1String(f.reason)))
            << attempt.outcome->reason.toStdString();
    }
    EXPECT_TRUE(outFolder().isEmpty());
}

} // namespace
