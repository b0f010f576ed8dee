// brackenhue-cli as a script sees it: usage, conversions, failures, names, signals and broken
// pipes, each run as a real process.

#include "Version.h"
#include "support/CliFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace testing_support;

// Both --version and --help answer on standard output, exit 0 and leave standard error empty.
TEST_F(CliTest, HelpAndVersionAnswerOnStandardOutput)
{
    // The version, then the tools a run would use, found where a run finds them, with their own
    // versions.
    const CliOutput version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    const QStringList lines = Lines(version.out);
    ASSERT_GE(lines.size(), 3) << version.out.toStdString();
    EXPECT_EQ(lines.at(0),
              QStringLiteral("brackenhue-cli %1").arg(QString::fromLatin1(brackenhue::kVersion)));
    // The path must be the one Which finds for sox; the text after "(SoX v" is taken from the line
    // itself, so any SoX version passes.
    EXPECT_EQ(lines.at(1), QStringLiteral("SoX: %1 (SoX v").arg(Which(QStringLiteral("sox"))) +
                               lines.at(1).section(QStringLiteral("(SoX v"), 1));
    EXPECT_TRUE(lines.at(2).startsWith(
        QStringLiteral("FFmpeg: %1 (ffmpeg version ").arg(Which(QStringLiteral("ffmpeg")))))
        << lines.at(2).toStdString();
    EXPECT_EQ(version.err, QString());

    // A missing tool is told, not a failure.
    QProcessEnvironment noSox = QProcessEnvironment::systemEnvironment();
    // BRACKENHUE_SOX names the SoX the program runs; a path that does not exist makes it report
    // the tool as not found.
    noSox.insert(QStringLiteral("BRACKENHUE_SOX"), QStringLiteral("/nonexistent"));
    const CliOutput missing = run({QStringLiteral("--version")}, noSox);
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_TRUE(missing.out.contains(QStringLiteral("\nSoX: not found\n")))
        << missing.out.toStdString();

    const CliOutput help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: brackenhue-cli -o DIR")))
        << help.out.toStdString();
    for (const char* option : {"--output", "--bitrate", "--jobs", "--quiet", "same", "--keep-tree",
                               "--files-from", "--null", "--dry-run", "--json"})
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(option))) << option;
    EXPECT_EQ(help.err, QString());
}

// Every case is refused before any work: exit status 2, nothing on standard output, the given
// complaint on standard error, and an empty output folder.
TEST_F(CliTest, UsageErrorsAndAMissingOutputFolderConvertNothing)
{
    stereoMp3(QStringLiteral("in.mp3"));
    ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("sub")));
    const QString in = QStringLiteral("in.mp3");
    const QString o = QStringLiteral("-o");
    const QString out = QStringLiteral("out");
    // "output folder is a file" gives in.mp3 as both the output folder and the input; the
    // extension cases use the empty folder sub.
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
        {"-0 without a list", {o, out, QStringLiteral("-0"), in}, "--files-from"},
        {"list missing",
         {o, out, QStringLiteral("--files-from"), QStringLiteral("gone.txt")},
         "Cannot read the list \"gone.txt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliOutput result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, QString());
        EXPECT_TRUE(result.err.contains(QString::fromLatin1(c.complaint)))
            << result.err.toStdString();
        // The output folder stays empty after every case, including those whose refusal comes
        // after the output folder is checked.
        EXPECT_EQ(outputFolder(), QStringList());
    }
}

// One name is given relative and the other absolute; both results land in out under their own
// names with their channels exchanged.
TEST_F(CliTest, ConvertsEachFileWithItsChannelsExchanged)
{
    // A quote and a blank in a name must reach SoX intact.
    const QStringList names{QStringLiteral("it's a song.mp3"), QStringLiteral("second.mp3")};
    // Kept to show afterwards that the run did not touch the inputs.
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
    // Two conversion lines and the summary; the summary is taken off the end before sorting, since
    // the conversion lines can come in either order.
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    EXPECT_TRUE(lines.takeLast().startsWith(
        QStringLiteral("summary: 2 converted, 0 failed, 0 skipped; routes: re-encode 2; ")));
    lines.sort();
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(outputFolder(), names);
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names.at(i).toStdString());
        const QString output = path(QStringLiteral("out/") + names.at(i));
        // The results must be quiet on the left and loud on the right: below 0.1 and above 0.4.
        const ChannelLevels levels = DecodeLevels(output);
        EXPECT_EQ(levels.channels, 2);
        EXPECT_LT(levels.left, 0.1);
        EXPECT_GT(levels.right, 0.4);
        // -b 64 re-encodes at 64 kb/s, as FFmpeg's description of the result shows.
        EXPECT_TRUE(FfmpegDescription(output).contains(QStringLiteral("64 kb/s")));
        EXPECT_EQ(ReadAll(path(names.at(i))), originals.at(i));
    }
}

