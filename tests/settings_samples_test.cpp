// The settings store and the scrambled record of the sample files.
#include "samples/SampleFiles.h"
#include "settings/Settings.h"
#include "support/PrivateSettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>

#include <sys/stat.h>

using namespace brackenhue;
using namespace testing_support;

namespace {

TEST(Settings, TextsComeBackUnchangedAndDefaultsAreNotWritten)
{
    PrivateSettings store;
    StoredSettings stored;
    MemorySettings memory;
    for (Settings* settings : std::initializer_list<Settings*>{&stored, &memory}) {
        EXPECT_EQ(settings->text(setting::kExtension, QStringLiteral("mp3")),
                  QStringLiteral("mp3"));
        EXPECT_TRUE(settings->flag(setting::kLossless, true));
        EXPECT_FALSE(settings->flag(setting::kLossless, false));
        for (const QString& value : {QStringLiteral(" mp3"), QString(), QStringLiteral("C:\\odd\\"),
                                     QStringLiteral("@Variant(x)"), QStringLiteral("a=b;c\n\"d\""),
                                     QStringLiteral("Ω \u0001\u00ff")}) {
            settings->setText(setting::kExtension, value);
            EXPECT_EQ(settings->text(setting::kExtension, QStringLiteral("<absent>")), value);
        }
        // Flags are stored as the words the settings file has always held.
        settings->setFlag(setting::kLossless, false);
        EXPECT_EQ(settings->text(setting::kLossless, QString()), QStringLiteral("False"));
        EXPECT_FALSE(settings->flag(setting::kLossless, true));
        settings->setText(setting::kLossless, QStringLiteral("True"));
        EXPECT_TRUE(settings->flag(setting::kLossless, false));
    }
    EXPECT_FALSE(QSettings(QStringLiteral("Vellumark"), QStringLiteral("Brackenhue"))
                     .contains(QStringLiteral("Snapshot")));
    // The store is the file on disk under the maker's and the product's names.
    EXPECT_TRUE(QFile::exists(store.path() + QStringLiteral("/Vellumark/Brackenhue.conf")));
    EXPECT_EQ(QSettings(QStringLiteral("Vellumark"), QStringLiteral("Brackenhue"))
                  .value(QStringLiteral("Extension")),
              QStringLiteral("Ω \u0001\u00ff"));
}

// Handlers write back what their controls show, mostly the stored value itself: an unchanged
// value leaves the file as it is, a changed one replaces it.
TEST(Settings, AnUnchangedValueIsNotWrittenAgain)
{
    PrivateSettings store;
    StoredSettings stored;
    const QString file = store.path() + QStringLiteral("/Vellumark/Brackenhue.conf");
    stored.setText(setting::kBitrate, QStringLiteral("128 kbps"));
    const auto inode = [&] { // a rewrite is a new file put in the old one's place
        struct stat facts { };
        return ::stat(QFile::encodeName(file).constData(), &facts) == 0 ? facts.st_ino : 0;
    };
    const auto first = inode();
    ASSERT_NE(first, 0u);
    stored.setText(setting::kBitrate, QStringLiteral("128 kbps"));
    EXPECT_EQ(inode(), first);
    stored.setText(setting::kBitrate, QStringLiteral("64 kbps"));
    EXPECT_NE(inode(), first);
    EXPECT_EQ(stored.text(setting::kBitrate, QString()), QStringLiteral("64 kbps"));
}

TEST(Scrambling, RoundTripsEveryTextAndKeepsItsByteLength)
{
    const QString key = QString::fromLatin1(kSnapshotKey);
    for (const QString& text :
         {QString(), QStringLiteral("/opt/brackenhue/Samples/a.mp3|/opt/b.mp3"),
          QStringLiteral("/home/zoë/Музыка/曲.mp3"),
          QStringLiteral("\u00ff\u0001~ |").repeated(50)}) {
        const QString scrambled = ScrambleText(text, key);
        EXPECT_EQ(scrambled.size(), text.toUtf8().size());
        EXPECT_EQ(UnscrambleText(scrambled, key), text);
        if (!text.isEmpty()) {
            EXPECT_NE(scrambled, text);
        }
    }
    // Each UTF-8 byte moves by the key's byte, wrapping within 1 to 255: "a" (97) + "q" (113)
    // gives 210; "ÿ" is C3 BF, and C3 + "e" (101) and BF + "r" (114) wrap to 0x29 and 0x32.
    EXPECT_EQ(ScrambleText(QString::fromLatin1("ab\xff"), key).toLatin1(),
              QByteArray("\xd2\xd7\x29\x32"));
}

TEST(SampleQueue, TakesRecordedFilesThatExistAndAreNotQueued)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.mp3"));
    const QString b = dir.filePath(QStringLiteral("b.mp3"));
    QFile(a).open(QIODevice::WriteOnly);
    QFile(b).open(QIODevice::WriteOnly);
    const QString gone = dir.filePath(QStringLiteral("gone.mp3"));
    const QString key = QString::fromLatin1(kSnapshotKey);
    const QString snapshot = ScrambleText(QStringList{a, gone, b, a}.join(u'|'), key);

    EXPECT_EQ(SamplesToQueue(snapshot, {}), QStringList({a, b}));
    EXPECT_EQ(SamplesToQueue(snapshot, {b}), QStringList{a});
    EXPECT_EQ(SamplesToQueue(snapshot, {a.toUpper(), b}), QStringList{a}); // case counts
    EXPECT_TRUE(SamplesToQueue(QString(), {}).isEmpty());
    EXPECT_TRUE(SamplesToQueue(QStringLiteral("False"), {}).isEmpty()); // the unset default
    EXPECT_FALSE(IsInFileList({}, a));
}

} // namespace
