/*
 * Checks two helpers of the window's classic naming: AttributeValue, which sums facts about a path
 * into one number or gives nothing for a missing path, and WalkReports, which turns a folder
 * walk's failures into composed error reports.
 */
#include "filelist/FolderScan.h"
#include "shared/ErrorReport.h"
#include "support/Mp3Fixtures.h"
#include "ui/ClassicNames.h"
#include "ui/Locations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace brackenhue;

namespace {

// The window's attribute values are the sums its rules compare against: 34 (hidden plus
// archive) is the file the walk leaves out, and a link adds 1024 to what it points to.
TEST(ClassicNames, AttributeValuesAreTheSumsOfTheFacts)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char* file : {"/file", "/.hidden", "/.readonly"})
        testing_support::WriteAll(root + QString::fromLatin1(file), "data");
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/.readonly"), QFile::ReadOwner));
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/.readonly"), root + QStringLiteral("/.link")));
    ASSERT_TRUE(
        QFile::link(root + QStringLiteral("/folder"), root + QStringLiteral("/folderlink")));

    // From the table: a plain file is 32, a dot name adds 2, read-only adds 1 (32 + 2 + 1 = 35), a
    // folder is 16, and a link adds 1024 to its target (1024 + 35 = 1059, 1024 + 16 = 1040).
    const struct {
        const char* path;
        std::optional<int> value;
    } cases[] = {
        {"/file", 32},    {"/.hidden", 34},       {"/.readonly", 35},         {"/folder/", 16},
        {"/.link", 1059}, {"/folderlink/", 1040}, {"/missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AttributeValue(root + QString::fromLatin1(c.path)), c.value);
    }
}

TEST(ClassicNames, WalkFailuresBecomeReportsOfTheWalksLocation)
{
    ScanResult result;
    result.failures = {{QStringLiteral("first"), StepNumber(2)},
                       {QStringLiteral("second"), StepNumber(6)}};
    const QString location = QString::fromLatin1(location::kGetSubDirectories2016);
    // Steps 2 and 6 come back as 104 and 112: one report per failure, in the failures' order, each
    // with the walk's location.
    EXPECT_EQ(WalkReports(result),
              QStringList({ComposeErrorReport(QStringLiteral("first"), location, 104),
                           ComposeErrorReport(QStringLiteral("second"), location, 112)}));
}

} // namespace