// With -b same the two inputs keep their own 96 and 160 kb/s, and their frames are exchanged
// without any decoding.
TEST_F(CliTest, SameBitrateKeepsEachInputsOwnRate)
{
    stereoMp3(QStringLiteral("low.mp3"), QStringLiteral("96"));
    stereoMp3(QStringLiteral("high.mp3"), QStringLiteral("160"));

    // The output folder is given as out/ with a trailing slash and is accepted.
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
    // Exact equality, not a tolerance, shows that nothing was decoded and encoded again.
    EXPECT_EQ(swapped.left, in.right);
    EXPECT_EQ(swapped.right, in.left);

    // --reencode takes SoX for every file, at the rate FFmpeg reports.
    const CliOutput forced =
        run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("-b"),
             QStringLiteral("same"), QStringLiteral("--reencode"), QStringLiteral("low.mp3")});
    EXPECT_EQ(forced.exitCode, 0) << forced.err.toStdString();
    // Forced through SoX, the route count changes to re-encode while the rate stays 96 kb/s.
    EXPECT_TRUE(forced.out.contains(QStringLiteral("routes: re-encode 1;")));
    EXPECT_TRUE(
        FfmpegDescription(path(QStringLiteral("out/low.mp3"))).contains(QStringLiteral("96 kb/s")));
}

// A folder is walked through its subfolders: a.MP3 matches the extension despite its case, while
// cover.jpg and the ~ lock file are left out without a line.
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
    QStringList lines = Lines(result.out);
    // Two conversions and the summary: no line is written for cover.jpg or ~a.mp3.
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    // Each file is told as it ends: the next one starts while the one before is still being
    // committed, so the second may end first.
    lines.removeLast();
    lines.sort();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("converted: %1 -> ").arg(first)))
        << result.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("converted: %1 -> ").arg(second)))
        << result.out.toStdString();
    // Without --keep-tree, the file from disc 2 lands at the top of out.
    EXPECT_EQ(outputFolder(), QStringList({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}));
}

// A text file named .mp3 and a missing file fail with reasons while good.mp3 is still converted,
// so the run exits 1.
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
        QStringLiteral("summary: 1 converted, 2 failed, 0 skipped; routes: re-encode 1; ")));
    // Files converted side by side end in any order: sorted, "converted" comes first.
    out.sort();
    EXPECT_TRUE(out.at(0).startsWith(QStringLiteral("converted: ")));
    const QString badLine = out.at(1);
    EXPECT_TRUE(badLine.startsWith(bad)) << out.join(u'\n').toStdString();
    // The bad line must carry text after the path prefix: its reason.
    EXPECT_GT(badLine.size(), bad.size()) << "no reason given";
    EXPECT_EQ(out.at(2), missing);
    // Standard error names every failure too, as command-line tools do, for scripts that keep
    // only it; never with the window's error report.
    const auto asError = [](const QString& line) {
        // Turns "failed: X" into "brackenhue-cli: X" plus a newline, the form the same failure
        // takes on standard error.
        return QStringLiteral("brackenhue-cli: ") + line.mid(QStringLiteral("failed: ").size()) +
               u'\n';
    };
    EXPECT_TRUE(result.err.contains(asError(badLine))) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(asError(missing)));
    EXPECT_FALSE(result.err.contains(QStringLiteral("good.mp3")));
    EXPECT_FALSE(result.err.contains(QStringLiteral("Please email")));
    EXPECT_EQ(outputFolder(), QStringList{QStringLiteral("good.mp3")});
    // The bad input is left as it was.
    EXPECT_EQ(ReadAll(path(QStringLiteral("bad.mp3"))), text);

    // Quiet: standard output stays empty, failures are still told.
    const CliOutput quiet = run(QStringList{QStringLiteral("-q")} + arguments);
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, QString());
    EXPECT_TRUE(quiet.err.contains(asError(badLine)));
    EXPECT_TRUE(quiet.err.contains(asError(missing)));
    EXPECT_FALSE(quiet.err.contains(QStringLiteral("good.mp3")));
}

