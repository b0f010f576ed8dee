// Faults a file can meet on its way to its final name: a disk that fills while the result is
// written or silently keeps less of it, a stop during the last step, another owner or a setuid
// mode on the input, inputs that block when read, a program killed midway, and the reasons each
// of them gives.

#include "engine/Conversion.h"
#include "engine/LosslessRoute.h"
#include "engine/SafeReplace.h"
#include "engine/StopFlag.h"
#include "engine/Tags.h"
#include "engine/lossless/LosslessSwap.h"
#include "engine/lossless/MpegFrames.h"
#include "support/LosslessFixtures.h"
#include "support/Mp3Fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brackenhue;
using namespace testing_support;

namespace {
// A disk that fails to keep what was written cannot be made on demand: while this is set,
// fsync() fails as a failing disk makes it fail.
std::atomic_bool failingDisk{false};
} // namespace

// A file that is still being read when the run is stopped (a slow network file) cannot be
// timed for real either: while this names a file, reading its `stopAt`-th piece sets the flag.
struct StopWhileReading {
    std::atomic<StopFlag*> flag{nullptr};
    dev_t device = 0;
    ino_t inode = 0;
    std::atomic_int pieces{0};
    int stopAt = 1;
} stopWhileReading;

namespace {
void CountPiece(int fd)
{
    if (StopFlag* flag = stopWhileReading.flag.load()) {
        struct stat info { };
        if (::fstat(fd, &info) == 0 && info.st_dev == stopWhileReading.device &&
            info.st_ino == stopWhileReading.inode) {
            if (++stopWhileReading.pieces >= stopWhileReading.stopAt)
                flag->set();
        }
    }
}
} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    static const auto real =
        reinterpret_cast<ssize_t (*)(int, void*, size_t)>(::dlsym(RTLD_NEXT, "read"));
    const ssize_t got = real(fd, buffer, size);
    CountPiece(fd);
    return got;
}

// The file helper reads at offsets.
extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t at)
{
    static const auto real =
        reinterpret_cast<ssize_t (*)(int, void*, size_t, off_t)>(::dlsym(RTLD_NEXT, "pread"));
    const ssize_t got = real(fd, buffer, size, at);
    CountPiece(fd);
    return got;
}

// Nor can a disk that keeps less than it was given and says it kept all: while this is above
// zero, the next write of more bytes to a regular file loses that many of them.
std::atomic_long lyingDisk{0};

extern "C" ssize_t write(int fd, const void* buffer, size_t size)
{
    static const auto real =
        reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(::dlsym(RTLD_NEXT, "write"));
    const long lost = lyingDisk.load();
    struct stat info { };
    if (lost > 0 && size > size_t(lost) && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        lyingDisk.exchange(0) == lost) {
        const ssize_t wrote = real(fd, buffer, size - size_t(lost));
        return wrote < 0 ? wrote : ssize_t(size);
    }
    return real(fd, buffer, size);
}

