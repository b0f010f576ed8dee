/*
 * Turns FileRecords into lines for people and JSON objects, counts them into Totals, and closes a
 * run with a summary. Every Reporter output goes through write, which calls the beforeWrite hook
 * first and WriteText after it. write reports only the first failed write, through writeFailed.
 * Settings decide the routing: with json, standard output carries JSON and the lines for people go
 * to standard error. Failures may be repeated on standard error so that they reach it once. Every
 * name is shown through QuotedName, and every reason through OneLine, so that each record stays
 * one line.
 */
#include "cli/Reports.h"

#include "cli/CommandLine.h"
#include "cli/Quoting.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace brackenhue::cli {
namespace {

QString Program()
{
    return QString::fromLatin1(kProgramName);
}

QString Shown(const QByteArray& path)
{
    // Quoting comes first, then the separators are made native for display.
    return QDir::toNativeSeparators(QuotedName(path));
}

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(QuotedName(path));
}

QString StatusName(FileRecord::Status status)
{
    switch (status) {
    case FileRecord::Status::Converted:
        return QStringLiteral("converted");
    case FileRecord::Status::Failed:
        return QStringLiteral("failed");
    case FileRecord::Status::Skipped:
        return QStringLiteral("skipped");
    case FileRecord::Status::WouldConvert:
        return QStringLiteral("would convert");
    case FileRecord::Status::WouldFail:
        return QStringLiteral("would fail");
    }
    // Reached only for a value outside the enum; it gives an empty name.
    return QString();
}

bool IsFailure(FileRecord::Status status)
{
    // Skipped counts as a failure here, so a skipped file gets the failure line and a repeat on
    // standard error.
    return status == FileRecord::Status::Failed || status == FileRecord::Status::Skipped ||
           status == FileRecord::Status::WouldFail;
}

