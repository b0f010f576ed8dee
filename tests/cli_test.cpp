// brackenhue-cli as a script sees it: a real process with real SoX and FFmpeg, judged by its
// standard output, standard error, exit status and the files it leaves behind.

#include "Version.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include <sys/types.h>

// Readable failures: texts as text, not as lists of UTF-16 units.
void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}

namespace {

using namespace testing_support;

struct CliOutput {
    int exitCode = -1;
    QString out;
    QString err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The program sees its working folder with links resolved.
        root_ = QDir(dir_.path()).canonicalPath();
        ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("out")));
    }

    QString path(const QString& name) const { return root_ + u'/' + name; }

    // Loud on the left, quiet on the right, so an exchange shows after decoding.
    QString stereoMp3(const QString& name, const QString& rate = QStringLiteral("128"))
    {
        return MakeStereoMp3(path(name), 1.0, 0.8, 0.05, {QStringLiteral("-C"), rate});
    }

    // Runs in the temporary folder, so relative names are relative to it.
    CliOutput run(const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setWorkingDirectory(root_);
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral(BRACKENHUE_BIN_DIR "/brackenhue-cli"), arguments);
        CliOutput output;
        EXPECT_TRUE(process.waitForFinished(120000)) << process.errorString().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        output.exitCode = process.exitCode();
        output.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        output.err = QString::fromLocal8Bit(process.readAllStandardError());
        return output;
    }

    // Everything in the output folder, hidden scratch files included.
    QStringList outputFolder() const
    {
        return QDir(path(QStringLiteral("out")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    QTemporaryDir dir_;
    QString root_;
};

QStringList Lines(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

TEST_F(CliTest, HelpAndVersionAnswerOnStandardOutput)
{
    const CliOutput version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out,
              QStringLiteral("brackenhue-cli %1\n").arg(QString::fromLatin1(brackenhue::kVersion)));
    EXPECT_EQ(version.err, QString());

    const CliOutput help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: brackenhue-cli -o DIR")))
        << help.out.toStdString();
    for (const char* option : {"--output", "--bitrate", "--jobs", "--quiet", "same"})
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(option))) << option;
    EXPECT_EQ(help.err, QString());
}

TEST_F(CliTest, UsageErrorsAndAMissingOutputFolderConvertNothing)
{
    stereoMp3(QStringLiteral("in.mp3"));
    ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("sub")));
    const QString in = QStringLiteral("in.mp3");
    const QString o = QStringLiteral("-o");
    const QString out = QStringLiteral("out");
    const struct {
        const char* name;
        QStringList arguments;
        const char* complaint;
    } cases[] = {
        {"no output folder", {in}, "-o DIR"},
        {"no files", {o, out}, "No files given"},
        {"rate not offered", {o, out, QStringLiteral("-b"), QStringLiteral("100"), in}, "\"100\""},
        {"rate with unit", {o, out, QStringLiteral("--bitrate=64kbps"), in}, "\"64kbps\""},
        {"unknown option", {o, out, QStringLiteral("--no-such-option"), in}, "no-such-option"},
        {"no jobs",
         {o, out, QStringLiteral("-j"), QStringLiteral("0"), in},
         "\"0\" is not a number"},
        {"too many jobs", {o, out, QStringLiteral("--jobs=65"), in}, "use 1 to 64"},
        {"jobs not a number", {o, out, QStringLiteral("-j"), QStringLiteral("two"), in}, "\"two\""},
        {"empty extension", {o, out, QStringLiteral("--ext="), QStringLiteral("sub")}, "empty"},
        {"folder without matches",
         {o, out, QStringLiteral("sub")},
         "no file with the extension \"mp3\""},
        {"output folder missing", {o, QStringLiteral("gone"), in}, "gone/\" does not exist"},
        {"output folder is a file", {o, in, in}, "in.mp3/\" is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliOutput result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, QString());
        EXPECT_TRUE(result.err.contains(QString::fromLatin1(c.complaint)))
            << result.err.toStdString();
        EXPECT_EQ(outputFolder(), QStringList());
    }
}

