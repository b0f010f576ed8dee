/*
 * Turns the program's raw byte arguments into either a run's options or a request for a usage
 * error, the help or the version, and reads the name lists given with --files-from. Arguments
 * first pass through ArgumentTexts, because QCommandLineParser takes only QStrings: bytes that do
 * not decode faithfully travel through the parser as placeholders and are turned back into bytes
 * by given() when the paths are collected. ParseCommandLine checks the options in a fixed order
 * and returns at the first problem it finds. SetupProblem checks the output folder separately.
 * ReadFileList reads a list, and SplitFileList cuts it into paths.
 */
#include "cli/CommandLine.h"

#include "cli/Quoting.h"
#include "engine/Bitrate.h"
#include "engine/ConversionScheduler.h"
#include "engine/Tools.h"
#include "shared/FileChecks.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <cstdio>

namespace brackenhue::cli {
namespace {

// The -b value that selects kSameRate. It is compared exactly, so "Same" or "SAME" is refused as
// an unknown rate.
const QString kSameRateText = QStringLiteral("same");

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The same texts serve both for the help and for checking -b with contains(), so only the listed
// decimal forms are accepted: "0128" or "+128" fails even where 128 is offered.
QStringList FixedRateTexts()
{
    QStringList rates;
    for (const int rate : kFixedRates)
        rates << QString::number(rate);
    return rates;
}

QString HelpText(const QCommandLineParser& parser)
{
    // The parser's own usage line names the program as it was invoked, full path and all.
    QString text = parser.helpText();
    // Removes everything up to and including the first newline. If there is no newline, indexOf
    // gives -1 and remove(0, 0) leaves the text whole.
    text.remove(0, text.indexOf(u'\n') + 1);
    return QStringLiteral("Usage: %1 -o DIR [OPTION]... PATH...\n"
                          "  or:  %1 -o DIR [OPTION]... --files-from FILE [PATH]...\n\n")
               .arg(QString::fromLatin1(kProgramName)) +
           text;
}

int DefaultJobs()
{
    // Clamped to the range 1 to kMaxJobs, so a machine with more processors than kMaxJobs gets
    // kMaxJobs, and the help's "(%2 here)" shows the clamped figure.
    return qBound(1, QThread::idealThreadCount(), ConversionScheduler::kMaxJobs);
}

ParsedCommandLine UsageError(const QString& message)
{
    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::UsageError;
    parsed.text = message;
    return parsed;
}

// The parser works on QStrings. An argument whose bytes would not come back from one stands in
// the parser's list as a placeholder that no real argument holds, and is taken back afterwards.
class ArgumentTexts {
public:
    // Each argument adds exactly one entry to texts_, so the parser sees as many arguments as were
    // given, in the same order. Only the last undecodable option's message is kept in problem_.
    explicit ArgumentTexts(const QList<QByteArray>& arguments)
    {
        bool optionsEnded = false;
        for (const QByteArray& bytes : arguments) {
            const GivenPath given = MakeGivenPath(bytes);
            // "--" itself counts as an option here, since the flag is set only afterwards; from
            // the next argument on, anything starting with '-' is treated as a name. A lone "-" is
            // never an option, since it names standard input.
            const bool option = !optionsEnded && bytes.startsWith('-') && bytes != "-";
            if (bytes == "--")
                optionsEnded = true;
            // An argument passes as text only if it is usable and does not hold the mark
            // character. An argument that already contains the mark therefore becomes a
            // placeholder as well, so no real text can equal one.
            if (given.usable() && !given.text.contains(kMark)) {
                texts_ << given.text;
            } else if (option) {
                // An option is text; only a value of its own may be any bytes.
                problem_ = QStringLiteral("The argument %1 is not valid UTF-8; give an option's "
                                          "value as an argument of its own.")
                               .arg(QuotedName(bytes));
                // Keeps the positions aligned; this entry is never parsed, because
                // ParseCommandLine returns the problem before calling the parser.
                texts_ << QString();
            } else {
                // Each placeholder is the mark, the number of placeholders made so far, then the
                // mark again, for example mark "0" mark and then mark "1" mark, so no two
                // arguments share one.
                const QString placeholder = kMark + QString::number(placeholders_.size()) + kMark;
                placeholders_.insert(placeholder, bytes);
                texts_ << placeholder;
            }
        }
    }