// -q with no failures leaves both streams empty and still converts.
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

    // Without SoX the run stops with exit 2 before any file; the message appears once, not once
    // per file, and names libsox-fmt-mp3.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, QString());
    EXPECT_TRUE(result.err.contains(QStringLiteral("libsox-fmt-mp3"))) << result.err.toStdString();
    EXPECT_EQ(result.err.count(QStringLiteral("SoX was not found")), 1);
    EXPECT_EQ(outputFolder(), QStringList());
}

// Each of three signals stops a run with three files in flight: exit 130, a line saying
// interrupted, no output file, unchanged inputs and no SoX process left.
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

    // A closed terminal (SIGHUP) stops the run as SIGTERM does.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess process;
        process.setWorkingDirectory(root_);
        process.setProcessEnvironment(environment);
        process.start(kCliProgram, QStringList{QStringLiteral("-j"), QStringLiteral("3"),
                                               QStringLiteral("-o"), QStringLiteral("out")} +
                                       inputs);
        QFile::remove(pids);
        // Three process ids in the file mean all three conversions are running at once, which -j 3
        // allows.
        ASSERT_TRUE(WaitUntil([&] { return ReadAll(pids).count('\n') == 3; }));
        // While the tools hang, three files are already in out; the interruption must remove them.
        EXPECT_EQ(outputFolder().size(), 3);
        ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(20000));

        // NormalExit with status 130 means the program handled the signal and exited by itself
        // rather than being killed by it.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130);
        EXPECT_TRUE(QString::fromLocal8Bit(process.readAllStandardError())
                        .contains(QStringLiteral("interrupted")));
        EXPECT_EQ(outputFolder(), QStringList());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ReadAll(path(inputs.at(i))), originals.at(i));
        for (const QByteArray& pid : ReadAll(pids).split('\n')) {
            if (!pid.isEmpty()) {
                // kill with signal 0 sends nothing and only checks that the process exists; a
                // non-zero return means it is gone.
                EXPECT_NE(::kill(pid.toInt(), 0), 0) << "SoX " << pid.toStdString() << " runs on";
            }
        }
    }
}

TEST_F(CliTest, ParallelResultsAreByteForByteThoseOfOneAtATime)
{
    // Constant, joint-stereo and variable bit rates, and two inputs named alike whose results
    // would land on one name: the later one fails, whatever ends first, and the earlier one's
    // result is not replaced.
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
    // joint.mp3 is made by decoding cbr.mp3 to a WAV with SoX and encoding it with lame in
    // joint-stereo mode (-m j) at 160 kb/s.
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
    // Four results: both take.mp3 inputs map onto one name, so five inputs give four files.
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
    // The three option sets cover keeping frames, forcing SoX at the same rate, and re-encoding at
    // 96 kb/s.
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
            // Every run exits 1, from b/take.mp3's failure.
            EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
            EXPECT_TRUE(result.out.contains(
                QStringLiteral("summary: 4 converted, 1 failed, 0 skipped; routes: %1; ")
                    .arg(QLatin1String(r.routes))))
                << result.out.toStdString();
            // The failure is always b/take.mp3's, naming a/take.mp3 as the holder, with -j 4 as
            // with -j 1.
            EXPECT_TRUE(result.err.contains(
                QStringLiteral("brackenhue-cli: %1: Its output name \"%2\" is already taken in "
                               "this run by \"%3\". Give --keep-tree")
                    .arg(path(QStringLiteral("b/take.mp3")), path(QStringLiteral("out/take.mp3")),
                         path(QStringLiteral("a/take.mp3")))))
                << result.err.toStdString();
            ASSERT_EQ(outputFolder(), names);
            for (const QString& name : names) {
                const QByteArray bytes = ReadAll(path(QStringLiteral("out/") + name));
                // The -j 1 pass records each result's bytes, and the -j 4 pass must reproduce them
                // exactly.
                if (sequential.contains(name))
                    EXPECT_EQ(bytes, sequential.value(name)) << name.toStdString();
                else
                    sequential.insert(name, bytes);
            }
            const ChannelLevels take = DecodeLevels(path(QStringLiteral("out/take.mp3")));
            // The two take.mp3 inputs were made with their two levels in opposite order, so only
            // a/take.mp3's result has left below right.
            EXPECT_LT(take.left, take.right) << "a/take.mp3's result was replaced";
        }
    }
}