extern "C" int fsync(int fd)
{
    if (failingDisk) {
        errno = EIO;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

constexpr uid_t kNobody = 65534;
const QString kCli = QStringLiteral(BRACKENHUE_BIN_DIR "/brackenhue-cli");

struct CliOutput {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// Runs a command to its end and gathers what it said.
CliOutput
RunCommand(const QStringList& command,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(command.first(), command.mid(1));
    CliOutput output;
    EXPECT_TRUE(process.waitForFinished(120000)) << process.errorString().toStdString();
    output.crashed = process.exitStatus() != QProcess::NormalExit;
    output.exitCode = process.exitCode();
    output.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    output.err = QString::fromLocal8Bit(process.readAllStandardError());
    return output;
}

// The command that runs the rest as the user "nobody" when the tests run as root.
QStringList AsNobody()
{
    if (::geteuid() != 0)
        return {};
    return {Which(QStringLiteral("setpriv")), QStringLiteral("--reuid=65534"),
            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QStringLiteral("--")};
}

struct stat StatOf(const QString& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// Every name in a folder, hidden ones included: a scratch file left behind shows here.
QStringList Names(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// An ID3v2.3 tag of about the given size: one comment frame of plain text.
QByteArray Id3v2Tag(int textBytes)
{
    QByteArray body("\0eng\0", 5);
    body += QByteArray(textBytes, 'x');
    QByteArray frame("COMM");
    const auto size = quint32(body.size());
    frame += char(size >> 24);
    frame += char(size >> 16);
    frame += char(size >> 8);
    frame += char(size);
    frame += QByteArray(2, '\0');
    frame += body;
    QByteArray tag("ID3\x03\x00\x00", 6);
    const auto tagSize = quint32(frame.size());
    for (int shift : {21, 14, 7, 0})
        tag += char((tagSize >> shift) & 0x7F);
    return tag + frame;
}

enum class Way { Reencode, Lossless };

const char* Name(Way way)
{
    return way == Way::Lossless ? "lossless" : "re-encode";
}

class Safety : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = QDir(dir_.path()).canonicalPath();
        QDir(root_).mkpath(QStringLiteral("in"));
        QDir(root_).mkpath(QStringLiteral("out"));
    }

    QString path(const QString& name) const { return root_ + u'/' + name; }

    // Loud on the left, quiet on the right, so an exchange shows after decoding.
    QString stereo(const QString& name, double seconds = 1.0)
    {
        return MakeStereoMp3(path(name), seconds, 0.8, 0.05);
    }

    // A three-second input behind a 120 kB ID3v2 tag: TagLib has much to write after SoX.
    QString bigTagged(const QString& name)
    {
        const QString file = stereo(name, 3.0);
        const QByteArray audio = ReadAll(file).mid(FindTags(file).leading);
        WriteAll(file, Id3v2Tag(120000) + audio);
        return file;
    }

    // After a failure: the input and what stood under the output's name are as they were, and
    // each of their folders holds "song.mp3" alone (no scratch file is left).
    void expectLeftAsItWas(const QString& input, const QByteArray& original, const QString& output,
                           const QByteArray& before) const
    {
        EXPECT_EQ(ReadAll(input), original);
        EXPECT_EQ(ReadAll(output), before);
        for (const char* folder : {"in", "out"})
            EXPECT_EQ(Names(path(QString::fromLatin1(folder))),
                      QStringList{QStringLiteral("song.mp3")});
    }

    // Converts one file on either route, here and to its end.
    FileOutcome convert(Way way, const QString& input, const QString& output,
                        const SharedStopFlag& stop = {}, bool stopOnceEncoded = false)
    {
        if (way == Way::Lossless) {
            const LosslessAttempt attempt = SwapFileNow(input, output, stop);
            EXPECT_TRUE(attempt.outcome) << attempt.whyNot.toStdString();
            return attempt.outcome.value_or(FileOutcome{});
        }
        ConversionRequest request;
        request.sox = Which(QStringLiteral("sox"));
        request.input = input;
        request.output = output;
        request.bitrate = QStringLiteral("64");
        request.stop = stop;
        if (stopOnceEncoded)
            request.encoded = [stop] { stop->set(); };
        std::optional<FileOutcome> outcome;
        QObject context;
        ConvertFile(request, &context, [&](const FileOutcome& o) { outcome = o; });
        EXPECT_TRUE(WaitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(FileOutcome{});
    }

    QTemporaryDir dir_;
    QString root_;
};

// A disk that fills while the result is written, made with the file size limit of the program
// (and so of SoX, which inherits it): the write that crosses it fails as on a full disk. At
// each size, on each route, to another folder over an earlier output and in place, the input
// and the earlier output stay as they were, nothing is left behind, and the reason is the
// system's. Without the limit in the way the same file converts whole, tags and all.
TEST_F(Safety, AFullDiskWhileTheResultIsWrittenLeavesEverythingAsItWas)
{
    const QString input = bigTagged(QStringLiteral("in/song.mp3"));
    const QByteArray original = ReadAll(input);
    const QString output = path(QStringLiteral("out/song.mp3"));
    const QByteArray earlier("an earlier result");
    const QString prlimit = Which(QStringLiteral("prlimit"));

    for (const Way way : {Way::Reencode, Way::Lossless}) {
        const QString rate = way == Way::Lossless ? QStringLiteral("same") : QStringLiteral("64");
        // Within SoX's own output (about 24 kB) and within the tags TagLib writes after it; the
        // lossless result is as large as the input (about 170 kB).
        for (const qint64 limit : {8000, 60000, 130000}) {
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE(std::string(Name(way)) + " limit " + std::to_string(limit) +
                             (inPlace ? " in place" : ""));
                WriteAll(output, earlier);
                const CliOutput run = RunCommand(
                    {prlimit, QStringLiteral("--fsize=%1").arg(limit), QStringLiteral("--"), kCli,
                     QStringLiteral("-j1"), QStringLiteral("-b"), rate, QStringLiteral("-o"),
                     path(inPlace ? QStringLiteral("in") : QStringLiteral("out")), input});
                EXPECT_FALSE(run.crashed);
                EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
                EXPECT_TRUE(run.err.contains(QStringLiteral("File too large")))
                    << run.err.toStdString();
                expectLeftAsItWas(input, original, output, earlier);
            }
        }
        SCOPED_TRACE(Name(way));
        const CliOutput run = RunCommand(
            {prlimit, QStringLiteral("--fsize=4000000"), QStringLiteral("--"), kCli,
             QStringLiteral("-b"), rate, QStringLiteral("-o"), path(QStringLiteral("out")), input});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QString::fromLatin1(Name(way)))) << run.out.toStdString();
        EXPECT_GT(FindTags(output).leading, 120000);
        const ChannelLevels levels = DecodeLevels(output);
        EXPECT_GT(levels.right, 0.4);
        EXPECT_NEAR(double(levels.frames) / 44100.0, 3.0, 0.1);
    }
}

// The same when the disk fills just as the re-encoded result gets the frame that makes it play
// gapless: SoX's output fits, the frame put in front of its audio does not.
TEST_F(Safety, AFullDiskWhileTheGaplessFrameGoesInLeavesEverythingAsItWas)
{
    // LAME's output, whose delay is known: only such an input's result is marked.
    const QString wav = MakeTestWav(path(QStringLiteral("song.wav")), 2.0);
    const QString input = EncodeWithLame(wav, path(QStringLiteral("in/song.mp3")),
                                         {QStringLiteral("-b"), QStringLiteral("128")});
    QFile::remove(wav);
    const QByteArray original = ReadAll(input);
    const QString output = path(QStringLiteral("out/song.mp3"));
    // At a rate that keeps the sample rate: the result is marked only then.
    const QStringList convert = {kCli,
                                 QStringLiteral("-j1"),
                                 QStringLiteral("-b"),
                                 QStringLiteral("128"),
                                 QStringLiteral("-o"),
                                 path(QStringLiteral("out")),
                                 input};
    const CliOutput whole = RunCommand(convert);
    ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    const QByteArray result = ReadAll(output);
    // No tags: the result is the frame and SoX's output.
    ASSERT_EQ(FindTags(output).leading, 0);
    ASSERT_EQ(FindTags(output).trailing, 0);
    const auto frame = lossless::ParseFrameHeader(reinterpret_cast<const uchar*>(result.data()));
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(result.mid(frame->sideInfoOffset() + frame->sideInfoSize(), 4), "Info");
    const qint64 limit = result.size() - frame->length() / 2;

    const QByteArray earlier("an earlier result");
    WriteAll(output, earlier);
    const CliOutput run =
        RunCommand(QStringList{Which(QStringLiteral("prlimit")),
                               QStringLiteral("--fsize=%1").arg(limit), QStringLiteral("--")} +
                   convert);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("could not be written whole: File too large")))
        << run.err.toStdString();
    expectLeftAsItWas(input, original, output, earlier);
}