    const QStringList& texts() const { return texts_; }
    const std::optional<QString>& problem() const { return problem_; }

    GivenPath given(const QString& text) const
    {
        // A placeholder maps back to the argument's own bytes. Any other text passed the usable
        // check, so encodeName gives its original bytes back.
        const auto found = placeholders_.constFind(text);
        if (found != placeholders_.cend())
            return MakeGivenPath(found.value());
        return MakeGivenPath(QFile::encodeName(text));
    }

    // An option's value that must be text: nothing when it is, or what is wrong.
    std::optional<QString> notText(const QString& value, const QString& what) const
    {
        // Only an argument that failed the text check is a placeholder, so a value found here
        // reached the parser as a placeholder rather than as text.
        const auto found = placeholders_.constFind(value);
        if (found == placeholders_.cend())
            return std::nullopt;
        return QStringLiteral("The %1 %2 is not valid UTF-8, and this program can only pass on "
                              "names that are.")
            .arg(what, QuotedName(found.value()));
    }

private:
    // U+FDD0 is a Unicode noncharacter, which makes it unlikely to appear in a real argument. The
    // check in the constructor covers the arguments that do contain it.
    inline static const QString kMark = QString(QChar(0xFDD0));
    QStringList texts_;
    QHash<QString, QByteArray> placeholders_;
    std::optional<QString> problem_;
};

} // namespace

bool GivenPath::usable() const
{
    // Empty bytes are never usable. Otherwise the bytes must pass SurvivesDecoding.
    return !bytes.isEmpty() && SurvivesDecoding(bytes);
}

GivenPath MakeGivenPath(const QByteArray& bytes)
{
    // Keeps the exact bytes beside their decoded text. The text is faithful only when usable()
    // holds, so anything that opens files should use the bytes.
    return GivenPath{bytes, QFile::decodeName(bytes)};
}

ParsedCommandLine ParseCommandLine(const QList<QByteArray>& arguments)
{
    const QStringList rates = FixedRateTexts();
    QCommandLineParser parser;
    // Wrapped by hand: the parser wraps option texts but not the description.
    parser.setApplicationDescription(
        QStringLiteral(
            "Exchanges the left and right channels of MP3 files. Each PATH gets a converted\n"
            "copy in DIR, named after it with the extension \".mp3\"; a file already there\n"
            "under that name is replaced. The inputs themselves are left alone unless DIR is\n"
            "their own folder and their names already end in \".mp3\".\n\n"
            "SoX and FFmpeg are taken from the variables %1 and %2\n"
            "when set, then from tools/ beside this program, then from PATH.\n\n"
            "Several files are converted at once (see -j). A file whose output name is\n"
            "already taken in the run, by another file's result or by another input, fails\n"
            "and says which file took it; --keep-tree keeps files of different folders apart.\n\n"
            "Exit status: 0 when every file was converted, 1 when one or more failed or\n"
            "were skipped, 2 on a usage error, a missing output folder or missing tools\n"
            "(nothing is converted), 130 when interrupted (every running tool is stopped\n"
            "and its unfinished output removed; files not yet converted are left as they\n"
            "were).\n\n"
            "See the manual page brackenhue-cli(1) for more.")
            .arg(QString::fromLatin1(kSoxOverrideVariable),
                 QString::fromLatin1(kFfmpegOverrideVariable)));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(
        QStringLiteral("version"),
        QStringLiteral("Show the version, and the SoX and FFmpeg found with their "
                       "versions, and exit."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Folder the converted files go to (required)."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption bitrate(
        {QStringLiteral("b"), QStringLiteral("bitrate")},
        QStringLiteral("Bit rate of the converted files in kbit/s: %1; or \"same\" to keep each "
                       "input's own rate. Default: %2.")
            .arg(rates.join(QStringLiteral(", ")))
            .arg(kDefaultFixedRate),
        QStringLiteral("RATE"));
    const QCommandLineOption jobs(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("How many files to convert at once, 1 to %1. Default: the number of "
                       "processors (%2 here).")
            .arg(ConversionScheduler::kMaxJobs)
            .arg(DefaultJobs()),
        QStringLiteral("N"));
    const QCommandLineOption reencode(
        QStringLiteral("reencode"),
        QStringLiteral("With -b same, re-encode every file with SoX. Without it, a file whose "
                       "MP3 frames allow it has its channels exchanged inside the frames, "
                       "losslessly, and keeps its exact bit rate; only the others are "
                       "re-encoded."));
    const QCommandLineOption extension(
        QStringLiteral("ext"),
        QStringLiteral("For a folder given as PATH: the extension of the files to take from it "
                       "and all its subfolders, \"*\" for every file. Default: mp3."),
        QStringLiteral("EXT"));
    const QCommandLineOption keepTree(
        QStringLiteral("keep-tree"),
        QStringLiteral("Write each result at the same place below DIR as its input has below "
                       "the folder given as PATH (a relative file PATH keeps its folders), "
                       "creating folders as needed."));
    const QCommandLineOption filesFrom(
        QStringLiteral("files-from"),
        QStringLiteral("Read more PATHs from FILE, one a line; \"-\" reads standard input."),
        QStringLiteral("FILE"));
    const QCommandLineOption null(
        {QStringLiteral("0"), QStringLiteral("null")},
        QStringLiteral("Names in the --files-from list end in a NUL byte, as find -print0 "
                       "writes them, instead of a newline."));
    const QCommandLineOption dryRun(
        {QStringLiteral("n"), QStringLiteral("dry-run")},
        QStringLiteral("Tell for every file the output it would get, the route it would take "
                       "and any failure that can be foreseen; write nothing."));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("Write one JSON object a file on standard output as it ends, and one for "
                       "the summary; the lines for people go to standard error."));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("Print only failures."));
    parser.addOptions({help, version, output, bitrate, jobs, reencode, extension, keepTree,
                       filesFrom, null, dryRun, json, quiet});
    parser.addPositionalArgument(
        QStringLiteral("PATH"),
        QStringLiteral("MP3 files to convert, or folders to take them from (see --ext)."),
        QStringLiteral("PATH..."));

