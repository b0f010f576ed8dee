// brackenhue-cli on archives: mirrored trees, lists from find, dry runs, JSON for scripts, many
// machines with GNU parallel, and the conventions around it (manual pages, completion).

#include "support/CliFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

using namespace testing_support;

// The file-creation mask for the programs a test starts, put back afterwards.
class UmaskGuard {
public:
    // Sets the mask and keeps the one umask returns, which is the mask in force before; programs
    // started while the guard lives inherit the new mask.
    explicit UmaskGuard(mode_t mask)
        : saved_(::umask(mask))
    {
    }
    // Puts the saved mask back; copying is deleted so no copy restores it a second time.
    ~UmaskGuard() { ::umask(saved_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t saved_;
};

// Returns only the permission bits, masked by 07777. It uses EXPECT rather than ASSERT because
// gtest's ASSERT macros work only in functions returning void; after a failed stat the zeroed
// struct gives 0.
mode_t ModeOf(const QString& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Every line of standard output as a JSON object; each must also pass Python's own parser.
QList<QJsonObject> JsonLines(const QString& out)
{
    // python3 is optional: when it is not on the PATH, only Qt's parser checks each line.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QList<QJsonObject> objects;
    for (const QString& line : Lines(out)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(document.isObject()) << line.toStdString();
        objects << document.object();
        if (!python.isEmpty()) {
            QProcess check;
            // json.tool exits with a non-zero status on input it cannot parse, so exit status 0
            // shows a second parser accepts the line too.
            check.start(python, {QStringLiteral("-m"), QStringLiteral("json.tool")});
            check.write(line.toUtf8());
            check.closeWriteChannel();
            EXPECT_TRUE(check.waitForFinished(30000));
            EXPECT_EQ(check.exitCode(), 0) << line.toStdString();
        }
    }
    return objects;
}

// Three tracks share the name 01 Intro.mp3 in different folders, so only --keep-tree gives each
// one its own output path.
TEST_F(CliTest, KeepTreeMirrorsATreeWhoseFilesShareNames)
{
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("album/disc 1")));
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("album/disc 2/bonus")));
    const QStringList tracks{QStringLiteral("disc 1/01 Intro.mp3"),
                             QStringLiteral("disc 2/01 Intro.mp3"),
                             QStringLiteral("disc 2/bonus/01 Intro.mp3")};
    for (const QString& track : tracks)
        stereoMp3(QStringLiteral("album/") + track);

    // Without it the names collide: the first result stays, the others fail and say why.
    const CliOutput flat = run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("-b"),
                                QStringLiteral("same"), QStringLiteral("album")});
    EXPECT_EQ(flat.exitCode, 1);
    // Both collision messages name the disc 1 track as the holder, so exactly one result, the disc
    // 1 one, reaches the output folder.
    EXPECT_EQ(flat.err.count(QStringLiteral("is already taken in this run by \"%1\". Give "
                                            "--keep-tree")
                                 .arg(path(QStringLiteral("album/disc 1/01 Intro.mp3")))),
              2)
        << flat.err.toStdString();
    EXPECT_EQ(outputFolder(), QStringList{QStringLiteral("01 Intro.mp3")});
    // The flat run's single result is cleared, so the tree run starts from an empty output folder.
    QDir(path(QStringLiteral("out"))).removeRecursively();
    ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("out")));

    // Folders are made as mkdir -p makes them: 0777 less the umask.
    {
        // With a mask of 027 the folders come out as 0777 & ~027 = 0750, as checked below; the
        // guard's scope ends after this run, so later runs use the test's own mask.
        const UmaskGuard umask(027);
        const CliOutput tree =
            run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("-b"),
                 QStringLiteral("same"), QStringLiteral("--keep-tree"), QStringLiteral("album")});
        EXPECT_EQ(tree.exitCode, 0) << tree.err.toStdString();
        EXPECT_TRUE(tree.out.contains(QStringLiteral("summary: 3 converted, 0 failed, 0 skipped")));
    }
    for (const QString& track : tracks) {
        SCOPED_TRACE(track.toStdString());
        const QString result = path(QStringLiteral("out/") + track);
        // Exact equality of the levels, not a tolerance, shows the exchange changed nothing else.
        const ChannelLevels in = DecodeLevels(path(QStringLiteral("album/") + track));
        const ChannelLevels out = DecodeLevels(result);
        EXPECT_EQ(out.left, in.right);
        EXPECT_EQ(out.right, in.left);
    }
    EXPECT_EQ(ModeOf(path(QStringLiteral("out/disc 2"))), mode_t(0750));
    EXPECT_EQ(ModeOf(path(QStringLiteral("out/disc 2/bonus"))), mode_t(0750));
    // Only the two disc folders sit at the top of the output; bonus lies inside disc 2.
    EXPECT_EQ(outputFolder(), QStringList({QStringLiteral("disc 1"), QStringLiteral("disc 2")}));

    // A dry run makes no folder, yet foretells the places and that they can be made.
    ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("dry")));
    const CliOutput dry = run({QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("dry"),
                               QStringLiteral("--keep-tree"), QStringLiteral("album")});
    EXPECT_EQ(dry.exitCode, 0) << dry.out.toStdString();
    EXPECT_TRUE(dry.out.contains(QStringLiteral("would convert: %1 -> %2 (re-encode: ")
                                     .arg(path(QStringLiteral("album/disc 2/bonus/01 Intro.mp3")),
                                          path(QStringLiteral("dry/disc 2/bonus/01 Intro.mp3")))))
        << dry.out.toStdString();
    // The dry folder stays empty: neither the disc folders nor any file were made.
    EXPECT_EQ(entries(QStringLiteral("dry")), QStringList());

    // A relative file keeps its folders; an absolute one goes straight into the output folder.
    const CliOutput files =
        run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("--keep-tree"),
             QStringLiteral("album/disc 2/bonus/01 Intro.mp3"),
             path(QStringLiteral("album/disc 1/01 Intro.mp3"))});
    // out still holds the tree from the run above; the absolute input lands at the top of out
    // beside the disc folders, and the relative one under out/album/disc 2/bonus.
    EXPECT_EQ(files.exitCode, 0) << files.err.toStdString();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("out/album/disc 2/bonus/01 Intro.mp3"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("out/01 Intro.mp3"))));
}