// A stop that comes while the last step runs: nothing is committed after it, on either route,
// and the file says why.
TEST_F(Safety, NothingIsCommittedOnceTheRunIsStopped)
{
    for (const Way way : {Way::Reencode, Way::Lossless}) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(Name(way)) + (inPlace ? " in place" : ""));
            const QString input = stereo(QStringLiteral("in/song.mp3"));
            const QByteArray original = ReadAll(input);
            const QString output = inPlace ? input : path(QStringLiteral("out/song.mp3"));
            if (!inPlace)
                WriteAll(output, "an earlier result");
            const QByteArray before = ReadAll(output);
            const SharedStopFlag stop = MakeStopFlag();
            // The re-encode route is stopped once SoX has ended; the lossless route has only
            // its last step left once it has begun.
            if (way == Way::Lossless)
                stop->set();
            const FileOutcome outcome = convert(way, input, output, stop, way == Way::Reencode);
            EXPECT_FALSE(outcome.converted);
            EXPECT_EQ(outcome.reason, StoppedReason());
            expectLeftAsItWas(input, original, output, before);
        }
    }

    // The commit itself, with the flag set just before it: the scratch file goes.
    const Scratch scratch = CreateScratchBeside(path(QStringLiteral("out/new.mp3")));
    ASSERT_FALSE(scratch.path.isEmpty()) << scratch.error.toStdString();
    const SharedStopFlag stop = MakeStopFlag();
    stop->set();
    EXPECT_EQ(
        CommitScratch(scratch.path, path(QStringLiteral("out/new.mp3")), {QString(), false, stop}),
        StoppedReason());
    EXPECT_FALSE(QFile::exists(scratch.path));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out/new.mp3"))));
}