    const ArgumentTexts texts(arguments);
    if (texts.problem())
        return UsageError(*texts.problem());
    if (!parser.parse(texts.texts()))
        return UsageError(parser.errorText());
    // Help and then version are handled before any other check, so "-h" together with a bad -b
    // value still shows the help.
    if (parser.isSet(help)) {
        ParsedCommandLine parsed;
        parsed.action = ParsedCommandLine::Action::ShowHelp;
        parsed.text = HelpText(parser);
        return parsed;
    }
    if (parser.isSet(version)) {
        ParsedCommandLine parsed;
        parsed.action = ParsedCommandLine::Action::ShowVersion;
        return parsed;
    }

    Options options;
    if (!parser.isSet(output))
        return UsageError(QStringLiteral("No output folder given; use -o DIR."));
    const QString folder = parser.value(output);
    if (folder.isEmpty())
        return UsageError(QStringLiteral("The output folder name is empty."));
    if (const auto problem = texts.notText(folder, QStringLiteral("output folder")))
        return UsageError(*problem);
    // A relative folder is made absolute from the current folder's name, which would be mangled if
    // that name does not decode.
    if (QDir::isRelativePath(folder) && !CurrentFolderSurvivesDecoding())
        return UsageError(QStringLiteral("The current folder's name is not valid UTF-8; give "
                                         "the output folder in full."));
    // The trailing "/" lets names be appended directly: "out" run from /home/u becomes
    // "/home/u/out/". A folder given as "/" already ends in one.
    options.outputFolderText = QFileInfo(folder).absoluteFilePath();
    if (!options.outputFolderText.endsWith(u'/'))
        options.outputFolderText += u'/';