// Names come through a list rather than as arguments, among them one starting with a dash, one
// inside a folder with a blank and one holding a line break.
TEST_F(CliTest, AListFromFindConvertsAnyName)
{
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("in/x y")));
    const QStringList plain{QStringLiteral("in/x y/plain.mp3"), QStringLiteral("in/-dash.mp3")};
    const QString odd = QStringLiteral("in/x y/line\nbreak.mp3");
    for (const QString& name : plain + QStringList{odd})
        stereoMp3(name);
    // The line-break name goes only into the NUL-separated list, since a newline-separated list
    // cannot carry it, so the second case expects two results, not three.
    QByteArray nulList;
    QByteArray lineList;
    for (const QString& name : plain) {
        nulList += name.toUtf8() + '\0';
        lineList += name.toUtf8() + '\n';
    }
    nulList += odd.toUtf8() + '\0';
    // The extra newline leaves an empty last line in list.txt, which the run must not take for a
    // name, or it could not exit 0.
    WriteAll(path(QStringLiteral("list.txt")), lineList + '\n');

    const struct {
        const char* name;
        QStringList arguments;
        QByteArray input;
        QStringList results;
    } cases[] = {
        {"NUL-separated on standard input",
         {QStringLiteral("-0"), QStringLiteral("--files-from"), QStringLiteral("-")},
         nulList,
         {QStringLiteral("-dash.mp3"), QStringLiteral("line\nbreak.mp3"),
          QStringLiteral("plain.mp3")}},
        {"one a line in a file",
         {QStringLiteral("--files-from=list.txt")},
         QByteArray(),
         {QStringLiteral("-dash.mp3"), QStringLiteral("plain.mp3")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output folder is emptied for each case, so each case's check sees only its own
        // results.
        QDir(path(QStringLiteral("out"))).removeRecursively();
        ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("out")));
        const CliOutput result =
            run(QStringList{QStringLiteral("-o"), QStringLiteral("out")} + c.arguments,
                QProcessEnvironment::systemEnvironment(), c.input);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(outputFolder(), c.results);
        // One line per converted file plus the summary.
        EXPECT_EQ(Lines(result.out).size(), c.results.size() + 1) << result.out.toStdString();
    }
    // out now holds the second case's results; plain.mp3's channels came out exchanged, the left
    // now the quieter.
    const ChannelLevels levels = DecodeLevels(path(QStringLiteral("out/plain.mp3")));
    EXPECT_LT(levels.left, levels.right);
}