// A disk that cannot keep the result: it never takes the final name, and the reason is the
// system's.
TEST_F(Safety, AResultTheDiskCannotKeepIsNeverCommitted)
{
    for (const Way way : {Way::Reencode, Way::Lossless}) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(Name(way)) + (inPlace ? " in place" : ""));
            const QString input = stereo(QStringLiteral("in/song.mp3"));
            const QByteArray original = ReadAll(input);
            const QString output = inPlace ? input : path(QStringLiteral("out/song.mp3"));
            if (!inPlace)
                WriteAll(output, "an earlier result");
            const QByteArray before = ReadAll(output);
            failingDisk = true;
            const FileOutcome outcome = convert(way, input, output);
            failingDisk = false;
            EXPECT_FALSE(outcome.converted);
            EXPECT_TRUE(outcome.reason.contains(QStringLiteral("Input/output error")))
                << outcome.reason.toStdString();
            expectLeftAsItWas(input, original, output, before);
        }
    }
}

// A disk that silently keeps less than the lossless route wrote: the result is measured against
// the input before it is committed, so a short one never takes the final name.
TEST_F(Safety, AResultCutShortWithoutAWordIsNeverCommitted)
{
    const QString input = stereo(QStringLiteral("in/song.mp3"));
    const QByteArray original = ReadAll(input);
    const QString output = path(QStringLiteral("out/song.mp3"));
    WriteAll(output, "an earlier result");
    lyingDisk = 100;
    const FileOutcome outcome = convert(Way::Lossless, input, output);
    const long unused = lyingDisk.exchange(0);
    EXPECT_EQ(unused, 0) << "the result was never written";
    EXPECT_FALSE(outcome.converted);
    EXPECT_TRUE(outcome.reason.contains(QStringLiteral("incomplete")))
        << outcome.reason.toStdString();
    expectLeftAsItWas(input, original, output, "an earlier result");
}

