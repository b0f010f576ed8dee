/*
 * Tests how error reports are written and how StepGuard runs numbered steps. A report joins a
 * description, a location text and a line number, then adds a closing request. StepGuard catches
 * whatever a step throws, hands a report to its ErrorReporter and lets later steps run.
 * RecordingReporter collects the texts so they can be checked.
 */
#include "shared/ErrorReport.h"
#include "ui/Locations.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using namespace brackenhue;

namespace {

// Keeps every report text in the order received, in place of showing it.
class RecordingReporter final : public ErrorReporter {
public:
    void showErrorReport(const QString& text) override { reports << text; }
    QStringList reports;
};

// Report layout: description, CR LF, location, "at line" and the number, two CRs, then the closing
// request ending in kSupportAddress.
TEST(ErrorReport, ComposedTextIsExact)
{
    EXPECT_EQ(ComposeErrorReport(QStringLiteral("Disk full"),
                                 QString::fromLatin1(location::kGetSubDirectories2016), 104),
              QStringLiteral("Disk full\r\nin FennickTitle2021/08/31.AddFolder."
                             "GetSubDirectories2016 at line 104\r\rPlease email screenshot of this "
                             "message to ") +
                  QString::fromLatin1(kSupportAddress));
    // An empty description leaves the first line empty; the rest is unchanged.
    EXPECT_TRUE(ComposeErrorReport(QString(), QStringLiteral("in X "), 100)
                    .startsWith(QStringLiteral("\r\nin X at line 100\r\r")));
    // DisplayText turns CR LF into one line break and a lone CR into another: "a\r\nb\r\rc"
    // becomes "a\nb\n\nc".
    EXPECT_EQ(DisplayText(QStringLiteral("a\r\nb\r\rc")), QStringLiteral("a\nb\n\nc"));
}

// Every location text shares one prefix and ends in a space, so "at line" follows after a single
// space.
TEST(ErrorReport, LocationTextsFollowOneRule)
{
    for (const char* text :
         {location::kPushButton1Click, location::kPushButton2Click, location::kPushButton3Click,
          location::kPushButton4Click, location::kPushButton5Click, location::kPushButton7Click,
          location::kFormLoad, location::kGetBitrateOfMP3, location::kGetBitrateCombo}) {
        const QString location = QString::fromLatin1(text);
        EXPECT_TRUE(location.startsWith(QStringLiteral("in Hollin2021/08/31."))) << text;
        EXPECT_TRUE(location.endsWith(u' ')) << text;
    }
}

TEST(StepGuard, ReportsWithTheStepNumberAndCarriesOn)
{
    RecordingReporter reporter;
    StepGuard guard(location::kPushButton2Click, reporter);
    EXPECT_EQ(guard.currentStep(), 100);

    QStringList done;
    // run returns true when the step finishes and false when it throws.
    EXPECT_TRUE(guard.run(StepNumber(1), [&] { done << QStringLiteral("first"); }));
    EXPECT_FALSE(guard.run(StepNumber(2), [&] {
        // A StepFailure's text becomes the report's first line; the statement after the throw is
        // never reached.
        throw StepFailure(QStringLiteral("Cannot write \"/tmp/x\""));
        done << QStringLiteral("never");
    }));
    EXPECT_FALSE(guard.run(StepNumber(3), [] { throw std::bad_alloc(); }));
    // A thrown value that is not an exception carries no description, so its report begins with
    // the bare line break.
    EXPECT_FALSE(guard.run(StepNumber(4), [] { throw 42; }));
    EXPECT_TRUE(guard.run(StepNumber(5), [&] { done << QStringLiteral("after"); }));

    // Only the steps that finished added to the list; the step after the failures still ran.
    EXPECT_EQ(done, (QStringList{QStringLiteral("first"), QStringLiteral("after")}));
    // One report for each of the three failing steps.
    ASSERT_EQ(reporter.reports.size(), 3);
    EXPECT_TRUE(reporter.reports[0].startsWith(
        QStringLiteral("Cannot write \"/tmp/x\"\r\nin Hollin2021/08/31.Form1.PushButton2_Click "
                       "at line 104\r\r")));
    EXPECT_TRUE(reporter.reports[1].contains(QStringLiteral("at line 106")));
    EXPECT_TRUE(reporter.reports[2].startsWith(QStringLiteral("\r\n"))); // no description known
    EXPECT_EQ(guard.currentStep(), 110);
}

// A reporter that throws while reporting must not stop the guard's later steps.
TEST(StepGuard, AReporterThatFailsDoesNotEndTheProcedure)
{
    class Throwing final : public ErrorReporter {
    public:
        void showErrorReport(const QString&) override { throw std::runtime_error("no display"); }
    } reporter;
    StepGuard guard(location::kFormLoad, reporter);
    EXPECT_FALSE(guard.run(StepNumber(1), [] { throw std::runtime_error("x"); }));
    bool reached = false;
    EXPECT_TRUE(guard.run(StepNumber(2), [&] { reached = true; }));
    EXPECT_TRUE(reached);
}

} // namespace