// Runs the same inputs with --dry-run and then for real, and checks the dry run's JSON plan
// against the real outcome, file by file.
TEST_F(CliTest, ADryRunWritesNothingAndForetellsWhatTheRunDoes)
{
    ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("other")));
    stereoMp3(QStringLiteral("frames.mp3"));
    stereoMp3(QStringLiteral("other/frames.mp3"));
    MakeMonoMp3(path(QStringLiteral("mono.mp3")), 0.5);
    // MPEG Layer II: SoX reads it, but its frames are not Layer III's.
    const ProcessOutput made =
        RunProgram(Which(QStringLiteral("ffmpeg")),
                   {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-ac"),
                    QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("mp2"),
                    QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-f"),
                    QStringLiteral("mp2"), path(QStringLiteral("layer2.mp3"))});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    // Five inputs that take different paths: frames.mp3 keeps its frames, layer2.mp3 must be
    // re-encoded, mono.mp3 has one channel, missing.mp3 does not exist, and other/frames.mp3
    // shares frames.mp3's output name.
    const QStringList inputs{QStringLiteral("frames.mp3"), QStringLiteral("layer2.mp3"),
                             QStringLiteral("mono.mp3"), QStringLiteral("missing.mp3"),
                             QStringLiteral("other/frames.mp3")};
    const QStringList common =
        QStringList{QStringLiteral("--json"), QStringLiteral("-j"),  QStringLiteral("1"),
                    QStringLiteral("-o"),     QStringLiteral("out"), QStringLiteral("-b"),
                    QStringLiteral("same")} +
        inputs;
    // A copy of every input, to show afterwards that the dry run left each one as it was.
    QMap<QString, QByteArray> before;
    for (const QString& input : inputs)
        before.insert(input, ReadAll(path(input)));

    const CliOutput dry = run(QStringList{QStringLiteral("--dry-run")} + common);
    // The dry run already exits 1, because it foresees three failures.
    EXPECT_EQ(dry.exitCode, 1);
    EXPECT_EQ(outputFolder(), QStringList());
    for (const QString& input : inputs)
        EXPECT_EQ(ReadAll(path(input)), before.value(input)) << input.toStdString();

    const CliOutput real = run(common);
    EXPECT_EQ(real.exitCode, 1);
    // The person reading along is told why a file could not keep its frames.
    EXPECT_TRUE(real.err.contains(
        QStringLiteral("%1 -> %2 (re-encode: ")
            .arg(path(QStringLiteral("layer2.mp3")), path(QStringLiteral("out/layer2.mp3")))))
        << real.err.toStdString();

    const QList<QJsonObject> foretold = JsonLines(dry.out);
    const QList<QJsonObject> done = JsonLines(real.out);
    // One JSON object per input, plus the summary object as the last line.
    ASSERT_EQ(foretold.size(), inputs.size() + 1) << dry.out.toStdString();
    ASSERT_EQ(done.size(), inputs.size() + 1) << real.out.toStdString();
    // Outcomes are keyed by input path, since the real run need not report files in the dry run's
    // order.
    QMap<QString, QJsonObject> byInput;
    for (const QJsonObject& object : done)
        byInput.insert(object.value(QStringLiteral("input")).toString(), object);
    const QMap<QString, QString> expected{
        {QStringLiteral("frames.mp3"), QStringLiteral("lossless")},
        {QStringLiteral("layer2.mp3"), QStringLiteral("re-encode")},
        {QStringLiteral("mono.mp3"), QStringLiteral("failed: only one channel")},
        {QStringLiteral("missing.mp3"), QStringLiteral("failed: does not exist")},
        {QStringLiteral("other/frames.mp3"), QStringLiteral("failed: already taken")},
    };
    for (const QJsonObject& plan : foretold.mid(0, inputs.size())) {
        const QString input = plan.value(QStringLiteral("input")).toString();
        SCOPED_TRACE(input.toStdString());
        // JSON inputs are absolute paths; dropping root_ and the slash after it leaves the name
        // used as the key of expected.
        const QString name = input.mid(root_.size() + 1);
        ASSERT_TRUE(byInput.contains(input));
        const QJsonObject outcome = byInput.value(input);
        const QString status = outcome.value(QStringLiteral("status")).toString();
        const QString what = expected.value(name);
        if (what.startsWith(QStringLiteral("failed: "))) {
            EXPECT_EQ(plan.value(QStringLiteral("status")).toString(),
                      QStringLiteral("would-fail"));
            EXPECT_EQ(status, QStringLiteral("failed"));
            // mid(8) drops the 8 characters of "failed: ", leaving for example "does not exist" to
            // find in both the plan's and the outcome's reason.
            EXPECT_TRUE(outcome.value(QStringLiteral("reason")).toString().contains(what.mid(8)))
                << outcome.value(QStringLiteral("reason")).toString().toStdString();
            EXPECT_TRUE(plan.value(QStringLiteral("reason")).toString().contains(what.mid(8)))
                << plan.value(QStringLiteral("reason")).toString().toStdString();
            // A failed file carries a null bytes field.
            EXPECT_TRUE(outcome.value(QStringLiteral("bytes")).isNull());
        } else {
            EXPECT_EQ(plan.value(QStringLiteral("status")).toString(),
                      QStringLiteral("would-convert"));
            EXPECT_EQ(status, QStringLiteral("converted"));
            EXPECT_EQ(plan.value(QStringLiteral("route")).toString(), what);
            EXPECT_EQ(outcome.value(QStringLiteral("route")).toString(), what);
            EXPECT_EQ(plan.value(QStringLiteral("output")),
                      outcome.value(QStringLiteral("output")));
            // Why it was re-encoded, the same before and after.
            EXPECT_EQ(plan.value(QStringLiteral("reason")),
                      outcome.value(QStringLiteral("reason")));
            // Only the re-encode route carries a non-empty reason; lossless carries none.
            EXPECT_EQ(what == QStringLiteral("re-encode"),
                      !outcome.value(QStringLiteral("reason")).toString().isEmpty());
            const QString output = outcome.value(QStringLiteral("output")).toString();
            // The reported byte count equals the output file's size on disk.
            EXPECT_EQ(outcome.value(QStringLiteral("bytes")).toInteger(), QFileInfo(output).size());
            EXPECT_GE(outcome.value(QStringLiteral("seconds")).toDouble(), 0.0);
        }
    }
    // Both summaries count 2 converted and 3 failed with one file per route; the dry run's
    // forecast matches the real run, and only dry_run tells them apart.
    for (const auto& [lines, dryRun] : {std::pair{foretold, true}, std::pair{done, false}}) {
        const QJsonObject summary = lines.last();
        EXPECT_EQ(summary.value(QStringLiteral("type")).toString(), QStringLiteral("summary"));
        EXPECT_EQ(summary.value(QStringLiteral("dry_run")).toBool(), dryRun);
        EXPECT_EQ(summary.value(QStringLiteral("converted")).toInt(), 2);
        EXPECT_EQ(summary.value(QStringLiteral("failed")).toInt(), 3);
        EXPECT_EQ(summary.value(QStringLiteral("routes")).toObject(),
                  QJsonObject({{QStringLiteral("lossless"), 1}, {QStringLiteral("re-encode"), 1}}));
    }
    // The lines for people went to standard error.
    EXPECT_TRUE(dry.err.contains(
        QStringLiteral("would convert: %1 -> %2 (lossless)\n")
            .arg(path(QStringLiteral("frames.mp3")), path(QStringLiteral("out/frames.mp3")))));
    EXPECT_TRUE(real.err.contains(
        QStringLiteral("converted: %1 -> %2 (lossless)\n")
            .arg(path(QStringLiteral("frames.mp3")), path(QStringLiteral("out/frames.mp3")))));
    // The plain-text summary also goes to standard error, since standard output holds only JSON.
    EXPECT_TRUE(real.err.contains(QStringLiteral("summary: 2 converted, 3 failed, 0 skipped")));
}