    // Without -b, the default goes through the same check as a given value.
    const QString rate =
        parser.isSet(bitrate) ? parser.value(bitrate) : QString::number(kDefaultFixedRate);
    if (rate == kSameRateText) {
        options.bitrate = kSameRate;
    } else if (rates.contains(rate)) {
        options.bitrate = rate.toInt();
    } else {
        return UsageError(QStringLiteral("\"%1\" is not a bit rate this program offers; use one "
                                         "of %2 or \"same\".")
                              .arg(rate, rates.join(QStringLiteral(", "))));
    }
    options.quiet = parser.isSet(quiet);
    options.reencode = parser.isSet(reencode);
    options.keepTree = parser.isSet(keepTree);
    options.dryRun = parser.isSet(dryRun);
    options.json = parser.isSet(json);
    options.nullSeparated = parser.isSet(null);
    if (parser.isSet(extension)) {
        options.extension = parser.value(extension);
        // Only a given but empty --ext is refused. When --ext is absent, the extension field is
        // left at its default.
        if (options.extension.isEmpty())
            return UsageError(QStringLiteral("The extension is empty; use --ext mp3, or * for "
                                             "every file."));
    }
    options.jobs = DefaultJobs();
    if (parser.isSet(jobs)) {
        bool ok = false;
        const QString text = parser.value(jobs);
        // toInt sets ok to false on text that is not a number, such as "4x". "0" parses but is
        // then refused by the range check.
        options.jobs = text.toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > ConversionScheduler::kMaxJobs)
            return UsageError(QStringLiteral("\"%1\" is not a number of files to convert at "
                                             "once; use 1 to %2.")
                                  .arg(text)
                                  .arg(ConversionScheduler::kMaxJobs));
    }
    if (parser.isSet(filesFrom)) {
        const QString list = parser.value(filesFrom);
        if (list.isEmpty())
            return UsageError(QStringLiteral("The --files-from name is empty; use - for "
                                             "standard input."));
        if (const auto problem = texts.notText(list, QStringLiteral("list")))
            return UsageError(*problem);
        options.filesFrom = list;
    } else if (options.nullSeparated) {
        return UsageError(QStringLiteral("-0 applies to a list; give it with --files-from."));
    }

    const QStringList paths = parser.positionalArguments();
    // No paths is accepted when a list will supply them. An empty list is not checked here.
    if (paths.isEmpty() && !options.filesFrom)
        return UsageError(QStringLiteral("No files given."));
    for (const QString& path : paths) {
        if (path.isEmpty())
            return UsageError(QStringLiteral("An empty file name was given."));
        // Each path is turned back into its original bytes, so an undecodable name survives the
        // trip through the parser.
        options.paths << texts.given(path);
    }

    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::Run;
    parsed.options = options;
    return parsed;
}

std::optional<QString> SetupProblem(const Options& options)
{
    const QString& folder = options.outputFolderText;
    // FolderExists is given the text with its trailing "/". When that check fails, the name
    // without the slash is checked as a file to choose the message.
    if (!FolderExists(folder)) {
        // With its trailing "/" a plain file's name does not even stat.
        const QString named = folder.size() > 1 ? folder.chopped(1) : folder;
        const QString message = FileExists(named)
                                    ? QStringLiteral("The output folder \"%1\" is not a folder.")
                                    : QStringLiteral("The output folder \"%1\" does not exist.");
        return message.arg(Shown(folder));
    }
    return std::nullopt;
}

QList<GivenPath> SplitFileList(const QByteArray& list, bool nullSeparated)
{
    QList<GivenPath> paths;
    // Names are cut at each separator and kept byte for byte. In newline mode a carriage return
    // before the newline stays part of the name.
    const char separator = nullSeparated ? '\0' : '\n';
    for (const QByteArray& name : list.split(separator)) {
        // Empty pieces are dropped, so a trailing separator or blank lines add nothing: "a\n\nb\n"
        // gives a and b.
        if (!name.isEmpty())
            paths << MakeGivenPath(name);
    }
    return paths;
}

FileList ReadFileList(const QString& name, bool nullSeparated)
{
    FileList list;
    QFile file;
    const bool standardInput = name == QStringLiteral("-");
    // If opening standard input fails, the file stays closed, and the second open() below fails
    // too for lack of a name, so the problem is reported with "-".
    if (standardInput)
        file.open(stdin, QIODevice::ReadOnly);
    else
        file.setFileName(name);
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
        list.problem =
            QStringLiteral("Cannot read the list \"%1\": %2").arg(Shown(name), file.errorString());
        return list;
    }
    const QByteArray bytes = file.readAll();
    // Checked after readAll, so a read that breaks off reports a problem instead of returning only
    // the names read so far.
    if (file.error() != QFileDevice::NoError) {
        list.problem = QStringLiteral("Cannot read the list \"%1\": %2")
                           .arg(standardInput ? QStringLiteral("standard input") : Shown(name),
                                file.errorString());
        return list;
    }
    list.paths = SplitFileList(bytes, nullSeparated);
    return list;
}

} // namespace brackenhue::cli