// Removes a file whose name is not UTF-8 when the test ends: the temporary folder's clean-up
// cannot name it.
class UnlinkAtEnd {
public:
    // Keeps the name as raw bytes and unlinks it with ::unlink when the object is destroyed,
    // including after an earlier failed ASSERT; copying is deleted so it is unlinked once.
    explicit UnlinkAtEnd(QByteArray name)
        : name_(std::move(name))
    {
    }
    ~UnlinkAtEnd() { ::unlink(name_.constData()); }
    UnlinkAtEnd(const UnlinkAtEnd&) = delete;
    UnlinkAtEnd& operator=(const UnlinkAtEnd&) = delete;

private:
    QByteArray name_;
};

// A file name given as bytes, which QFile cannot write when they are not UTF-8.
void WriteBytesAt(const QByteArray& name, const QByteArray& bytes)
{
    QFile file;
    // ::open takes the bytes unchanged; O_CLOEXEC keeps the descriptor out of programs the tests
    // start.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name.toStdString();
    // The QFile adopts the descriptor and, with AutoCloseHandle, closes it when it goes out of
    // scope. A failed ASSERT here returns only from this helper, so its caller goes on.
    ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST_F(CliTest, NamesThatAreNotUtf8AreRefusedNeverTakenForOtherNames)
{
    // Decoded and encoded again, these bytes would name "\uFFFD\uFFFD.mp3", which exists too.
    ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("D")));
    // odd is the absolute path of D/ as bytes, followed by bytes that are not UTF-8.
    const QByteArray odd = QFile::encodeName(path(QStringLiteral("D/"))) + "\xff\xfe.mp3";
    const QByteArray oddBytes = ReadAll(stereoMp3(QStringLiteral("D/odd.mp3")));
    WriteBytesAt(odd, oddBytes);
    const UnlinkAtEnd removeOdd(odd);
    const QString lookalike = path(QStringLiteral("D/\uFFFD\uFFFD.mp3"));
    // odd gets odd.mp3's bytes, then odd.mp3 is renamed to the lookalike name, so both files hold
    // the same bytes.
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("D/odd.mp3")), lookalike));
    const QString quoted =
        QStringLiteral("'%1'$'\\377\\376''.mp3'").arg(path(QStringLiteral("D/")));
    const QString reason = QStringLiteral("The name is not valid UTF-8");

    // Whether the name comes as an argument, through a NUL-separated list or with D itself as the
    // output folder, the file fails with exit 1 and its bash-quoted name, and nothing is
    // converted.
    const struct {
        const char* name;
        QList<QByteArray> arguments;
        QByteArray list;
    } cases[] = {
        {"argument", {"-o", "out", "-b", "same", odd}, {}},
        {"list", {"-o", "out", "-0", "--files-from", "list"}, odd + '\0'},
        {"output folder in place", {"-o", "D", "-b", "same", odd}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten each round; empty for the cases that read no list.
        WriteAll(path(QStringLiteral("list")), c.list);
        // runBytes passes the arguments as bytes, so the name reaches the program unchanged.
        const CliOutput result = runBytes(c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.out.contains(QStringLiteral("failed: %1: %2").arg(quoted, reason)))
            << result.out.toStdString();
        EXPECT_TRUE(
            result.err.contains(QStringLiteral("brackenhue-cli: %1: %2").arg(quoted, reason)))
            << result.err.toStdString();
        EXPECT_EQ(outputFolder(), QStringList());
        // The lookalike file still holds its original bytes, so it was not taken in place of odd.
        EXPECT_EQ(ReadAll(lookalike), oddBytes) << "another file was converted";
        EXPECT_EQ(ReadAll(QFile::decodeName(odd)), ReadAll(lookalike));
    }

    // JSON strings are Unicode: the name comes again as bash would write it.
    WriteAll(path(QStringLiteral("list")), odd + '\0');
    const CliOutput json = runBytes({"--json", "-o", "out", "-0", "--files-from", "list"});
    const QList<QByteArray> objects = json.out.toUtf8().split('\n');
    ASSERT_GE(objects.size(), 2) << json.out.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(objects.at(0)).object();
    EXPECT_EQ(object.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    // input_escaped holds the same bash-quoted form as the text lines.
    EXPECT_EQ(object.value(QStringLiteral("input_escaped")).toString(), quoted);

    // An output folder or a list whose name cannot be passed on is a usage error.
    for (const QList<QByteArray>& arguments :
         {QList<QByteArray>{"-o", odd, "in.mp3"},
          QList<QByteArray>{"-o", "out", "--files-from", odd}}) {
        const CliOutput result = runBytes(arguments);
        // Exit 2, a usage error, with the name quoted in the complaint.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(quoted)) << result.err.toStdString();
    }
}

// Every entry the walk cannot take is told as skipped, on standard output and on standard error,
// and the run exits 1 although nothing failed.
TEST_F(CliTest, AFolderRunTellsEveryFileAndFolderItLeavesOut)
{
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("tree/sub")));
    const QString good = stereoMp3(QStringLiteral("tree/sub/good.mp3"));
    const QByteArray tree = QFile::encodeName(path(QStringLiteral("tree")));
    WriteBytesAt(tree + "/\xff.mp3", ReadAll(good));
    const UnlinkAtEnd removeOdd(tree + "/\xff.mp3");
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("tree/line\nbreak")));
    stereoMp3(QStringLiteral("tree/line\nbreak/inside.mp3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("tree/pipe.mp3"))).constData(), 0644),
              0);
    // A link to a path that does not exist, so reading it fails.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("tree/gone.mp3"))));
    // The walk goes no deeper than a path of 260 characters.
    const QString deep = QStringLiteral("tree/") + QString(120, u'd') + u'/' + QString(140, u'e');
    ASSERT_TRUE(QDir(root_).mkpath(deep + QStringLiteral("/below")));
    // Left out by the walk's rules, not for want of a way to take them: not told.
    WriteAll(path(QStringLiteral("tree/~lock.mp3")), "lock");
    WriteAll(path(QStringLiteral("tree/notes.txt")), "notes");

    const CliOutput result =
        run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("tree")});

    // Skips alone make the exit status 1.
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    const QString top = path(QStringLiteral("tree/"));
    const QStringList expected{
        QStringLiteral("skipped: '%1line'$'\\n''break': The folder walk does not enter folders "
                       "whose name holds a control character.")
            .arg(top),
        QStringLiteral("skipped: '%1'$'\\377''.mp3': Its name is not valid UTF-8, so it cannot "
                       "be passed on unchanged.")
            .arg(top),
        QStringLiteral("skipped: %1gone.mp3: It cannot be read: No such file or directory.")
            .arg(top),
        QStringLiteral("skipped: %1pipe.mp3: It is not a regular file.").arg(top),
        QStringLiteral("skipped: %1/below: The folder walk goes no deeper than paths of 260 "
                       "characters.")
            .arg(path(deep)),
    };
    QStringList lines = Lines(result.out);
    // Five skips, one conversion and the summary; the conversion line comes after every skip.
    ASSERT_EQ(lines.size(), 7) << result.out.toStdString();
    EXPECT_TRUE(
        lines.takeLast().startsWith(QStringLiteral("summary: 1 converted, 0 failed, 5 skipped; ")));
    EXPECT_EQ(lines.takeLast(), QStringLiteral("converted: %1 -> %2 (re-encode)")
                                    .arg(good, path(QStringLiteral("out/good.mp3"))));
    lines.sort();
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(lines, sorted);
    for (const QString& line : expected)
        EXPECT_TRUE(result.err.contains(QStringLiteral("brackenhue-cli: ") +
                                        line.mid(QStringLiteral("skipped: ").size())))
            << line.toStdString();
    // Standard error also gives the number of skips.
    EXPECT_TRUE(result.err.contains(QStringLiteral("5 files or folders were skipped")));
    EXPECT_EQ(outputFolder(), QStringList{QStringLiteral("good.mp3")});
}