// Runs one list once in a single process and once split between two processes by GNU parallel, and
// expects identical files from both.
TEST_F(CliTest, TwoShardsUnderGnuParallelMatchOneRun)
{
    const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
    if (parallel.isEmpty())
        GTEST_SKIP() << "GNU parallel is not installed";
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("music/a")));
    ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("music/b")));
    QByteArray list;
    QStringList names;
    // Odd tracks go to music/a and even ones to music/b; the second argument of MakeStereoMp3
    // varies with i, so no two files are alike.
    for (int i = 1; i <= 6; ++i) {
        const QString name = QStringLiteral("music/%1/track %2.mp3")
                                 .arg(i % 2 ? QStringLiteral("a") : QStringLiteral("b"))
                                 .arg(i);
        MakeStereoMp3(path(name), 0.3 + 0.1 * i, 0.8, 0.05);
        list += name.toUtf8() + '\0';
        names << name;
    }

    // Each rate repeats the whole comparison into emptied folders.
    for (const char* rate : {"same", "64"}) {
        SCOPED_TRACE(rate);
        for (const QString& folder : {QStringLiteral("one"), QStringLiteral("shards")}) {
            QDir(path(folder)).removeRecursively();
            ASSERT_TRUE(QDir(root_).mkdir(folder));
        }
        const QStringList options{QStringLiteral("-b"),           QString::fromLatin1(rate),
                                  QStringLiteral("--keep-tree"),  QStringLiteral("-0"),
                                  QStringLiteral("--files-from"), QStringLiteral("-")};
        const CliOutput one =
            run(QStringList{QStringLiteral("-o"), QStringLiteral("one")} + options,
                QProcessEnvironment::systemEnvironment(), list);
        ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();

        // As on several hosts (--sshlogin host1,host2), here two jobs on this one: the list is
        // dealt out record by record, and both write into one shared folder.
        QProcess shards;
        shards.setWorkingDirectory(root_);
        // --pipe feeds standard input to the jobs in blocks, --recend with -0 ends each record at
        // a NUL, -N1 puts one record in a block, and --round-robin with -j2 starts two jobs that
        // take the blocks in turn, so exactly two brackenhue-cli processes run. --will-cite
        // silences parallel's citation notice.
        shards.start(parallel,
                     QStringList{QStringLiteral("--will-cite"), QStringLiteral("-0"),
                                 QStringLiteral("--pipe"), QStringLiteral("--recend"),
                                 QStringLiteral("\\0"), QStringLiteral("-N1"),
                                 QStringLiteral("--round-robin"), QStringLiteral("-j2"),
                                 kCliProgram, QStringLiteral("-o"), QStringLiteral("shards")} +
                         options);
        shards.write(list);
        // Closing the write channel ends parallel's input, so the jobs reach end of file and
        // finish.
        shards.closeWriteChannel();
        ASSERT_TRUE(shards.waitForFinished(120000));
        const QString out = QString::fromUtf8(shards.readAllStandardOutput());
        EXPECT_EQ(shards.exitCode(), 0) << shards.readAllStandardError().toStdString();
        // Each shard ran and converted its share: every file once.
        const QRegularExpression summary(QStringLiteral("summary: (\\d+) converted, 0 failed"));
        int total = 0;
        int runs = 0;
        // Counts the summary lines, one per process, and adds up their converted counts: two runs
        // that total 6.
        for (auto match = summary.globalMatch(out); match.hasNext(); ++runs)
            total += match.next().captured(1).toInt();
        EXPECT_EQ(runs, 2) << out.toStdString();
        EXPECT_EQ(total, names.size());
        EXPECT_EQ(out.count(QStringLiteral("converted: ")), names.size());
        // The list's relative names keep their folders.
        for (const QString& name : names) {
            // Each file exists in the single run's output, and the shard's copy is identical to
            // it, so which process converted a file does not change its bytes.
            const QByteArray single = ReadAll(path(QStringLiteral("one/") + name));
            EXPECT_FALSE(single.isEmpty()) << name.toStdString();
            EXPECT_EQ(ReadAll(path(QStringLiteral("shards/") + name)), single)
                << name.toStdString();
        }
        // Neither output holds extra files in either folder.
        for (const QString& folder : {QStringLiteral("music/a"), QStringLiteral("music/b")})
            EXPECT_EQ(entries(QStringLiteral("shards/") + folder),
                      entries(QStringLiteral("one/") + folder));
    }
}

