/*
 * Program entry. It keeps the arguments as bytes, parses them, and answers help, version and usage
 * errors before any work. Next it checks the setup and gathers PATHs plus any --files-from list.
 * PlanInputs turns these into an InputPlan, which moves into a CommandLineRun whose exec gives the
 * exit status. A run with nothing to convert and nothing refused ends early with the skipped items
 * and a reason.
 */
#include "cli/CommandLine.h"
#include "cli/CommandLineRun.h"
#include "cli/Inputs.h"
#include "cli/Quoting.h"
#include "cli/Reports.h"
#include "cli/VersionReport.h"
#include "engine/SafeReplace.h"
#include "shared/Aside.h"

#include <QCoreApplication>

namespace {

using namespace brackenhue::cli;

QString Program()
{
    return QString::fromLatin1(kProgramName);
}

int UsageError(const QString& message)
{
    WriteText(
        stderr,
        QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(Program(), message));
    // Usage errors and refusals answer the same status as a run that converted nothing.
    return kNothingConverted;
}

int Refuse(const QString& message)
{
    WriteText(stderr, QStringLiteral("%1: %2\n").arg(Program(), message));
    return kNothingConverted;
}

} // namespace

int main(int argc, char* argv[])
{
    // The arguments as bytes: a name that is not UTF-8 must not become another name.
    QList<QByteArray> arguments;
    // Copied before the application object exists, straight from argv.
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    brackenhue::IgnoreFileSizeLimitSignal();
    QCoreApplication app(argc, argv);

    const ParsedCommandLine parsed = ParseCommandLine(arguments);
    switch (parsed.action) {
    case ParsedCommandLine::Action::ShowHelp:
        WriteText(stdout, parsed.text);
        return kAllConverted;
    case ParsedCommandLine::Action::ShowVersion:
        return ShowVersion();
    case ParsedCommandLine::Action::UsageError:
        return UsageError(parsed.text);
    case ParsedCommandLine::Action::Run:
        break;
    }
    const Options& options = parsed.options;
    if (const auto problem = SetupProblem(options))
        return Refuse(*problem);
    // SoX is asked what it can do while the inputs are gathered, not after.
    auto toolsAhead = std::make_unique<brackenhue::ToolsAhead>();
    QList<GivenPath> paths = options.paths;
    if (options.filesFrom) {
        const FileList list = ReadFileList(*options.filesFrom, options.nullSeparated);
        if (list.problem)
            return Refuse(*list.problem);
        paths += list.paths;
    }
    InputPlan plan = PlanInputs(options, paths);
    // Refused names count as failures, so their presence still lets the run go on and report them.
    if (plan.files.isEmpty() && plan.refused.empty()) {
        for (const LeftOut& skipped : plan.skipped)
            WriteText(stderr, QStringLiteral("%1: %2: %3\n")
                                  .arg(Program(), QuotedName(skipped.path), skipped.reason));
        // PATHs can be empty only when a --files-from list was empty and none was given on the
        // command line.
        return Refuse(paths.isEmpty()
                          ? QStringLiteral("No files to convert: the list is empty.")
                          : QStringLiteral("No files to convert: the folders given hold no file "
                                           "with the extension \"%1\".")
                                .arg(options.extension));
    }
    // The plan and the tool query move into the run, which owns them from here.
    CommandLineRun run(options, std::move(plan), std::move(toolsAhead));
    const int status = run.exec();
    // Work aside that outlived the run (after an interruption) ends before the program does.
    brackenhue::WaitForWorkAside();
    return status;
}
