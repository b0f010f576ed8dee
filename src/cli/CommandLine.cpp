#include "cli/CommandLine.h"

#include "Version.h"
#include "engine/Bitrate.h"
#include "engine/ConversionScheduler.h"
#include "engine/Tools.h"
#include "filelist/FolderScan.h"
#include "shared/ErrorReport.h"
#include "shared/FileChecks.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace brackenhue::cli {
namespace {

const QString kSameRate = QStringLiteral("same");
const QString kRateSuffix = QStringLiteral(" kbps");

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The fixed rates exactly as the window's bit-rate box offers them, so the two front ends can
// never disagree on what is allowed.
QStringList FixedRates()
{
    QStringList rates;
    const QStringList entries = BitrateEntries();
    for (const QString& entry : entries) {
        if (entry.endsWith(kRateSuffix))
            rates << entry.chopped(kRateSuffix.size());
    }
    return rates;
}

QString HelpText(const QCommandLineParser& parser)
{
    // The parser's own usage line names the program as it was invoked, full path and all.
    QString text = parser.helpText();
    text.remove(0, text.indexOf(u'\n') + 1);
    return QStringLiteral("Usage: %1 -o DIR [-b RATE] [-j N] [-q] PATH...\n\n")
               .arg(QString::fromLatin1(kProgramName)) +
           text;
}

int DefaultJobs()
{
    return qBound(1, QThread::idealThreadCount(), ConversionScheduler::kMaxJobs);
}

ParsedCommandLine UsageError(const QString& message)
{
    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::UsageError;
    parsed.text = message;
    return parsed;
}

} // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments)
{
    const QStringList rates = FixedRates();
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
            "Several files are converted at once (see -j). Two inputs that would give the same\n"
            "output name are converted one after the other, in the order given, so the last\n"
            "one's result stays, as it would with -j 1.\n\n"
            "Exit status: 0 when every file was converted, 1 when one or more failed, 2 on a\n"
            "usage error, a missing output folder or missing tools (nothing is converted),\n"
            "130 when interrupted (every running tool is stopped and its unfinished output\n"
            "removed; files not yet converted are left as they were).")
            .arg(QString::fromLatin1(kSoxOverrideVariable),
                 QString::fromLatin1(kFfmpegOverrideVariable)));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Folder the converted files go to (required)."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption bitrate(
        {QStringLiteral("b"), QStringLiteral("bitrate")},
        QStringLiteral("Bit rate of the converted files in kbit/s: %1; or \"same\" to keep each "
                       "input's own rate. Default: %2.")
            .arg(rates.join(QStringLiteral(", ")),
                 LeadingNumberText(QString::fromLatin1(kDefaultBitrateEntry))),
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
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("Print only failures."));
    parser.addOptions({help, version, output, bitrate, jobs, reencode, extension, quiet});
    parser.addPositionalArgument(
        QStringLiteral("PATH"),
        QStringLiteral("MP3 files to convert, or folders to take them from (see --ext)."),
        QStringLiteral("PATH..."));

    if (!parser.parse(arguments))
        return UsageError(parser.errorText());
    if (parser.isSet(help)) {
        ParsedCommandLine parsed;
        parsed.action = ParsedCommandLine::Action::ShowHelp;
        parsed.text = HelpText(parser);
        return parsed;
    }
    if (parser.isSet(version)) {
        ParsedCommandLine parsed;
        parsed.action = ParsedCommandLine::Action::ShowVersion;
        parsed.text = QStringLiteral("%1 %2\n").arg(QString::fromLatin1(kProgramName),
                                                    QString::fromLatin1(kVersion));
        return parsed;
    }

    Options options;
    if (!parser.isSet(output))
        return UsageError(QStringLiteral("No output folder given; use -o DIR."));
    const QString folder = parser.value(output);
    if (folder.isEmpty())
        return UsageError(QStringLiteral("The output folder name is empty."));
    options.outputFolderText = QFileInfo(folder).absoluteFilePath();
    if (!options.outputFolderText.endsWith(u'/'))
        options.outputFolderText += u'/';

    const QStringList entries = BitrateEntries();
    const QString rate = parser.isSet(bitrate)
                             ? parser.value(bitrate)
                             : LeadingNumberText(QString::fromLatin1(kDefaultBitrateEntry));
    if (rate == kSameRate) {
        options.bitrateIndex = kSameBitrateIndex;
    } else if (rates.contains(rate)) {
        options.bitrateIndex = int(entries.indexOf(rate + kRateSuffix));
    } else {
        return UsageError(QStringLiteral("\"%1\" is not a bit rate this program offers; use one "
                                         "of %2 or \"same\".")
                              .arg(rate, rates.join(QStringLiteral(", "))));
    }
    options.bitrateText = entries.at(options.bitrateIndex);
    options.quiet = parser.isSet(quiet);
    options.reencode = parser.isSet(reencode);
    if (parser.isSet(extension)) {
        options.extension = parser.value(extension);
        if (options.extension.isEmpty())
            return UsageError(QStringLiteral("The extension is empty; use --ext mp3, or * for "
                                             "every file."));
    }
    options.jobs = DefaultJobs();
    if (parser.isSet(jobs)) {
        bool ok = false;
        const QString text = parser.value(jobs);
        options.jobs = text.toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > ConversionScheduler::kMaxJobs)
            return UsageError(QStringLiteral("\"%1\" is not a number of files to convert at "
                                             "once; use 1 to %2.")
                                  .arg(text)
                                  .arg(ConversionScheduler::kMaxJobs));
    }

    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return UsageError(QStringLiteral("No files given."));
    for (const QString& path : paths) {
        if (path.isEmpty())
            return UsageError(QStringLiteral("An empty file name was given."));
        options.inputs << QFileInfo(path).absoluteFilePath();
    }

    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::Run;
    parsed.options = options;
    return parsed;
}

std::optional<QString> SetupProblem(const Options& options)
{
    const QString& folder = options.outputFolderText;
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

ExpandedInputs ExpandFolders(const Options& options)
{
    ExpandedInputs expanded;
    for (const QString& input : options.inputs) {
        if (!FolderExists(input)) {
            expanded.inputs << input;
            continue;
        }
        const ScanResult found = ScanFolderTree(input, PatternForExtension(options.extension));
        expanded.inputs << found.entries;
        for (const QString& report : found.reports)
            expanded.warnings << DisplayText(report);
    }
    return expanded;
}

} // namespace brackenhue::cli
