#include "cli/CommandLine.h"
#include "cli/CommandLineRun.h"
#include "engine/SafeReplace.h"

#include <QCoreApplication>

namespace {

int UsageError(const QString& message)
{
    const QString program = QString::fromLatin1(brackenhue::cli::kProgramName);
    brackenhue::cli::WriteText(
        stderr,
        QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, message));
    return brackenhue::cli::kNothingConverted;
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace brackenhue::cli;
    brackenhue::IgnoreFileSizeLimitSignal();
    QCoreApplication app(argc, argv);

    const ParsedCommandLine parsed = ParseCommandLine(QCoreApplication::arguments());
    switch (parsed.action) {
    case ParsedCommandLine::Action::ShowHelp:
    case ParsedCommandLine::Action::ShowVersion:
        WriteText(stdout, parsed.text);
        return kAllConverted;
    case ParsedCommandLine::Action::UsageError:
        return UsageError(parsed.text);
    case ParsedCommandLine::Action::Run:
        break;
    }
    if (const auto problem = SetupProblem(parsed.options)) {
        WriteText(stderr,
                  QStringLiteral("%1: %2\n").arg(QString::fromLatin1(kProgramName), *problem));
        return kNothingConverted;
    }
    Options options = parsed.options;
    const ExpandedInputs expanded = ExpandFolders(options);
    for (const QString& warning : expanded.warnings)
        WriteText(stderr,
                  QStringLiteral("%1: %2\n").arg(QString::fromLatin1(kProgramName), warning));
    if (expanded.inputs.isEmpty()) {
        WriteText(stderr, QStringLiteral("%1: No files to convert: the folders given hold no file "
                                         "with the extension \"%2\".\n")
                              .arg(QString::fromLatin1(kProgramName), options.extension));
        return kNothingConverted;
    }
    options.inputs = expanded.inputs;
    CommandLineRun run(options);
    return run.exec();
}
