#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace brackenhue {

// Where users send a screenshot of an error report.
inline constexpr char kSupportAddress[] = "support@vellumark.example";
inline constexpr char kErrorReportCaption[] = "Application Error";

// Step numbers of a reporting procedure run 100, 102, 104... in the order the steps stand.
constexpr int StepNumber(int ordinal)
{
    return 100 + 2 * ordinal;
}

// The report text: the description, the location and step, and after an empty line the request
// for a screenshot. Line ends are the report's own ("\r\n", then "\r\r"); DisplayText() turns
// them into plain newlines for a label or a terminal.
QString ComposeErrorReport(const QString& description, const QString& locationText, int step);
QString DisplayText(const QString& text);

// Shows an error report and returns once the user has acknowledged it.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void showErrorReport(const QString& text) = 0;
};

// A failure with a description for the user, thrown by a step that cannot go on.
class StepFailure : public std::runtime_error {
public:
    explicit StepFailure(const QString& description)
        : std::runtime_error(description.toStdString())
    {
    }
};

// The error trap of one activation of a reporting procedure. Each step runs through run(): a
// failure is reported with the procedure's location text and the step's number, and the
// procedure then carries on with its next step, as if the failing step had produced nothing.
class StepGuard {
public:
    StepGuard(const char* locationText, ErrorReporter& reporter)
        : location_(QString::fromLatin1(locationText))
        , reporter_(&reporter)
    {
    }

    int currentStep() const { return step_; }
    const QString& locationText() const { return location_; }

    // Runs one numbered step; answers whether it completed.
    template <class Step> bool run(int stepNumber, Step&& step) noexcept
    {
        step_ = stepNumber;
        try {
            step();
            return true;
        } catch (const std::exception& failure) {
            report(QString::fromStdString(failure.what()));
        } catch (...) {
            report(QString());
        }
        return false;
    }

    // Reports a failure that a step found without throwing.
    void report(const QString& description) noexcept;

private:
    QString location_;
    ErrorReporter* reporter_;
    int step_ = StepNumber(0);
};

} // namespace brackenhue