// A reason may name a file: its control characters are shown as escapes, so that the line
// stays one line and cannot drive the terminal.
QString OneLine(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029)
            out += code == u'\n' ? QStringLiteral("\\n")
                                 : QStringLiteral("\\u%1").arg(int(code), 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

QString HumanLine(const FileRecord& record)
{
    const QString input = Shown(record.input);
    // A failure shows only its reason, as in "failed: NAME: reason". Other records show
    // "converted: IN -> OUT (route)".
    if (IsFailure(record.status))
        return QStringLiteral("%1: %2: %3\n")
            .arg(StatusName(record.status), input, OneLine(record.reason));
    QString route = record.route ? RouteName(*record.route) : QString();
    // Why a file was (or would be) re-encoded, when the record says.
    if (!record.reason.isEmpty())
        route += QStringLiteral(": ") + OneLine(record.reason);
    return QStringLiteral("%1: %2 -> %3 (%4)\n")
        .arg(StatusName(record.status), input, Shown(record.output), route);
}

QJsonObject JsonObject(const FileRecord& record)
{
    QJsonObject object;
    object.insert(QStringLiteral("type"), QStringLiteral("file"));
    // Spaces become hyphens, so "would convert" becomes "would-convert".
    object.insert(QStringLiteral("status"), StatusName(record.status).replace(u' ', u'-'));
    object.insert(QStringLiteral("input"), QFile::decodeName(record.input));
    // JSON strings are Unicode: a name that is not UTF-8 is given again as bash would write it.
    if (!SurvivesDecoding(record.input))
        object.insert(QStringLiteral("input_escaped"), QuotedName(record.input));
    object.insert(QStringLiteral("output"),
                  record.output.isEmpty() ? QJsonValue() : QJsonValue(record.output));
    object.insert(QStringLiteral("route"),
                  record.route ? QJsonValue(RouteName(*record.route)) : QJsonValue());
    object.insert(QStringLiteral("reason"),
                  record.reason.isEmpty() ? QJsonValue() : QJsonValue(record.reason));
    // The size is written as a double because JSON numbers are doubles.
    object.insert(QStringLiteral("bytes"),
                  record.bytes ? QJsonValue(double(*record.bytes)) : QJsonValue());
    object.insert(QStringLiteral("seconds"), record.seconds);
    return object;
}

QString JsonLine(const QJsonObject& object)
{
    // Compact form keeps each object on one line, so the stream holds one JSON object per line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

} // namespace

bool WriteText(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    const bool flushed = std::fflush(stream) == 0;
    // The write succeeds only when every byte was taken and the flush worked.
    return written == size_t(bytes.size()) && flushed;
}

void Totals::add(const FileRecord& record)
{
    switch (record.status) {
    case FileRecord::Status::Converted:
    case FileRecord::Status::WouldConvert:
        // A dry run's WouldConvert counts as converted. A route is counted only when the record
        // has one.
        ++converted;
        if (record.route)
            ++routes[*record.route];
        break;
    case FileRecord::Status::Failed:
    case FileRecord::Status::WouldFail:
        ++failed;
        break;
    case FileRecord::Status::Skipped:
        ++skipped;
        break;
    }
}

QString SummaryLine(const Totals& totals, qint64 milliseconds, bool dryRun)
{
    QStringList routes;
    // Routes come in the map's key order. With 1500 ms and two failures, the line reads "summary:
    // 0 converted, 2 failed, 0 skipped; routes: none; 1.50 s".
    for (const auto& [route, count] : totals.routes)
        routes << QStringLiteral("%1 %2").arg(RouteName(route)).arg(count);
    const QString counts =
        dryRun ? QStringLiteral("dry run: %1 would be converted, %2 would fail, %3 skipped")
               : QStringLiteral("%1 converted, %2 failed, %3 skipped");
    return QStringLiteral("summary: %1; routes: %2; %3 s\n")
        .arg(counts.arg(totals.converted).arg(totals.failed).arg(totals.skipped),
             routes.isEmpty() ? QStringLiteral("none") : routes.join(QStringLiteral(", ")))
        .arg(double(milliseconds) / 1000.0, 0, 'f', 2);
}

Reporter::Reporter(const Settings& settings)
    : settings_(settings)
{
}

void Reporter::write(std::FILE* stream, const QString& text)
{
    if (beforeWrite)
        beforeWrite();
    // failed_ makes writeFailed fire only for the first failing write. Later writes are still
    // attempted.
    if (!WriteText(stream, text) && !failed_) {
        failed_ = true;
        if (writeFailed)
            writeFailed();
    }
}

void Reporter::file(const FileRecord& record)
{
    if (settings_.json)
        write(stdout, JsonLine(JsonObject(record)));
    // The lines for people go where JSON does not.
    std::FILE* lines = settings_.json ? stderr : stdout;
    const bool linesOnErrorStream = settings_.json || settings_.outputIsErrorStream;
    if (!settings_.quiet)
        write(lines, HumanLine(record));
    // The failure goes to standard error again only when the human line was not written (quiet) or
    // went elsewhere. A plain run with separate streams therefore gets both lines. With json, or
    // with one file behind both streams, the failure is not repeated.
    if (IsFailure(record.status) && (settings_.quiet || !linesOnErrorStream))
        write(stderr, QStringLiteral("%1: %2: %3\n")
                          .arg(Program(), Shown(record.input), OneLine(record.reason)));
}

void Reporter::summary(const Totals& totals, qint64 milliseconds)
{
    if (settings_.json) {
        QJsonObject routes;
        for (const auto& [route, count] : totals.routes)
            routes.insert(RouteName(route), count);
        QJsonObject object;
        object.insert(QStringLiteral("type"), QStringLiteral("summary"));
        object.insert(QStringLiteral("dry_run"), settings_.dryRun);
        object.insert(QStringLiteral("converted"), totals.converted);
        object.insert(QStringLiteral("failed"), totals.failed);
        object.insert(QStringLiteral("skipped"), totals.skipped);
        object.insert(QStringLiteral("routes"), routes);
        object.insert(QStringLiteral("seconds"), double(milliseconds) / 1000.0);
        write(stdout, JsonLine(object));
    }
    if (!settings_.quiet)
        write(settings_.json ? stderr : stdout,
              SummaryLine(totals, milliseconds, settings_.dryRun));
    // Skipped items stay out of the total: 2 failed and 3 converted give "2 of 5 files could not
    // be converted."
    const int total = totals.converted + totals.failed;
    if (totals.failed > 0)
        error(QStringLiteral("%1 of %2 files %3.")
                  .arg(totals.failed)
                  .arg(total)
                  .arg(settings_.dryRun ? QStringLiteral("would fail")
                                        : QStringLiteral("could not be converted")));
    if (totals.skipped > 0)
        error(QStringLiteral("%1 %2 skipped.")
                  .arg(totals.skipped)
                  .arg(totals.skipped == 1 ? QStringLiteral("file or folder was")
                                           : QStringLiteral("files or folders were")));
}

void Reporter::error(const QString& text)
{
    // Each non-empty line of the text gets its own program prefix. OneLine then escapes any
    // remaining control characters.
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        write(stderr, QStringLiteral("%1: %2\n").arg(Program(), OneLine(line)));
}

} // namespace brackenhue::cli