// Renders both manual pages and checks they raise no warning and mention the options and sections
// listed here.
TEST_F(CliTest, ManualPagesRender)
{
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    if (man.isEmpty())
        GTEST_SKIP() << "man is not installed";
    const struct {
        const char* page;
        QStringList mentions;
    } pages[] = {
        {"brackenhue-cli.1",
         {QStringLiteral("--keep-tree"), QStringLiteral("--files-from"),
          QStringLiteral("--dry-run"), QStringLiteral("--json"), QStringLiteral("EXIT STATUS"),
          QStringLiteral("130"), QStringLiteral("--sshlogin")}},
        {"brackenhue.1", {QStringLiteral("Start Converting"), QStringLiteral("brackenhue-cli(1)")}},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed width of 80 keeps the rendered text independent of the terminal the tests run in.
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        // -l takes a file path rather than a page name, and --warnings makes the formatter report
        // problems on standard error, which must stay empty.
        const ProcessOutput rendered =
            RunProgram(man,
                       {QStringLiteral("--warnings"), QStringLiteral("-l"),
                        QStringLiteral(BRACKENHUE_SOURCE_DIR "/docs/") + QLatin1String(p.page)},
                       environment);
        EXPECT_EQ(rendered.exitCode, 0);
        EXPECT_EQ(rendered.standardError, QByteArray());
        const QString text = QString::fromUtf8(rendered.standardOutput);
        EXPECT_TRUE(text.contains(QStringLiteral("NAME"))) << text.toStdString();
        for (const QString& mention : p.mentions)
            EXPECT_TRUE(text.contains(mention)) << mention.toStdString();
    }
}

