#include "cli/CommandLine.h"

#include "Version.h"
#include "engine/Bitrate.h"
#include "engine/Tools.h"
#include "shared/FileChecks.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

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
    return QStringLiteral("Usage: %1 -o DIR [-b RATE] [-q] PATH...\n\n")
               .arg(QString::fromLatin1(kProgramName)) +
           text;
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
            "Exit status: 0 when every file was converted, 1 when one or more failed, 2 on a\n"
            "usage error, a missing output folder or missing tools (nothing is converted),\n"
            "130 when interrupted (the file being converted is left as it was).")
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
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("Print only failures."));
    parser.addOptions({help, version, output, bitrate, quiet});
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("MP3 files to convert."),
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
    for (const QString& input : options.inputs) {
        if (FolderExists(input))
            return QStringLiteral("\"%1\" is a folder; folders cannot be queued yet. Name the "
                                  "MP3 files in it instead.")
                .arg(Shown(input));
    }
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

} // namespace brackenhue::cli