// The expected quoting comes from running ls -d --quoting-style=shell-escape on the same paths, so
// each name must print exactly as ls prints it.
TEST_F(CliTest, NamesWithControlCharactersAreQuotedAsLsQuotesThem)
{
    const QStringList names{QStringLiteral("a\nb.mp3"), QStringLiteral("e\x1b[31m.mp3"),
                            QStringLiteral("t\tx.mp3"), QStringLiteral("it's\n.mp3"),
                            QStringLiteral("c\u009b.mp3")};
    QStringList arguments{QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("-j"),
                          QStringLiteral("1")};
    for (const QString& name : names)
        arguments << stereoMp3(name);

    const CliOutput result = run(arguments);

    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    QStringList lines = Lines(result.out);
    // One line per name plus the summary shows that no raw newline in a name broke a line.
    ASSERT_EQ(lines.size(), names.size() + 1) << "a name split a line:\n"
                                              << result.out.toStdString();
    EXPECT_TRUE(lines.takeLast().startsWith(QStringLiteral("summary: ")));
    QStringList expected;
    for (const QString& name : names) {
        QStringList quoted;
        for (const QString& each : {path(name), path(QStringLiteral("out/") + name)})
            quoted << QString::fromUtf8(
                          RunProgram(Which(QStringLiteral("ls")),
                                     {QStringLiteral("-d"),
                                      QStringLiteral("--quoting-style=shell-escape"), each})
                              .standardOutput)
                          .trimmed();
        ASSERT_EQ(quoted.size(), 2);
        expected
            << QStringLiteral("converted: %1 -> %2 (re-encode)").arg(quoted.at(0), quoted.at(1));
    }
    // The next file starts while the one before is committed, so even with -j 1 they may end in
    // either order.
    lines.sort();
    expected.sort();
    EXPECT_EQ(lines, expected);
    // No line holds an ESC character, so a name cannot send escape sequences to a terminal.
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QChar(0x1b))) << line.toStdString();
}

