// Runs one tool through the same runner the program uses, so that timing it beside the bare
// tool shows what the runner itself costs.
//
//   runner_probe PROGRAM [ARGUMENT...]

#include "engine/ProcessRunner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fputs("usage: runner_probe PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }

    // The runner wants an absolute path, as the program always gives it one.
    QString program = arguments.takeFirst();
    if (!QFileInfo(program).isAbsolute()) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            program = found;
    }

    int exitCode = 127;
    // The run is started once the event loop is up, as it is in the program.
    QMetaObject::invokeMethod(
        &app,
        [&] {
            brackenhue::ToolRun::Start(brackenhue::ToolCommand{program, arguments}, &app,
                                       brackenhue::ToolRun::kNoTimeLimit,
                                       [&](const brackenhue::ToolResult& result) {
                                           if (!result.started)
                                               std::fprintf(stderr, "runner_probe: %s\n",
                                                            qPrintable(result.startErrorText));
                                           else
                                               exitCode = result.crashed ? 128 : result.exitCode;
                                           QCoreApplication::exit(exitCode);
                                       });
        },
        Qt::QueuedConnection);
    QCoreApplication::exec();
    return exitCode;
}