// Checks the bash completion script against --help: after a lone dash every option the help lists
// must be offered, and two partial words must complete as shown.
TEST_F(CliTest, BashCompletionOffersEveryOptionOfTheHelp)
{
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty())
        GTEST_SKIP() << "bash is not installed";
    // bash -c receives the completion file as $0 and sources it, fills COMP_WORDS with the words,
    // which are split on blanks because they are pasted in unquoted, points COMP_CWORD at the last
    // one, then calls _brackenhue_cli and prints COMPREPLY one entry per line, sorted here.
    const auto complete = [&](const QString& words) {
        const ProcessOutput output = RunProgram(
            bash,
            {QStringLiteral("-c"),
             QStringLiteral("source \"$0\"; COMP_WORDS=(%1); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); "
                            "_brackenhue_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
                 .arg(words),
             QStringLiteral(BRACKENHUE_SOURCE_DIR "/resources/completion/brackenhue-cli")});
        EXPECT_EQ(output.exitCode, 0) << output.standardError.toStdString();
        QStringList offered = Lines(QString::fromUtf8(output.standardOutput));
        offered.sort();
        return offered;
    };

    const QString help = run({QStringLiteral("--help")}).out;
    QStringList options;
    const QRegularExpression option(QStringLiteral("(?:^|[ ,])(--?[a-z0-9][a-z0-9-]*)"));
    // Only lines starting with two blanks and a dash list options. Split on double blanks, field 0
    // is the empty text before the indent and field 1 the option column; the regex takes each word
    // that follows the start, a blank or a comma, so a column such as "-o, --output DIR" gives -o
    // and --output.
    for (const QString& line : Lines(help)) {
        if (!line.startsWith(QStringLiteral("  -")))
            continue;
        for (auto match = option.globalMatch(line.section(QStringLiteral("  "), 1, 1));
             match.hasNext();)
            options << match.next().captured(1);
    }
    // At least 15 options guards against a parse that finds almost nothing and so checks almost
    // nothing.
    ASSERT_GE(options.size(), 15) << help.toStdString();
    const QStringList offered = complete(QStringLiteral("brackenhue-cli -"));
    for (const QString& each : options)
        EXPECT_TRUE(offered.contains(each)) << each.toStdString();

    // After -b, a partial "3" completes only to the rates starting with 3: 32 and 320.
    EXPECT_EQ(complete(QStringLiteral("brackenhue-cli -b 3")),
              QStringList({QStringLiteral("32"), QStringLiteral("320")}));
    EXPECT_EQ(complete(QStringLiteral("brackenhue-cli --keep")),
              QStringList{QStringLiteral("--keep-tree")});
}

} // namespace