// A result never gets more permission than its input had: in place it keeps the input's owner,
// group and mode; a new file has at most the input's permission bits, never setuid, setgid or
// sticky.
TEST_F(Safety, AResultNeverGetsMorePermissionOrAnotherOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the input another owner";
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const struct {
        mode_t mode;
        bool inPlace;
        mode_t expected;
    } cases[] = {
        {04755, true, 04755}, {02750, true, 02750},
        {0640, true, 0640},   {04750, false, 0666 & ~mask & 0750},
        {0600, false, 0600},  {0444, false, 0444},
    };
    for (const Way way : {Way::Reencode, Way::Lossless}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(Name(way)) + " mode " + std::to_string(c.mode) +
                         (c.inPlace ? " in place" : ""));
            const QString input = stereo(QStringLiteral("in/song.mp3"));
            const QString output = c.inPlace ? input : path(QStringLiteral("out/song.mp3"));
            QFile::remove(path(QStringLiteral("out/song.mp3")));
            ASSERT_EQ(::chown(QFile::encodeName(input).constData(), kNobody, kNobody), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(input).constData(), c.mode), 0);
            const FileOutcome outcome = convert(way, input, output);
            ASSERT_TRUE(outcome.converted) << outcome.reason.toStdString();
            const struct stat result = StatOf(output);
            EXPECT_EQ(result.st_mode & 07777, c.expected);
            if (c.inPlace) {
                EXPECT_EQ(result.st_uid, kNobody);
                EXPECT_EQ(result.st_gid, kNobody);
            }
        }
    }
}

// Where the owner cannot be kept (an ordinary user converts, in place, root's setuid file in a
// folder anyone may write to), the setuid, setgid and sticky bits go.
TEST_F(Safety, AnInputWhoseOwnerCannotBeKeptLosesItsSpecialBits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own a file that another user converts";
    ASSERT_EQ(::chmod(QFile::encodeName(root_).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("in"))).constData(), 0777), 0);
    for (const char* rate : {"same", "64"}) {
        SCOPED_TRACE(rate);
        const QString input = stereo(QStringLiteral("in/song.mp3"));
        ASSERT_EQ(::chown(QFile::encodeName(input).constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(input).constData(), 06755), 0);
        const CliOutput run = RunCommand(
            AsNobody() + QStringList{kCli, QStringLiteral("-b"), QString::fromLatin1(rate),
                                     QStringLiteral("-o"), path(QStringLiteral("in")), input});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const struct stat result = StatOf(input);
        EXPECT_EQ(result.st_uid, kNobody);
        EXPECT_EQ(result.st_mode & 07777, mode_t(0755));
    }
}