TEST_F(CliTest, ConvertsEachFileWithItsChannelsExchanged)
{
    // A quote and a blank in a name must reach SoX intact.
    const QStringList names{QStringLiteral("it's a song.mp3"), QStringLiteral("second.mp3")};
    QList<QByteArray> originals;
    for (const QString& name : names)
        originals << ReadAll(stereoMp3(name));

    const CliOutput result = run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("-b"),
                                  QStringLiteral("64"), names.at(0), path(names.at(1))});

    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Not a terminal: no progress line.
    EXPECT_EQ(result.err, QString());
    QStringList expected;
    for (const QString& name : names)
        expected << QStringLiteral("converted: %1 -> %2 (re-encode)")
                        .arg(path(name), path(QStringLiteral("out/") + name));
    // Files converted side by side end in either order; the summary closes the run.
    QStringList lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    EXPECT_TRUE(lines.takeLast().startsWith(
        QStringLiteral("summary: 2 converted, 0 failed; routes: re-encode 2; ")));
    lines.sort();
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(outputFolder(), names);
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names.at(i).toStdString());
        const QString output = path(QStringLiteral("out/") + names.at(i));
        const ChannelLevels levels = DecodeLevels(output);
        EXPECT_EQ(levels.channels, 2);
        EXPECT_LT(levels.left, 0.1);
        EXPECT_GT(levels.right, 0.4);
        EXPECT_TRUE(FfmpegDescription(output).contains(QStringLiteral("64 kb/s")));
        EXPECT_EQ(ReadAll(path(names.at(i))), originals.at(i));
    }
}

TEST_F(CliTest, SameBitrateKeepsEachInputsOwnRate)
{
    stereoMp3(QStringLiteral("low.mp3"), QStringLiteral("96"));
    stereoMp3(QStringLiteral("high.mp3"), QStringLiteral("160"));

    const CliOutput result =
        run({QStringLiteral("-o"), QStringLiteral("out/"), QStringLiteral("--bitrate"),
             QStringLiteral("same"), QStringLiteral("low.mp3"), QStringLiteral("high.mp3")});

    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(
        FfmpegDescription(path(QStringLiteral("out/low.mp3"))).contains(QStringLiteral("96 kb/s")));
    EXPECT_TRUE(FfmpegDescription(path(QStringLiteral("out/high.mp3")))
                    .contains(QStringLiteral("160 kb/s")));
    // Their frames allow it, so nothing was decoded: the exchange is exact.
    EXPECT_TRUE(result.out.contains(QStringLiteral("routes: lossless 2;")))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("out/low.mp3 (lossless)\n")));
    const ChannelLevels in = DecodeLevels(path(QStringLiteral("low.mp3")));
    const ChannelLevels swapped = DecodeLevels(path(QStringLiteral("out/low.mp3")));
    EXPECT_EQ(swapped.left, in.right);
    EXPECT_EQ(swapped.right, in.left);

    // --reencode takes SoX for every file, at the rate FFmpeg reports.
    const CliOutput forced =
        run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("-b"),
             QStringLiteral("same"), QStringLiteral("--reencode"), QStringLiteral("low.mp3")});
    EXPECT_EQ(forced.exitCode, 0) << forced.err.toStdString();
    EXPECT_TRUE(forced.out.contains(QStringLiteral("routes: re-encode 1;")));
    EXPECT_TRUE(
        FfmpegDescription(path(QStringLiteral("out/low.mp3"))).contains(QStringLiteral("96 kb/s")));
}

TEST_F(CliTest, FoldersGiveEveryFileOfTheirTreeWithTheExtension)
{
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("album/disc 2")));
    const QString first = stereoMp3(QStringLiteral("album/a.MP3"));
    const QString second = stereoMp3(QStringLiteral("album/disc 2/b.mp3"));
    WriteAll(path(QStringLiteral("album/cover.jpg")), "not audio");
    WriteAll(path(QStringLiteral("album/~a.mp3")), "an editor's lock file");

    const CliOutput result =
        run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("-j"), QStringLiteral("1"),
             QStringLiteral("--ext"), QStringLiteral("mp3"), QStringLiteral("album")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("converted: %1 -> ").arg(first)));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("converted: %1 -> ").arg(second)));
    EXPECT_EQ(outputFolder(), QStringList({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}));
}