// A second interruption must end the program at once, still with status 130, and with its own
// message.
TEST_F(CliTest, ASecondSignalEndsTheProgramAtOnce)
{
    stereoMp3(QStringLiteral("song.mp3"));
    const QString pids = path(QStringLiteral("pids"));
    const QString hanging = path(QStringLiteral("hanging-sox"));
    MakeHangingSox(hanging, pids);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRACKENHUE_SOX"), hanging);
    QProcess process;
    process.setWorkingDirectory(root_);
    process.setProcessEnvironment(environment);
    process.start(kCliProgram,
                  {QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("song.mp3")});
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(pids).count('\n') == 1; }));

    // Two different signals while it is stopped are both pending when it goes on, so the
    // second comes before the first could be dealt with.
    const pid_t pid = pid_t(process.processId());
    // SIGSTOP cannot be caught, so the process is stopped before the other two signals are sent.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(process.waitForFinished(20000));

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_TRUE(
        QString::fromUtf8(process.readAllStandardError())
            .contains(QStringLiteral("brackenhue-cli: interrupted again; stopped at once.")));
    // The hanging SoX processes are killed here, so none outlives the test.
    for (const QByteArray& each : ReadAll(pids).split('\n')) {
        if (!each.isEmpty())
            ::kill(each.toInt(), SIGKILL);
    }
}

