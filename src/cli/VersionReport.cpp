/*
 * Prints the program's version with the paths and versions of SoX and FFmpeg. It blocks on a local
 * event loop while tool discovery and the version queries run. The found list and the pending
 * counter are shared by the callbacks. Each started query raises pending, and the loop quits once
 * the count falls back to zero. The callbacks capture locals by reference, which holds only
 * because loop.exec does not return before they have run.
 */
#include "cli/VersionReport.h"

#include "Version.h"
#include "cli/CommandLine.h"
#include "cli/Reports.h"
#include "engine/ProcessRunner.h"
#include "engine/Tools.h"

#include <QEventLoop>
#include <QStringList>

#include <chrono>
#include <memory>

namespace brackenhue::cli {
namespace {

// The version a tool tells about itself: SoX writes "/usr/bin/sox:      SoX v14.4.2", FFmpeg
// starts with "ffmpeg version 5.1.6-0+deb12u1 Copyright ...".
QString VersionOf(const QString& output)
{
    QString line = output.section(u'\n', 0, 0).trimmed();
    const qsizetype sox = line.indexOf(QStringLiteral("SoX v"));
    if (sox > 0)
        line = line.mid(sox);
    const qsizetype copyright = line.indexOf(QStringLiteral(" Copyright"));
    if (copyright > 0)
        line.truncate(copyright);
    return line;
}

} // namespace

int ShowVersion()
{
    QEventLoop loop;
    QObject context;
    struct Found {
        QString name;
        QString path;
        QString version;
    };
    auto found = std::make_shared<std::vector<Found>>();
    QString problem;
    int pending = 0;
    FindTools(&context, [&](const ToolPaths& tools) {
        problem = tools.problem;
        found->push_back({QStringLiteral("SoX"), tools.sox, QString()});
        found->push_back({QStringLiteral("FFmpeg"), tools.ffmpeg, QString()});
        // Flags are matched by index to the order above: SoX gets --version and FFmpeg gets
        // -version.
        const QStringList flags{QStringLiteral("--version"), QStringLiteral("-version")};
        for (size_t i = 0; i < found->size(); ++i) {
            // A missing tool is not run; it is reported as not found.
            if ((*found)[i].path.isEmpty())
                continue;
            ++pending;
            // Each query may take up to 30 seconds. Its standard output is decoded as local 8-bit
            // text.
            ToolRun::Start({(*found)[i].path, {flags.at(qsizetype(i))}}, &context,
                           std::chrono::seconds(30), [&, found, i](const ToolResult& result) {
                               (*found)[i].version =
                                   VersionOf(QString::fromLocal8Bit(result.standardOutput));
                               if (--pending == 0)
                                   loop.quit();
                           });
        }
        // Quits at once when neither tool was found, since no query will count down.
        if (pending == 0)
            loop.quit();
    });
    loop.exec();

    QString text = QStringLiteral("%1 %2\n").arg(QString::fromLatin1(kProgramName),
                                                 QString::fromLatin1(kVersion));
    for (const Found& tool : std::as_const(*found)) {
        if (tool.path.isEmpty())
            text += QStringLiteral("%1: not found\n").arg(tool.name);
        else
            text +=
                QStringLiteral("%1: %2 (%3)\n")
                    .arg(tool.name, tool.path,
                         tool.version.isEmpty() ? QStringLiteral("version unknown") : tool.version);
    }
    text += QStringLiteral("Qt: %1\n").arg(QString::fromLatin1(qVersion()));
    if (!problem.isEmpty())
        text += problem + u'\n';
    WriteText(stdout, text);
    // Always answers the success status, whether or not the text could be written.
    return kAllConverted;
}

} // namespace brackenhue::cli