TEST_F(CliTest, BadFilesAreNamedWithAReasonAndTheRestIsConverted)
{
    stereoMp3(QStringLiteral("good.mp3"));
    const QByteArray text("not audio at all\n");
    WriteAll(path(QStringLiteral("bad.mp3")), text);
    const QStringList arguments{QStringLiteral("-o"), QStringLiteral("out"),
                                QStringLiteral("bad.mp3"), QStringLiteral("missing.mp3"),
                                QStringLiteral("good.mp3")};

    const CliOutput result = run(arguments);

    EXPECT_EQ(result.exitCode, 1);
    const QString bad = QStringLiteral("failed: %1: ").arg(path(QStringLiteral("bad.mp3")));
    const QString missing = QStringLiteral("failed: %1: The file does not exist.")
                                .arg(path(QStringLiteral("missing.mp3")));
    QStringList out = Lines(result.out);
    ASSERT_EQ(out.size(), 4) << result.out.toStdString();
    EXPECT_TRUE(out.takeLast().startsWith(
        QStringLiteral("summary: 1 converted, 2 failed; routes: re-encode 1; ")));
    // Files converted side by side end in any order: sorted, "converted" comes first.
    out.sort();
    EXPECT_TRUE(out.at(0).startsWith(QStringLiteral("converted: ")));
    const QString badLine = out.at(1);
    EXPECT_TRUE(badLine.startsWith(bad)) << out.join(u'\n').toStdString();
    EXPECT_GT(badLine.size(), bad.size()) << "no reason given";
    EXPECT_EQ(out.at(2), missing);
    // Standard error names every failure too, for scripts that keep only it.
    EXPECT_TRUE(result.err.contains(badLine + u'\n'));
    EXPECT_TRUE(result.err.contains(missing + u'\n'));
    EXPECT_FALSE(result.err.contains(QStringLiteral("good.mp3")));
    EXPECT_EQ(outputFolder(), QStringList{QStringLiteral("good.mp3")});
    EXPECT_EQ(ReadAll(path(QStringLiteral("bad.mp3"))), text);

    // Quiet: standard output stays empty, failures are still told.
    const CliOutput quiet = run(QStringList{QStringLiteral("-q")} + arguments);
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, QString());
    EXPECT_TRUE(quiet.err.contains(badLine + u'\n'));
    EXPECT_TRUE(quiet.err.contains(missing + u'\n'));
    EXPECT_FALSE(quiet.err.contains(QStringLiteral("good.mp3")));
}

TEST_F(CliTest, QuietSuccessfulRunPrintsNothing)
{
    stereoMp3(QStringLiteral("song.mp3"));

    const CliOutput result = run({QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("out"),
                                  QStringLiteral("song.mp3")});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, QString());
    EXPECT_EQ(result.err, QString());
    EXPECT_EQ(outputFolder(), QStringList{QStringLiteral("song.mp3")});
}

TEST_F(CliTest, MissingSoxStopsTheRunBeforeAnyFile)
{
    stereoMp3(QStringLiteral("song.mp3"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRACKENHUE_SOX"), QStringLiteral("/nonexistent"));

    const CliOutput result =
        run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("song.mp3")}, environment);

    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, QString());
    EXPECT_TRUE(result.err.contains(QStringLiteral("libsox-fmt-mp3"))) << result.err.toStdString();
    EXPECT_EQ(result.err.count(QStringLiteral("SoX was not found")), 1);
    EXPECT_EQ(outputFolder(), QStringList());
}

TEST_F(CliTest, AnInterruptionStopsEveryToolAndLeavesNoScratchFile)
{
    QStringList inputs;
    QList<QByteArray> originals;
    for (int i = 1; i <= 3; ++i) {
        inputs << QStringLiteral("song%1.mp3").arg(i);
        originals << ReadAll(stereoMp3(inputs.last()));
    }
    // A SoX that writes its output, notes its process id and then hangs, so the signal comes
    // while all three files are mid-conversion.
    const QString pids = path(QStringLiteral("pids"));
    const QString hanging = path(QStringLiteral("hanging-sox"));
    MakeHangingSox(hanging, pids);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRACKENHUE_SOX"), hanging);

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QProcess process;
        process.setWorkingDirectory(root_);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(BRACKENHUE_BIN_DIR "/brackenhue-cli"),
                      QStringList{QStringLiteral("-j"), QStringLiteral("3"), QStringLiteral("-o"),
                                  QStringLiteral("out")} +
                          inputs);
        QFile::remove(pids);
        ASSERT_TRUE(WaitUntil([&] { return ReadAll(pids).count('\n') == 3; }));
        EXPECT_EQ(outputFolder().size(), 3);
        ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(20000));

        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130);
        EXPECT_TRUE(QString::fromLocal8Bit(process.readAllStandardError())
                        .contains(QStringLiteral("interrupted")));
        EXPECT_EQ(outputFolder(), QStringList());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ReadAll(path(inputs.at(i))), originals.at(i));
        for (const QByteArray& pid : ReadAll(pids).split('\n')) {
            if (!pid.isEmpty()) {
                EXPECT_NE(::kill(pid.toInt(), 0), 0) << "SoX " << pid.toStdString() << " runs on";
            }
        }
    }
}