// Inputs that would block or never end when read: the lossless file helper judges what it has
// opened, without waiting for a writer or reading without end, and reads in pieces that a stop
// can come between.
TEST_F(Safety, TheLosslessRouteReadsOnlyRegularFilesAndAtMostTheirSize)
{
    const QString fifo = path(QStringLiteral("in/pipe.mp3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& input : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(input.toStdString());
        const LosslessSwapResult result =
            SwapFileLosslessly(input, path(QStringLiteral("out/x.mp3")));
        EXPECT_EQ(result.outcome, LosslessOutcome::Failed);
        EXPECT_TRUE(result.reason.contains(QStringLiteral("not a regular file")))
            << result.reason.toStdString();
    }
    // A run stopped while a large file is read reads no further than the piece under way.
    const QString input = path(QStringLiteral("in/large.mp3"));
    WriteAll(input, QByteArray(8 << 20, '\0'));
    const struct stat info = StatOf(input);
    StopFlag stop;
    stopWhileReading.device = info.st_dev;
    stopWhileReading.inode = info.st_ino;
    stopWhileReading.flag = &stop;
    const LosslessSwapResult stopped =
        SwapFileLosslessly(input, path(QStringLiteral("out/x.mp3")), &stop);
    stopWhileReading.flag = nullptr;
    EXPECT_EQ(stopped.outcome, LosslessOutcome::Failed);
    EXPECT_EQ(stopped.reason, StoppedReason());
    EXPECT_EQ(stopWhileReading.pieces, 1);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out/x.mp3"))));

    // Nor does one stopped in the middle of an exchange that is being written (at its last read
    // but one: the first pieces are written by then), and nothing of its result stays.
    const QByteArray song = ReadAll(stereo(QStringLiteral("in/song.mp3")));
    QByteArray joined;
    while (joined.size() < (4 << 20))
        joined += song;
    WriteAll(input, joined);
    StopFlag never;
    stopWhileReading.pieces = 0;
    stopWhileReading.stopAt = std::numeric_limits<int>::max();
    stopWhileReading.flag = &never;
    ASSERT_EQ(SwapFileLosslessly(input, path(QStringLiteral("out/whole.mp3")), &never).outcome,
              LosslessOutcome::Swapped);
    const int reads = stopWhileReading.pieces;
    ASSERT_GE(reads, 4);
    StopFlag middle;
    stopWhileReading.pieces = 0;
    stopWhileReading.stopAt = reads - 1;
    stopWhileReading.flag = &middle;
    const LosslessSwapResult stoppedInside =
        SwapFileLosslessly(input, path(QStringLiteral("out/x.mp3")), &middle);
    stopWhileReading.flag = nullptr;
    stopWhileReading.stopAt = 1;
    EXPECT_EQ(stoppedInside.outcome, LosslessOutcome::Failed);
    EXPECT_EQ(stoppedInside.reason, StoppedReason());
    EXPECT_EQ(stopWhileReading.pieces, reads - 1);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out/x.mp3"))));
}

// A link put under the name a result is written to (by whoever may write in the folder) is
// never written through: neither by the lossless route nor by the copying of tags.
TEST_F(Safety, AResultIsNeverWrittenThroughALink)
{
    const QString input = stereo(QStringLiteral("in/song.mp3"));
    const QString victim = path(QStringLiteral("victim"));
    WriteAll(victim, "someone else's file");
    const QString link = path(QStringLiteral("out/.song.brackenhue-ABCDEFabcdef.mp3"));
    ASSERT_TRUE(QFile::link(victim, link));
    EXPECT_EQ(SwapFileLosslessly(input, link).outcome, LosslessOutcome::Failed);
    EXPECT_TRUE(CopyTags(input, link).has_value());
    EXPECT_EQ(ReadAll(victim), QByteArray("someone else's file"));
}

// Scratch files a program leaves when it must end at once: it removes every live one, and none
// of them can take its final name afterwards.
TEST_F(Safety, LiveScratchFilesCanAllBeRemovedAtOnce)
{
    const Scratch first = CreateScratchBeside(path(QStringLiteral("in/a.mp3")));
    const Scratch second = CreateScratchBeside(path(QStringLiteral("out/b.mp3")));
    ASSERT_FALSE(first.path.isEmpty() || second.path.isEmpty());
    RemoveLiveScratchFiles();
    EXPECT_EQ(Names(path(QStringLiteral("in"))), QStringList{});
    EXPECT_EQ(Names(path(QStringLiteral("out"))), QStringList{});
    EXPECT_TRUE(CommitScratch(second.path, path(QStringLiteral("out/b.mp3")), {}).has_value());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out/b.mp3"))));
}

bool Alive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// A program killed mid-run: its tool dies with it, and its scratch file, whose lock went with
// it, is removed by the next run that writes into the folder. Scratch files of a live run,
// files of older scratch names and the user's files stay.
TEST_F(Safety, AKilledRunTakesItsToolAlongAndTheNextRunRemovesItsScratchFile)
{
    const QString input = stereo(QStringLiteral("in/song.mp3"), 0.5);
    const QString pids = path(QStringLiteral("pids"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRACKENHUE_SOX"),
                       MakeHangingSox(path(QStringLiteral("hanging-sox")), pids));
    QProcess killed;
    killed.setProcessEnvironment(environment);
    killed.start(kCli, {QStringLiteral("-b"), QStringLiteral("64"), QStringLiteral("-o"),
                        path(QStringLiteral("out")), input});
    ASSERT_TRUE(WaitUntil([&] { return !ReadAll(pids).trimmed().isEmpty(); }));
    const pid_t tool = pid_t(ReadAll(pids).trimmed().toInt());
    ASSERT_TRUE(Alive(tool));
    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(10000));
    // The stand-in hangs for a minute unless it dies with the program.
    EXPECT_TRUE(WaitUntil([&] { return !Alive(tool); }, 20000));
    const QStringList left = Names(path(QStringLiteral("out")));
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().contains(QStringLiteral(".brackenhue-")))
        << left.first().toStdString();

    const QStringList others{QStringLiteral(".live.brackenhue-ABCDEFabcdef.mp3"),
                             QStringLiteral(".old.brackenhue-Ab12Cd.mp3"),
                             QStringLiteral(".notes.brackenhue-ABCDEFabcdef.txt"),
                             QStringLiteral("mine.brackenhue-ABCDEFabcdef.mp3")};
    for (const QString& name : others)
        WriteAll(path(QStringLiteral("out/") + name), "not a scratch file of a dead run");
    // A run still working holds its scratch file's lock.
    const int held =
        ::open(QFile::encodeName(path(QStringLiteral("out/") + others.first())).constData(),
               O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const CliOutput next = RunCommand({kCli, QStringLiteral("-b"), QStringLiteral("64"),
                                       QStringLiteral("-o"), path(QStringLiteral("out")), input});
    ::close(held);
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    QStringList expected = others;
    expected << QStringLiteral("song.mp3");
    expected.sort();
    QStringList names = Names(path(QStringLiteral("out")));
    names.sort();
    EXPECT_EQ(names, expected);
}

// Every failure names its cause in the system's words and the path it concerns.
TEST_F(Safety, FailuresGiveTheSystemsReasonAndNameTheFile)
{
    // A final name that fits the system's limit where its scratch name does not.
    QString deep = path(QStringLiteral("deep"));
    while (deep.size() < 4070)
        deep += u'/' + QString(std::min<qsizetype>(200, 4070 - deep.size() - 1), u'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString input = stereo(QStringLiteral("in/song.mp3"));
    for (const Way way : {Way::Reencode, Way::Lossless}) {
        SCOPED_TRACE(Name(way));
        const FileOutcome outcome = convert(way, input, deep + QStringLiteral("/song.mp3"));
        EXPECT_FALSE(outcome.converted);
        EXPECT_TRUE(outcome.reason.contains(QStringLiteral("File name too long")))
            << outcome.reason.toStdString();
    }
    EXPECT_EQ(Names(deep), QStringList{});
}

// The input's folder made read-only while a run converts in place: the result cannot take the
// input's name, nor can its scratch file be removed, and the reason names that file.
TEST_F(Safety, AScratchFileThatCannotBeRemovedIsNamed)
{
    ASSERT_EQ(::chmod(QFile::encodeName(root_).constData(), 0755), 0);
    const QString folder = path(QStringLiteral("in"));
    const QString input = stereo(QStringLiteral("in/song.mp3"));
    const QByteArray original = ReadAll(input);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(QFile::encodeName(input).constData(), kNobody, kNobody), 0);
    }
    // SoX converts, then the folder becomes read-only; the seventh argument is the output.
    const QString sox = path(QStringLiteral("sox-then-read-only"));
    WriteAll(sox, "#!/bin/sh\nreal='" + Which(QStringLiteral("sox")).toUtf8() +
                      "'\ncase \"$1\" in --i|-h) exec \"$real\" \"$@\";; esac\n"
                      "\"$real\" \"$@\" || exit $?\nchmod a-w \"$(dirname \"$7\")\"\n");
    ASSERT_EQ(::chmod(QFile::encodeName(sox).constData(), 0755), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRACKENHUE_SOX"), sox);

    const CliOutput run =
        RunCommand(AsNobody() + QStringList{kCli, QStringLiteral("-b"), QStringLiteral("64"),
                                            QStringLiteral("-o"), folder, input},
                   environment);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    const QStringList left = Names(folder).filter(QStringLiteral(".brackenhue-"));
    ASSERT_EQ(left.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(left.first())) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("could not be removed: Permission denied")))
        << run.err.toStdString();
    EXPECT_EQ(ReadAll(input), original);
}

} // namespace