TEST_F(CliTest, AReaderThatGoesAwayEndsTheRunCleanly)
{
    // As "brackenhue-cli ... | head -1" after head has gone: the first line cannot be written,
    // while two files are mid-conversion with a SoX that never ends.
    QStringList inputs;
    for (int i = 1; i <= 2; ++i) {
        inputs << QStringLiteral("song%1.mp3").arg(i);
        stereoMp3(inputs.last());
    }
    const QString pids = path(QStringLiteral("pids"));
    const QString stalled = path(QStringLiteral("stalled-sox"));
    // Calls whose first argument is --i or -h go to the real sox; any other call records its
    // process id and sleeps 60 seconds.
    WriteAll(stalled, "#!/bin/sh\ncase \"$1\" in --i|-h) exec '" +
                          Which(QStringLiteral("sox")).toUtf8() + "' \"$@\";; esac\necho $$ >> '" +
                          pids.toUtf8() + "'\nexec sleep 60\n");
    // The script must be executable for the program to start it.
    QFile::setPermissions(stalled, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRACKENHUE_SOX"), stalled);
    // The pipe's write end becomes the program's standard output through /dev/fd; O_CLOEXEC keeps
    // the read end out of the program, and once both ends are closed here no process holds the
    // read end.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    QProcess process;
    process.setWorkingDirectory(root_);
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QStringLiteral("/dev/fd/%1").arg(pipe[1]));
    // A missing file fails at once and gives the first line.
    process.start(kCliProgram, QStringList{QStringLiteral("-j"), QStringLiteral("3"),
                                           QStringLiteral("-o"), QStringLiteral("out")} +
                                   inputs + QStringList{QStringLiteral("missing.mp3")});
    ::close(pipe[0]);
    ::close(pipe[1]);
    ASSERT_TRUE(process.waitForFinished(20000));

    // NormalExit shows the program did not die from SIGPIPE but reported the broken pipe itself
    // and exited 1.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "killed by SIGPIPE";
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError())
                    .contains(QStringLiteral("The results could not be written out: Broken pipe")));
    // No output file is left and the stalled SoX processes are gone.
    EXPECT_EQ(outputFolder(), QStringList());
    for (const QByteArray& each : ReadAll(pids).split('\n')) {
        if (!each.isEmpty()) {
            EXPECT_NE(::kill(each.toInt(), 0), 0) << "SoX " << each.toStdString() << " runs on";
        }
    }
}

// A tool that exists but cannot be executed fails its file with a command-line message, not with
// the window's error report.
TEST_F(CliTest, AToolThatCannotStartIsToldAsTheCommandLineTellsFailures)
{
    stereoMp3(QStringLiteral("song.mp3"));
    // Found and executable, but its interpreter is not there, so it cannot be started.
    const QString broken = path(QStringLiteral("broken-ffmpeg"));
    // A script whose interpreter is missing cannot be executed, so starting it fails although the
    // file is there.
    WriteAll(broken, "#!/nonexistent/interpreter\n");
    QFile::setPermissions(broken, QFile::ReadOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRACKENHUE_FFMPEG"), broken);

    const CliOutput result =
        run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("-b"),
             QStringLiteral("same"), QStringLiteral("--reencode"), QStringLiteral("song.mp3")},
            environment);

    // With -b same and --reencode this run starts FFmpeg, and its failure is the first thing on
    // standard error.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(
        result.err.startsWith(QStringLiteral("brackenhue-cli: %1: FFmpeg could not be started")
                                  .arg(path(QStringLiteral("song.mp3")))))
        << result.err.toStdString();
    // None of these four texts may appear on standard error.
    for (const char* report : {"Please email", "Hollin", "at line", "Application Error"})
        EXPECT_FALSE(result.err.contains(QLatin1String(report))) << report;
}