TEST_F(CliTest, ParallelResultsAreByteForByteThoseOfOneAtATime)
{
    // Constant, joint-stereo and variable bit rates, and two inputs named alike whose results
    // would land on one name: the later one's must stay, as when converting one at a time.
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("a")));
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("b")));
    // The earlier one is the longer, so that, converted side by side, it would end last.
    MakeStereoMp3(path(QStringLiteral("a/take.mp3")), 5.0, 0.8, 0.05);
    MakeStereoMp3(path(QStringLiteral("b/take.mp3")), 0.5, 0.05, 0.8);
    MakeStereoMp3(path(QStringLiteral("vbr.mp3")), 1.2, 0.8, 0.05,
                  {QStringLiteral("-C"), QStringLiteral("-4.2")});
    const QString wave = path(QStringLiteral("joint.wav"));
    MakeStereoMp3(path(QStringLiteral("cbr.mp3")), 2.0, 0.8, 0.05,
                  {QStringLiteral("-C"), QStringLiteral("192")});
    ASSERT_EQ(
        RunProgram(Which(QStringLiteral("sox")), {path(QStringLiteral("cbr.mp3")), wave}).exitCode,
        0);
    ASSERT_EQ(RunProgram(Which(QStringLiteral("lame")),
                         {QStringLiteral("--quiet"), QStringLiteral("-m"), QStringLiteral("j"),
                          QStringLiteral("-b"), QStringLiteral("160"), wave,
                          path(QStringLiteral("joint.mp3"))})
                  .exitCode,
              0);
    const QStringList inputs{QStringLiteral("a/take.mp3"), QStringLiteral("vbr.mp3"),
                             QStringLiteral("cbr.mp3"), QStringLiteral("b/take.mp3"),
                             QStringLiteral("joint.mp3")};
    const QStringList names{QStringLiteral("cbr.mp3"), QStringLiteral("joint.mp3"),
                            QStringLiteral("take.mp3"), QStringLiteral("vbr.mp3")};
    const struct {
        QStringList options;
        const char* routes;
    } runs[] = {
        {{QStringLiteral("-b"), QStringLiteral("same")}, "lossless 4"},
        {{QStringLiteral("-b"), QStringLiteral("same"), QStringLiteral("--reencode")},
         "re-encode 4"},
        {{QStringLiteral("-b"), QStringLiteral("96")}, "re-encode 4"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.options.join(u' ').toStdString());
        QMap<QString, QByteArray> sequential;
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(jobs);
            QDir(path(QStringLiteral("out"))).removeRecursively();
            ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("out")));
            const CliOutput result =
                run(QStringList{QStringLiteral("-j"), QString::fromLatin1(jobs),
                                QStringLiteral("-o"), QStringLiteral("out")} +
                    r.options + inputs);
            // b/take.mp3's result would take the name a/take.mp3's result has taken.
            EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
            EXPECT_TRUE(
                result.out.contains(QStringLiteral("summary: 4 converted, 1 failed; routes: %1; ")
                                        .arg(QLatin1String(r.routes))))
                << result.out.toStdString();
            EXPECT_TRUE(result.err.contains(QStringLiteral("b/take.mp3: Its output name")));
            ASSERT_EQ(outputFolder(), names);
            for (const QString& name : names) {
                const QByteArray bytes = ReadAll(path(QStringLiteral("out/") + name));
                if (sequential.contains(name))
                    EXPECT_EQ(bytes, sequential.value(name)) << name.toStdString();
                else
                    sequential.insert(name, bytes);
            }
            const ChannelLevels take = DecodeLevels(path(QStringLiteral("out/take.mp3")));
            EXPECT_LT(take.left, take.right) << "a/take.mp3's result was replaced";
        }
    }
}

} // namespace
