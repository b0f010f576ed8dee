#include "shared/ErrorReport.h"

namespace brackenhue {

QString ComposeErrorReport(const QString& description, const QString& locationText, int step)
{
    return description + QStringLiteral("\r\n") + locationText + QStringLiteral("at line ") +
           QString::number(step) +
           QStringLiteral("\r\rPlease email screenshot of this message to ") +
           QString::fromLatin1(kSupportAddress);
}

QString DisplayText(const QString& text)
{
    QString display = text;
    display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    display.replace(u'\r', u'\n');
    return display;
}

void StepGuard::report(const QString& description) noexcept
{
    try {
        reporter_->showErrorReport(ComposeErrorReport(description, location_, step_));
    } catch (...) {
        // A report that cannot be shown must not take the procedure down with it.
    }
}

} // namespace brackenhue