// On a terminal the program draws a progress line unless TERM is dumb, and never prints colour
// codes, with NO_COLOR set or not.
TEST_F(CliTest, OnATerminalAProgressLineAndNeverAColour)
{
    // script(1) gives the program a terminal to write to.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        GTEST_SKIP() << "script (util-linux) is not installed";
    stereoMp3(QStringLiteral("song.mp3"));
    const struct {
        const char* term;
        bool noColor;
        bool progress;
    } cases[] = {
        {"xterm", false, true},
        {"xterm", true, true},
        {"dumb", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        SCOPED_TRACE(c.noColor);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TERM"), QString::fromLatin1(c.term));
        // NO_COLOR is removed first, so the caller's environment cannot decide the case.
        environment.remove(QStringLiteral("NO_COLOR"));
        if (c.noColor)
            environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
        // script's -q drops its own messages, -e returns the command's exit status, -c runs the
        // command, and /dev/null receives the typescript; what the program wrote to the terminal
        // comes out on script's standard output.
        const ProcessOutput result = RunProgram(
            script,
            {QStringLiteral("-qec"),
             QStringLiteral("%1 -o '%2' '%3'")
                 .arg(kCliProgram, path(QStringLiteral("out")), path(QStringLiteral("song.mp3"))),
             QStringLiteral("/dev/null")},
            environment);
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput.toStdString();
        const QString screen = QString::fromUtf8(result.standardOutput);
        EXPECT_TRUE(screen.contains(QStringLiteral("converted: ")));
        // ESC [K clears to the end of the line in front of each progress update such as "[1/1]
        // song.mp3  00:0".
        EXPECT_EQ(screen.contains(QStringLiteral("\x1b[K[1/1] song.mp3  00:0")), c.progress)
            << screen.toStdString();
        // Any SGR sequence, ESC [ with digits and semicolons then m, would set a colour or style.
        EXPECT_FALSE(screen.contains(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*m"))));
        // With TERM dumb not even the line-clearing escape is written.
        if (!c.progress) {
            EXPECT_FALSE(screen.contains(QChar(0x1b)));
        }
    }
}

// Run in place with -o ., the two names that differ only in the extension's case both map onto
// Track.mp3's path, as the expected reasons show.
TEST_F(CliTest, AnOutputNameTakenInTheRunFailsAndNamesTheOtherFile)
{
    // In place, one input's result would replace another input; given twice, a file would be
    // converted twice and, in place, swapped back.
    const QString upper = QStringLiteral("Track.MP3");
    const QString lower = QStringLiteral("Track.mp3");
    const QStringList place{QStringLiteral("-o"), QStringLiteral("."), QStringLiteral("-b"),
                            QStringLiteral("same")};
    const struct {
        const char* name;
        QStringList inputs;
        QString failed;    // the input that fails, if any
        QString reason;    // part of its reason
        QString skipped;   // the input told as skipped, if any
        QString converted; // in place
    } cases[] = {
        {"result onto a later input",
         {upper, lower},
         upper,
         QStringLiteral("would replace"),
         {},
         lower},
        {"result onto an earlier result",
         {lower, upper},
         upper,
         QStringLiteral("is already taken in this run by"),
         {},
         lower},
        {"the same file twice", {lower, path(lower)}, {}, {}, path(lower), lower},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are made anew each case, so one case's conversion does not carry into the
        // next.
        for (const QString& name : {upper, lower})
            MakeStereoMp3(path(name), 0.5, 0.8, 0.05);
        const QByteArray upperBytes = ReadAll(path(upper));

        const CliOutput result = run(place + c.inputs);

        EXPECT_EQ(result.exitCode, 1);
        if (!c.failed.isEmpty()) {
            EXPECT_TRUE(
                result.err.contains(QStringLiteral("brackenhue-cli: %1: ").arg(path(c.failed))))
                << result.err.toStdString();
            EXPECT_TRUE(result.err.contains(c.reason)) << result.err.toStdString();
            // Every failure names Track.mp3's path as the other file, and Track.MP3 is left
            // unchanged.
            EXPECT_TRUE(result.err.contains(QStringLiteral("\"%1\"").arg(path(lower))));
            EXPECT_EQ(ReadAll(path(upper)), upperBytes);
        }
        if (!c.skipped.isEmpty()) {
            EXPECT_TRUE(result.out.contains(
                QStringLiteral("skipped: %1: It is already in this run").arg(c.skipped)))
                << result.out.toStdString();
        }
        // Exactly one file is converted in every case.
        EXPECT_TRUE(result.out.contains(QStringLiteral("summary: 1 converted, ")));
        // Converted once: its channels are exchanged, not exchanged back.
        const ChannelLevels levels = DecodeLevels(path(c.converted));
        EXPECT_LT(levels.left, levels.right);
    }
}

} // namespace
