// The main window driven as a user would: start-up from the settings store, the queue's
// editing, the buttons that fill it, the output-folder picker and the sample files. Dialogs are
// answered by a stand-in; everything else is real.
#include "engine/Bitrate.h"
#include "samples/SampleFiles.h"
#include "settings/Settings.h"
#include "shared/ErrorReport.h"
#include "support/FakeDialogs.h"
#include "support/Mp3Fixtures.h"
#include "support/PrivateSettings.h"
#include "ui/Locations.h"
#include "ui/MainWindow.h"
#include "ui/StartUp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

using namespace brackenhue;
using namespace testing_support;

namespace {

// Reads one key from the store StoredSettings returns, with "<absent>" as the fallback, so a test
// can tell a key that was never written from one written as an empty string.
QString Setting(setting::Key key)
{
    return StoredSettings().text(key, QStringLiteral("<absent>"));
}

// Writes a key as plain text; tests call it before open() so that the window's start-up reads the
// value.
void WriteSetting(setting::Key key, const QString& value)
{
    StoredSettings().setText(key, value);
}

// Each test gets a fresh temporary folder that plays the program folder, with a Samples subfolder,
// the two pointer files copied from the build's bin folder and three placeholder samples. Members
// are destroyed in reverse order, so window_ goes first, before the dialogs object it was given
// and before the temporary folder.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary folder could not be made, the fatal assertion ends SetUp here and
        // nothing below is written.
        ASSERT_TRUE(dir_.isValid());
        program_ = dir_.filePath(QStringLiteral("program"));
        QDir().mkpath(program_ + QStringLiteral("/Samples"));
        const QString bin = QStringLiteral(BRACKENHUE_BIN_DIR);
        // The window's hand pointer and the list's drag pointer are loaded from these two files;
        // the pointer tests expect bitmap cursors from them.
        for (const char* name : {"HAND-M.CUR", "drag.ico"})
            QFile::copy(bin + u'/' + QLatin1String(name), program_ + u'/' + QLatin1String(name));
        // Written out of alphabetical order (b, a, c), so the sample tests, which expect a, b, c,
        // show that the record is sorted by name.
        for (const char* name : {"b-tone.mp3", "a-voice.mp3", "c-pan.mp3"})
            WriteAll(sample(name), QByteArray("sample"));
    }

    QString sample(const char* name) const
    {
        return program_ + QStringLiteral("/Samples/") + QLatin1String(name);
    }

    // The draw lambda always returns the given number, so a test decides whether the home-page
    // draw is won. make_unique builds the new window before the assignment destroys any earlier
    // one, which is why tests call window_.reset() between windows.
    MainWindow& open(int draw = 1)
    {
        window_ = std::make_unique<MainWindow>(
            dialogs_, WindowEnvironment{program_, [draw] { return draw; }, homePage_});
        return *window_;
    }

    // A path inside the temporary folder but outside the program folder, used for scan trees and
    // dropped files.
    QString path(const QString& name) const { return dir_.filePath(name); }

    PrivateSettings settings_;
    QTemporaryDir dir_;
    QString program_;
    QString homePage_ = QStringLiteral("https://maker.example/brackenhue");
    FakeDialogs dialogs_;
    std::unique_ptr<MainWindow> window_;
};

// ----- start-up and settings -----

TEST_F(MainWindowTest, FirstStartFillsTheWindowAndWritesItsDefaults)
{
    MainWindow& window = open();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brackenhue"));
    EXPECT_EQ(window.applicationTitle(), QStringLiteral("Brackenhue"));
    EXPECT_EQ(window.Text1->text(), DesktopFolder());
    EXPECT_TRUE(window.Text1->text().endsWith(u'/'));
    // Nineteen bit-rate choices; the default is index 7, whose text is "128 kbps".
    EXPECT_EQ(window.Combo1->count(), 19);
    EXPECT_EQ(window.Combo1->currentIndex(), 7);
    EXPECT_EQ(window.Combo1->currentText(), QStringLiteral("128 kbps"));
    // Both defaults are written at first start, not only when the user changes them.
    EXPECT_EQ(Setting(setting::kOutputFolder), window.Text1->text());
    EXPECT_EQ(Setting(setting::kBitrate), QStringLiteral("128 kbps"));
    // Keys nobody has used yet stay absent.
    for (const setting::Key key :
         {setting::kLastFolder, setting::kLastFolderDot, setting::kExtension})
        EXPECT_EQ(Setting(key), QStringLiteral("<absent>")) << key.name;
    EXPECT_EQ(window.ListView1->headerItem()->text(0), QStringLiteral("MP3 File(s)"));
    // The single column is expected at a fixed width of 466 pixels inside the 520-pixel-wide list.
    EXPECT_EQ(window.ListView1->header()->sectionSize(0), 466);
    EXPECT_TRUE(
        window.ListView1->toolTip().startsWith(QStringLiteral("Drag and drop files here.")));
    // On failure, the reports are joined into the message so the unexpected text shows.
    EXPECT_TRUE(dialogs_.reports.isEmpty()) << dialogs_.reports.join(u'\n').toStdString();
    EXPECT_TRUE(dialogs_.opened.isEmpty());
    EXPECT_FALSE(window.windowIcon().isNull());
    // Command1 takes the focus even though the size test shows it placed out of sight.
    EXPECT_EQ(window.focusWidget(), window.Command1);
}

TEST_F(MainWindowTest, StartUpTakesTheStoredChoicesAsTheyAre)
{
    // Both values go into the store before the window exists, so start-up reads them.
    WriteSetting(setting::kBitrate, QStringLiteral("Same bit rate as input file"));
    WriteSetting(setting::kOutputFolder, QStringLiteral("/srv/music"));
    MainWindow& window = open();
    // "Same bit rate as input file" is the first choice, index 0.
    EXPECT_EQ(window.Combo1->currentIndex(), 0);
    EXPECT_EQ(window.Text1->text(), QStringLiteral("/srv/music")); // no separator is added
    EXPECT_TRUE(window.Check1->isEnabled());
    // With no stored kLossless value, the box starts checked; it is enabled only while the
    // same-rate choice is selected.
    EXPECT_TRUE(window.Check1->isChecked());

    // Every change is written at once.
    window.Combo1->setCurrentText(QStringLiteral("64 kbps"));
    EXPECT_EQ(Setting(setting::kBitrate), QStringLiteral("64 kbps"));
    EXPECT_FALSE(window.Check1->isEnabled()); // a fixed rate always re-encodes
    // Clearing the field stores an empty string, not an absent key.
    window.Text1->clear();
    EXPECT_EQ(Setting(setting::kOutputFolder), QString());
    // keyClicks types one character at a time, and each edit is written, so the final stored value
    // is the whole "/a".
    QTest::keyClicks(window.Text1, QStringLiteral("/a"));
    EXPECT_EQ(Setting(setting::kOutputFolder), QStringLiteral("/a"));
    // Index 0 re-enables the box first; unchecking it then stores the text "False".
    window.Combo1->setCurrentIndex(0);
    window.Check1->setChecked(false);
    EXPECT_EQ(Setting(setting::kLossless), QStringLiteral("False"));
}

TEST_F(MainWindowTest, AStoredBitRateThatIsNoChoiceIsReportedAndKept)
{
    // "999 kbps" is not among the nineteen choices.
    WriteSetting(setting::kBitrate, QStringLiteral("999 kbps"));
    MainWindow& window = open();
    // The combo is left with no selection (-1) rather than falling back to the default.
    EXPECT_EQ(window.Combo1->currentIndex(), -1);
    ASSERT_EQ(dialogs_.reports.size(), 1);
    EXPECT_TRUE(dialogs_.reports[0].contains(QStringLiteral("999 kbps")));
    // The single report names both the bad value and the start-up location kFormLoad.
    EXPECT_TRUE(dialogs_.reports[0].contains(QString::fromLatin1(location::kFormLoad)));
    // The bad stored value is not overwritten with the default.
    EXPECT_EQ(Setting(setting::kBitrate), QStringLiteral("999 kbps"));
    // The rest of the start-up went on.
    EXPECT_EQ(window.Text1->text(), DesktopFolder());
}

TEST_F(MainWindowTest, HomePageOpensOnlyOnTheLuckyDrawOfABuildThatNamesOne)
{
    // Three cases: the winning draw with an address, a losing draw with an address, and the
    // winning draw with an empty address.
    const struct {
        const char* address;
        int draw;
        bool opens;
    } cases[] = {
        {"https://maker.example/brackenhue", kHomePageDraw, true},
        {"https://maker.example/brackenhue", kHomePageDraw + 1, false},
        {"", kHomePageDraw, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        homePage_ = QString::fromLatin1(c.address);
        dialogs_.opened.clear();
        open(c.draw);
        // Exactly one open of the home-page URL is expected, or none at all.
        EXPECT_EQ(dialogs_.opened, c.opens ? QList<QUrl>{QUrl(homePage_)} : QList<QUrl>{});
        // Dropped before the next case, so only one window ever exists at a time.
        window_.reset();
    }
}

TEST_F(MainWindowTest, SkinFileTurnsTheWindowToButtonFaceAndStylesIt)
{
    // Without the skin file, the window background is plain white.
    EXPECT_EQ(open().palette().color(QPalette::Window), QColor(Qt::white));
    window_.reset();
    QDir().mkpath(program_ + QStringLiteral("/x"));
    // A file named o.cjs in the program folder's x subfolder is what the window treats as its
    // skin; here it holds one style rule.
    WriteAll(program_ + QStringLiteral("/x/o.cjs"), "QPushButton { color: #123456; }");
    MainWindow& skinned = open();
    // With the skin, the window and Frame1 both take the palette's Button colour as their
    // background.
    EXPECT_EQ(skinned.palette().color(QPalette::Window), skinned.palette().color(QPalette::Button));
    EXPECT_EQ(skinned.Frame1->palette().color(QPalette::Window),
              skinned.palette().color(QPalette::Button));
    // The skin file's text ends up in the window's own style sheet.
    EXPECT_TRUE(skinned.styleSheet().contains(QStringLiteral("#123456")));
}

// Answers each real dialog as soon as it shows, after noting its caption.
class DialogAnswerer final : public QObject {
public:
    // The filter is installed application-wide in the constructor and removed in the destructor,
    // so it acts only while the object is on the stack.
    DialogAnswerer() { qApp->installEventFilter(this); }
    ~DialogAnswerer() override { qApp->removeEventFilter(this); }
    QStringList captions;

protected:
    // On the Show event of a top-level QDialog, the caption is recorded and reject is queued
    // rather than called at once, so it runs from inside the dialog's own event loop and the
    // blocking call returns. Returning false lets every event go on as normal.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() == QEvent::Show && dialog != nullptr && dialog->isWindow()) {
            captions << dialog->windowTitle();
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
        return false;
    }
};

TEST_F(MainWindowTest, CaptionsAreExactlyTheDesignedOnes)
{
    MainWindow& window = open();
    // Once an application display name is set, Qt appends it to every top-level caption on X11
    // and Wayland ("Application Error — Brackenhue"); the window must set none.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brackenhue"));

    // Created after the window is open, so only the five dialogs below are recorded.
    DialogAnswerer answerer;
    MessageBoxDialogs real;
    real.errorReport(&window, QStringLiteral("in Hollin2021/08/31.Form1.Form_Load at line 100"));
    real.message(&window, window.applicationTitle(), QStringLiteral("Done."));
    real.openFiles(&window, QString::fromLatin1(kAddFilesTitle),
                   QString::fromLatin1(kAddFilesFilter));
    real.browseForFolder(&window, QString::fromLatin1(kFolderPrompt), QString());
    real.inputText(&window, window.applicationTitle(), QString::fromLatin1(kExtensionPrompt),
                   QStringLiteral("mp3"));
    // The captions come in call order: the error report has its own caption, the message and the
    // text prompt use the application title, and the file and folder pickers show the titles
    // passed in.
    EXPECT_EQ(answerer.captions,
              QStringList({QStringLiteral("Application Error"), QStringLiteral("Brackenhue"),
                           QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"),
                           QStringLiteral("Please select folder:"), QStringLiteral("Brackenhue")}));
}

// ----- colours under light and dark themes -----

double Luminance(const QColor& colour)
{
    // Turns one gamma-encoded channel from 0 to 1 into linear light, using the sRGB curve with its
    // 0.03928 threshold; the weighted sum gives relative luminance, from 0 for black to 1 for
    // white.
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The lighter luminance goes on top whatever the argument order. White on black gives (1 +
    // 0.05) / (0 + 0.05) = 21; two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What shows through behind a widget that does not fill its own background.
QColor BackgroundBehind(const QWidget* widget)
{
    // Walks up the parent chain to the first widget that paints its own background or is a window,
    // and returns that widget's background colour. A non-null widget always ends at a window, so
    // the empty colour is returned only for a null pointer.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->autoFillBackground() || w->isWindow())
            return w->palette().color(w->backgroundRole());
    }
    return {};
}

// Starts from a default palette and overrides six roles only: light text (235) on dark window,
// base and button colours; every other role keeps its default.
QPalette DarkTheme()
{
    QPalette dark;
    const QColor window(45, 45, 48);
    const QColor text(235, 235, 235);
    for (const auto& [role, colour] :
         {std::pair{QPalette::Window, window}, std::pair{QPalette::WindowText, text},
          std::pair{QPalette::Base, QColor(30, 30, 30)}, std::pair{QPalette::Text, text},
          std::pair{QPalette::Button, QColor(60, 60, 64)}, std::pair{QPalette::ButtonText, text}})
        dark.setColor(role, colour);
    return dark;
}

class ThemeTest : public MainWindowTest {
protected:
    // Restores the palette captured when the fixture was built, so a failing case cannot leave the
    // dark theme set for later tests.
    void TearDown() override { QApplication::setPalette(lightTheme_); }
    // Whatever palette the application has when the fixture is built is taken as the light theme.
    const QPalette lightTheme_ = QApplication::palette();
};

TEST_F(ThemeTest, CaptionsAndTheCheckBoxStayReadableUnderLightAndDarkThemes)
{
    const struct {
        const char* name;
        bool dark;
        bool skinned;
        bool switchedWhileOpen;
    } cases[] = {
        {"light", false, false, false},         {"dark", true, false, false},
        {"dark, skinned", true, true, false},   {"turned dark while open", true, false, true},
        {"light, skinned", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The switched-while-open case opens under the light theme and turns dark only after the
        // window exists.
        QApplication::setPalette(c.dark && !c.switchedWhileOpen ? DarkTheme() : lightTheme_);
        // The skin folder is removed on every pass, so a skinned case does not carry over into the
        // next one.
        QDir(program_ + QStringLiteral("/x")).removeRecursively();
        if (c.skinned) {
            QDir().mkpath(program_ + QStringLiteral("/x"));
            WriteAll(program_ + QStringLiteral("/x/o.cjs"), "QPushButton { margin: 0; }");
        }
        MainWindow& window = open();
        window.Combo1->setCurrentIndex(kSameBitrateIndex); // the check box is enabled
        if (c.switchedWhileOpen) {
            QApplication::setPalette(DarkTheme());
            // What Qt sends each window when the desktop's theme changes.
            QEvent themeChanged(QEvent::ApplicationPaletteChange);
            // Sent straight to the window, so the window has to react to the theme change itself.
            QApplication::sendEvent(&window, &themeChanged);
        }
        for (const QWidget* label :
             {static_cast<QWidget*>(window.Frame1), static_cast<QWidget*>(window.Frame3),
              static_cast<QWidget*>(window.Check1)}) {
            SCOPED_TRACE(label->objectName().toStdString());
            // 4.5 is the usual minimum contrast for normal-size text; the foreground is compared
            // with what actually shows behind each label, found by BackgroundBehind.
            EXPECT_GE(
                Contrast(label->palette().color(label->foregroundRole()), BackgroundBehind(label)),
                4.5);
        }
        // The designed white stays wherever the theme's text is dark.
        if (!c.dark && !c.skinned) {
            // Only the light, unskinned case must keep the designed white background.
            EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::white));
        }
        // The window is dropped and the light palette restored before the next case builds its
        // own.
        window_.reset();
        QApplication::setPalette(lightTheme_);
    }
}

// ----- the window's size -----

class SizeTest : public MainWindowTest {
protected:
    // The designed size, which is also expected to be the window's minimum size.
    static constexpr QSize kDesigned{536, 458};
    MainWindow& shown()
    {
        MainWindow& window = open();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return window;
    }
    void resizeTo(MainWindow& window, QSize size)
    {
        window.resize(size);
        // The window cannot go below the designed size, so the wait compares against the request
        // grown to at least that size: a request of 300x200 is met by 536x458.
        ASSERT_TRUE(WaitUntil([&] { return window.size() == size.expandedTo(kDesigned); }));
    }
    // Collects the direct children plus four controls that sit inside the frames, keyed by object
    // name.
    static QMap<QString, QRect> geometries(const MainWindow& window)
    {
        QMap<QString, QRect> placed;
        for (const QWidget* control : window.findChildren<QWidget*>(
                 QString(), Qt::FindDirectChildrenOnly)) // and the frames' own controls
            placed[control->objectName()] = control->geometry();
        for (const QWidget* control :
             {static_cast<const QWidget*>(window.Combo1),
              static_cast<const QWidget*>(window.Check1), static_cast<const QWidget*>(window.Text1),
              static_cast<const QWidget*>(window.PushButton7)})
            placed[control->objectName()] = control->geometry();
        // Unnamed child widgets all fall under the empty key, so that entry is dropped before
        // comparing.
        placed.remove(QString());
        return placed;
    }
};

TEST_F(SizeTest, OnlyTheListGrowsAndTheDesignedSizeIsTheSmallest)
{
    MainWindow& window = shown();
    EXPECT_EQ(window.size(), kDesigned);
    EXPECT_EQ(window.minimumSize(), kDesigned);
    const QMap<QString, QRect> designed = geometries(window);
    EXPECT_EQ(designed.value(QStringLiteral("ListView1")), QRect(8, 8, 520, 169));
    EXPECT_EQ(designed.value(QStringLiteral("PushButton2")), QRect(8, 388, 520, 27));

    // Grows the window by 101 pixels in width and 80 in height.
    resizeTo(window, kDesigned + QSize(101, 80));
    const QMap<QString, QRect> grown = geometries(window);
    // Everything below the list moves down by the whole 80 pixels, since only the list grows in
    // height.
    const QPoint down(0, 80);
    // The two button columns share the extra 101 pixels as 50 and 51: the left buttons widen by
    // 50, and the right buttons move 50 to the right and widen by 51.
    const struct {
        const char* name;
        QRect expected;
    } cases[] = {
        {"ListView1", designed[QStringLiteral("ListView1")].adjusted(0, 0, 101, 80)},
        {"PushButton1",
         designed[QStringLiteral("PushButton1")].translated(down).adjusted(0, 0, 50, 0)},
        {"PushButton3",
         designed[QStringLiteral("PushButton3")].translated(50, 80).adjusted(0, 0, 51, 0)},
        {"PushButton4",
         designed[QStringLiteral("PushButton4")].translated(down).adjusted(0, 0, 50, 0)},
        {"PushButton5",
         designed[QStringLiteral("PushButton5")].translated(50, 80).adjusted(0, 0, 51, 0)},
        {"Frame3", designed[QStringLiteral("Frame3")].translated(down).adjusted(0, 0, 101, 0)},
        {"Frame1", designed[QStringLiteral("Frame1")].translated(down).adjusted(0, 0, 101, 0)},
        {"PushButton2",
         designed[QStringLiteral("PushButton2")].translated(down).adjusted(0, 0, 101, 0)},
        {"ProgressBar1",
         designed[QStringLiteral("ProgressBar1")].translated(down).adjusted(0, 0, 101, 0)},
        {"Combo1", designed[QStringLiteral("Combo1")].adjusted(0, 0, 101, 0)},
        {"Check1", designed[QStringLiteral("Check1")].adjusted(0, 0, 101, 0)},
        {"Text1", designed[QStringLiteral("Text1")].adjusted(0, 0, 101, 0)},
        {"PushButton7", designed[QStringLiteral("PushButton7")].translated(101, 0)},
        {"Command1", designed[QStringLiteral("Command1")]}, // stays out of sight
    };
    for (const auto& c : cases)
        EXPECT_EQ(grown.value(QString::fromLatin1(c.name)), c.expected) << c.name;

    // Back to the designed size, everything is where it was; smaller is not possible.
    resizeTo(window, QSize(300, 200));
    EXPECT_EQ(geometries(window), designed);
}

TEST_F(SizeTest, TheSizeIsRememberedOnceTheUserStopsResizing)
{
    // Shown and closed without a resize, so no size is stored.
    shown().close();
    EXPECT_EQ(Setting(setting::kWindowSize), QStringLiteral("<absent>")); // nobody resized it
    window_.reset();

    MainWindow& window = shown();
    resizeTo(window, QSize(700, 520));
    // The size is stored only after resizing has stopped for a while, so the test polls until
    // "700x520" appears.
    ASSERT_TRUE(
        WaitUntil([] { return Setting(setting::kWindowSize) == QStringLiteral("700x520"); }));
    // A resize just before closing is not lost.
    resizeTo(window, QSize(640, 600));
    window.close();
    EXPECT_EQ(Setting(setting::kWindowSize), QStringLiteral("640x600"));
    window_.reset();

    // A new window opens at the stored size.
    EXPECT_EQ(open().size(), QSize(640, 600));
    window_.reset();
    const struct {
        const char* stored;
        QSize opened;
    } cases[] = {
        {"300x200", kDesigned}, {"garbage", kDesigned}, {"-5x600", kDesigned}, {"", kDesigned}};
    for (const auto& c : cases) {
        WriteSetting(setting::kWindowSize, QString::fromLatin1(c.stored));
        EXPECT_EQ(open().size(), c.opened) << c.stored;
        window_.reset();
    }
    // A size kept from a larger screen is cut to this one.
    WriteSetting(setting::kWindowSize, QStringLiteral("30000x20000"));
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    // A stored size larger than the screen is cut to the screen's available area, but never below
    // the designed size.
    EXPECT_EQ(open().size(), screen.expandedTo(kDesigned));
}

TEST(ApplicationTitle, CutsAtTheLastBlankAtLeastOnce)
{
    // Ten words of "abcd" with single blanks between them, 49 characters after trimming.
    const QString tenWords = QStringLiteral("abcd ").repeated(10).trimmed(); // 49 characters
    const struct {
        QString name;
        QString title;
    } cases[] = {
        {tenWords, QStringLiteral("abcd ").repeated(8).trimmed()},
        {QStringLiteral("Short Tool Name"), QStringLiteral("Short Tool")},
        {QStringLiteral("Brackenhue"), QStringLiteral("Brackenhue")}, // nothing to cut at
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationTitleFor(c.name), c.title) << c.name.toStdString();
}

// ----- the pointer -----

void MoveOver(QWidget* widget)
{
    // A synthetic move at (2, 2) inside the widget, with the matching global position; it is sent
    // straight to the widget, so the real pointer does not move.
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

TEST_F(MainWindowTest, ButtonsShowTheHandAndTheBackgroundTheDefaultUnlessBusy)
{
    MainWindow& window = open();
    MoveOver(window.PushButton3);
    // Over PushButton3, the window reports the custom hand pointer.
    EXPECT_EQ(window.pointerCode(), PointerCode::Custom);
    EXPECT_EQ(window.cursor().shape(), Qt::BitmapCursor); // the hand from HAND-M.CUR
    // The hand's hot spot is at (6, 0), the tip of the pointer image.
    EXPECT_EQ(window.cursor().hotSpot(), QPoint(6, 0));
    MoveOver(window.Frame1);
    EXPECT_EQ(window.pointerCode(), PointerCode::Default);
    // After PushButton7, moving over the window's own background returns the pointer to the
    // default.
    MoveOver(window.PushButton7);
    MoveOver(&window);
    EXPECT_EQ(window.pointerCode(), PointerCode::Default);

    // A scan holds the busy pointer; hovering leaves it in place.
    const QString tree = path(QStringLiteral("tree"));
    QDir().mkpath(tree);
    // One answer each is queued for the extension prompt and the folder picker, so the scan starts
    // without a real dialog.
    dialogs_.textAnswers << QStringLiteral("mp3");
    dialogs_.folderAnswers << tree;
    QSignalSpy finished(&window, &MainWindow::scanFinished);
    // The click returns while the scan is still running: the pointer is already busy here, and
    // scanFinished arrives later.
    window.PushButton3_Click();
    EXPECT_EQ(window.pointerCode(), PointerCode::Busy);
    MoveOver(window.PushButton1);
    MoveOver(window.Text1);
    EXPECT_EQ(window.pointerCode(), PointerCode::Busy);
    // Waits up to ten seconds for the scan; the pointer goes back to the default only after it
    // ends.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(window.pointerCode(), PointerCode::Default);
}

// ----- editing the queue -----

class QueueTest : public MainWindowTest {
protected:
    // Every queue test starts with five entries, /q/1.mp3 to /q/5.mp3, in that order.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        open();
        for (const char* entry : {"/q/1.mp3", "/q/2.mp3", "/q/3.mp3", "/q/4.mp3", "/q/5.mp3"})
            window_->AddEntry(QString::fromLatin1(entry));
    }
    FileListView& list() { return *window_->ListView1; }
    // Takes a 1-based row number, like the list's own indices, and converts it to Qt's 0-based
    // item index.
    QPoint centreOf(int index)
    {
        return list().visualItemRect(list().topLevelItem(index - 1)).center();
    }
    void select(int index) { list().setCurrentItem(list().topLevelItem(index - 1)); }
    // Takes the one character after "/q/", so "/q/2.mp3" becomes "2"; this works only for
    // single-digit entry names.
    QStringList names() const
    {
        QStringList short_;
        for (const QString& entry : window_->entries())
            short_ << entry.mid(3, 1);
        return short_;
    }
};

TEST_F(QueueTest, DeleteAndDoubleClickRemoveTheSelectedEntry)
{
    select(2);
    // Backspace and the A key leave the queue as it was; only Delete removes an entry.
    QTest::keyClick(&list(), Qt::Key_Backspace);
    QTest::keyClick(&list(), Qt::Key_A);
    EXPECT_EQ(names(), QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                    QStringLiteral("4"), QStringLiteral("5")}));
    // Removes the selected second entry.
    QTest::keyClick(&list(), Qt::Key_Delete);
    EXPECT_EQ(names(), QStringList({QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("4"),
                                    QStringLiteral("5")}));
    // After the removal, row 3 holds entry "4", so the double-click removes "4".
    QTest::mouseDClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(3));
    EXPECT_EQ(names(),
              QStringList({QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("5")}));

    // PushButton4 empties the whole queue.
    window_->PushButton4_Click();
    EXPECT_EQ(list().count(), 0);
    QTest::keyClick(&list(), Qt::Key_Delete); // an empty list stays empty, without a fault
    EXPECT_EQ(list().count(), 0);
}

TEST_F(QueueTest, NothingIsRemovedWhileTheWindowIsBusy)
{
    // A scan of a folder that takes a while holds the busy pointer.
    const QString tree = path(QStringLiteral("tree"));
    // Two hundred nested folders with no files make the scan last long enough for the clicks below
    // to land while it runs.
    for (int i = 0; i < 200; ++i)
        QDir().mkpath(tree + QStringLiteral("/d%1/e").arg(i));
    dialogs_.textAnswers << QStringLiteral("mp3");
    dialogs_.folderAnswers << tree;
    QSignalSpy finished(window_.get(), &MainWindow::scanFinished);
    window_->PushButton3_Click();
    // Fatal if the scan has already ended, since the rest of the test depends on the busy state.
    ASSERT_EQ(window_->pointerCode(), PointerCode::Busy);

    // Delete, double-click and the clear button are all expected to be ignored while busy, leaving
    // all five entries.
    select(2);
    QTest::keyClick(&list(), Qt::Key_Delete);
    QTest::mouseDClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(3));
    QTest::mouseClick(window_->PushButton4, Qt::LeftButton);
    EXPECT_EQ(list().count(), 5);
    // The scan may have finished during the clicks, and wait() catches only a later emission, so
    // the count is checked first.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    // Once the scan is over, the same clear button works.
    QTest::mouseClick(window_->PushButton4, Qt::LeftButton);
    EXPECT_EQ(list().count(), 0);
}

void DragWithHeldButton(FileListView& list, QPoint to, int screenY)
{
    // The pointer is sent as held with the left button. The local position picks the row under it,
    // and the screen row is given on its own, so tests can place the pointer high or low on the
    // screen without moving the row.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(to.x(), screenY), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &move);
}

TEST_F(QueueTest, DraggingAnEntryExchangesItWithEachEntryThePointerEnters)
{
    // The press records the dragged row and switches the viewport to the drag pointer.
    QTest::mousePress(list().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(2));
    EXPECT_EQ(list().draggedIndex(), 2);
    EXPECT_EQ(list().viewport()->cursor().shape(), Qt::BitmapCursor); // drag.ico
    // Straight onto entry 5: only 2 and 5 change places.
    DragWithHeldButton(list(), centreOf(5), 340);
    EXPECT_EQ(names(), QStringList({QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("3"),
                                    QStringLiteral("4"), QStringLiteral("2")}));
    EXPECT_EQ(list().draggedIndex(), 5);
    // The current item follows the dragged entry to row 5, item index 4.
    EXPECT_EQ(list().currentItem(), list().topLevelItem(4));
    // Back up over 4: the dragged path follows the pointer.
    DragWithHeldButton(list(), centreOf(4), 340);
    EXPECT_EQ(names(), QStringList({QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("3"),
                                    QStringLiteral("2"), QStringLiteral("4")}));
    QTest::mouseRelease(list().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(4));
    // Releasing the button restores the arrow pointer.
    EXPECT_EQ(list().viewport()->cursor().shape(), Qt::ArrowCursor);
    // Without the button held, moving changes nothing.
    QMouseEvent hover(QEvent::MouseMove, QPointF(centreOf(1)), QPointF(centreOf(1)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list().viewport(), &hover);
    EXPECT_EQ(names(), QStringList({QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("3"),
                                    QStringLiteral("2"), QStringLiteral("4")}));
}

TEST_F(QueueTest, DraggingOverAnEqualTextChangesNothing)
{
    // Row 4 is given the same text as row 2 before the drag starts.
    list().topLevelItem(3)->setText(0, QStringLiteral("/q/2.mp3"));
    QTest::mousePress(list().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(2));
    // Entering a row whose text equals the dragged one exchanges nothing, and the dragged row
    // stays 2.
    DragWithHeldButton(list(), centreOf(4), 340);
    EXPECT_EQ(names(), QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                    QStringLiteral("2"), QStringLiteral("5")}));
    EXPECT_EQ(list().draggedIndex(), 2);
}

TEST_F(QueueTest, DraggingNearTheScreenEdgesBringsTheNeighbourIntoView)
{
    // Fifty-five more entries make 60, enough for the list to scroll.
    for (int i = 6; i <= 60; ++i)
        window_->AddEntry(QStringLiteral("/q/%1.mp3").arg(i));
    // True only when the row's whole rectangle lies inside the viewport.
    const auto visible = [this](int index) {
        return list().viewport()->rect().contains(
            list().visualItemRect(list().topLevelItem(index - 1)));
    };
    // Screen rows: above 305 shows the entry above, from 365 the one below, between nothing.
    const struct {
        int screenY;
        bool aboveShown;
    } cases[] = {{100, true}, {304, true}, {305, false}, {364, false}};
    for (const auto& c : cases) {
        // Item index 29 is row 30, so row 30 goes to the top and row 29 is just out of sight; each
        // pass scrolls again before dragging.
        list().scrollToItem(list().topLevelItem(29), QAbstractItemView::PositionAtTop);
        ASSERT_FALSE(visible(29));
        select(31);
        QTest::mousePress(list().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(31));
        // Dragging row 31 onto row 30 exchanges them and makes 30 the dragged row; the screen row
        // alone decides whether row 29 scrolls in.
        DragWithHeldButton(list(), centreOf(30), c.screenY);
        QTest::mouseRelease(list().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(30));
        EXPECT_EQ(visible(29), c.aboveShown) << c.screenY;
        EXPECT_EQ(list().draggedIndex(), 30);
    }
    // Low on the screen, the entry below comes into view.
    list().scrollToItem(list().topLevelItem(9), QAbstractItemView::PositionAtBottom);
    ASSERT_FALSE(visible(11));
    select(9);
    QTest::mousePress(list().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(9));
    // Screen row 400 is in the low band, so the entry below the target, row 11, is scrolled into
    // view.
    DragWithHeldButton(list(), centreOf(10), 400);
    EXPECT_TRUE(visible(11));
    // At the first entry there is nothing above to show, and nothing fails.
    list().scrollToTop();
    QTest::mousePress(list().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(2));
    // Dragging onto the first row high on the screen has no row above to show; the exchange still
    // happens.
    DragWithHeldButton(list(), centreOf(1), 100);
    EXPECT_EQ(list().draggedIndex(), 1);
}

// ----- filling the queue -----

TEST_F(MainWindowTest, AddFilesQueuesWhatTheDialogReturns)
{
    MainWindow& window = open();
    // With no answer queued, the file dialog is cancelled and nothing is queued.
    window.PushButton1_Click(); // cancelled
    EXPECT_TRUE(window.entries().isEmpty());
    // The dialog gets the title and filter shown here.
    EXPECT_EQ(dialogs_.titles.first(),
              QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    EXPECT_EQ(dialogs_.filters.first(), QStringLiteral("MP3 File (*.mp3)"));

    // Two answers are queued: a single file, then three files.
    dialogs_.fileAnswers << QStringList{QStringLiteral("/music//one.mp3")}
                         << QStringList{QStringLiteral("/x.mp3"), QStringLiteral("/m//b.mp3"),
                                        QStringLiteral("/music//one.mp3")};
    window.PushButton1_Click();
    window.PushButton1_Click();
    // A single returned file is kept exactly, double slash included. Paths from a multi-file
    // answer are cleaned ("/m//b.mp3" becomes "/m/b.mp3"), and no duplicate check is made, so
    // "/music/one.mp3" is queued beside its uncleaned twin.
    EXPECT_EQ(window.entries(),
              QStringList({QStringLiteral("/music//one.mp3"), // one file: exactly as returned
                           QStringLiteral("/x.mp3"), QStringLiteral("/m/b.mp3"),
                           QStringLiteral("/music/one.mp3")}));
}

TEST_F(MainWindowTest, FolderButtonAsksForAnExtensionAndAFolderAndRemembersBoth)
{
    MainWindow& window = open();
    // With no answer queued, the extension prompt is cancelled: it offered "mp3" under the
    // application title, and nothing is stored.
    window.PushButton3_Click(); // the extension prompt cancelled
    EXPECT_EQ(dialogs_.prompts.first(), QString::fromLatin1(kExtensionPrompt));
    EXPECT_EQ(dialogs_.defaults.first(), QStringLiteral("mp3"));
    EXPECT_EQ(dialogs_.captions.first(), QStringLiteral("Brackenhue"));
    EXPECT_EQ(Setting(setting::kExtension), QStringLiteral("<absent>"));

    // An answer is stored as typed, also when the folder picker is then cancelled.
    dialogs_.textAnswers << QStringLiteral(" mp3");
    window.PushButton3_Click();
    EXPECT_EQ(Setting(setting::kExtension), QStringLiteral(" mp3"));
    EXPECT_EQ(Setting(setting::kLastFolder), QStringLiteral("<absent>"));
    EXPECT_EQ(window.pointerCode(), PointerCode::Default);

    const QString tree = path(QStringLiteral("tree"));
    // The tree holds an upper-case .MP3 that must be found, a file starting with a tilde that must
    // be skipped, and a text file that must be skipped.
    QDir().mkpath(tree + QStringLiteral("/sub"));
    WriteAll(tree + QStringLiteral("/a.mp3"), "x");
    WriteAll(tree + QStringLiteral("/sub/B.MP3"), "x");
    WriteAll(tree + QStringLiteral("/sub/~lock.mp3"), "x");
    WriteAll(tree + QStringLiteral("/notes.txt"), "x");
    QSignalSpy finished(&window, &MainWindow::scanFinished);
    // Each pass answers both prompts and waits for the scan; entries are not deduplicated between
    // scans.
    for (int scan = 0; scan < 2; ++scan) { // scanning twice queues everything twice
        dialogs_.textAnswers << QStringLiteral("mp3");
        dialogs_.folderAnswers << tree;
        window.PushButton3_Click();
        ASSERT_TRUE(finished.wait(10000));
    }
    // The third prompt, the first scan, offers the stored " mp3" as its default.
    EXPECT_EQ(dialogs_.defaults[2], QStringLiteral(" mp3"));
    // The second scan's picker starts at the folder stored by the first scan.
    EXPECT_EQ(dialogs_.startFolders.last(), tree);
    EXPECT_EQ(Setting(setting::kLastFolder), tree);
    const QStringList once{tree + QStringLiteral("/a.mp3"), tree + QStringLiteral("/sub/B.MP3")};
    // Each scan queues the matches in the order shown, a.mp3 before sub/B.MP3.
    EXPECT_EQ(window.entries(), once + once);
    // The folder scan stores only kLastFolder; the output picker's kLastFolderDot is untouched.
    EXPECT_EQ(Setting(setting::kLastFolderDot), QStringLiteral("<absent>"));
}

QMimeData* UrlData(const QStringList& paths)
{
    // Returned as a heap object for the caller to own; the test keeps it in a unique_ptr for both
    // the enter and the drop events.
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

TEST_F(MainWindowTest, DropsTakeLocalFilesAndFoldersInTheirOrder)
{
    MainWindow& window = open();
    FileListView& list = *window.ListView1;
    const QPoint at(10, 10);

    // Only local files and folders may be dropped.
    QMimeData text;
    // Plain text and a web URL are both refused when the drag enters.
    text.setText(QStringLiteral("/some/file.mp3"));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/a.mp3"))});
    for (QMimeData* refused : {&text, &web}) {
        QDragEnterEvent enter(at, Qt::CopyAction, refused, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &enter);
        EXPECT_FALSE(enter.isAccepted());
    }

    const QString folder = path(QStringLiteral("dropped"));
    QDir().mkpath(folder + QStringLiteral("/deep"));
    // The folder holds a non-MP3 file, an MP3 one level down and a tilde-named MP3.
    WriteAll(folder + QStringLiteral("/cover.jpg"), "x");
    WriteAll(folder + QStringLiteral("/deep/song.mp3"), "x");
    WriteAll(folder + QStringLiteral("/~temp.mp3"), "x");
    const QString notes = path(QStringLiteral("notes.txt"));
    WriteAll(notes, "x");
    const QString missing = path(QStringLiteral("gone.mp3"));
    // A loose text file, the folder, and a path that does not exist, in that order.
    std::unique_ptr<QMimeData> files(UrlData({notes, folder, missing}));
    QDragEnterEvent enter(at, Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());

    window.AddEntry(QStringLiteral("/already/queued.mp3"));
    QSignalSpy finished(&window, &MainWindow::scanFinished);
    // The same mime data is dropped at the same point after the accepted enter; the drop leads to
    // a scan, so the test waits for scanFinished.
    QDropEvent drop(QPointF(at), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &drop);
    ASSERT_TRUE(finished.wait(10000));
    // The existing entry stays first and the dropped items follow in drop order. Loose files are
    // queued whatever their extension, even when missing. A folder is expanded to its files, the
    // JPEG included, with the tilde file left out.
    EXPECT_EQ(window.entries(), QStringList({QStringLiteral("/already/queued.mp3"), notes,
                                             folder + QStringLiteral("/cover.jpg"),
                                             folder + QStringLiteral("/deep/song.mp3"), missing}));
    EXPECT_EQ(window.pointerCode(), PointerCode::Default);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

// ----- the output folder -----

TEST_F(MainWindowTest, OutputPickerStartsAtTheLastPickedFolderAndAddsTheSeparator)
{
    MainWindow& window = open();
    const QString desktop = window.Text1->text();
    // Cancelled: the picker started from an empty folder, and neither the field nor the store
    // changed.
    window.PushButton7_Click(); // cancelled
    EXPECT_EQ(dialogs_.prompts.last(), QStringLiteral("Please select folder:"));
    EXPECT_EQ(dialogs_.startFolders.last(), QString());
    EXPECT_EQ(window.Text1->text(), desktop);
    EXPECT_EQ(Setting(setting::kLastFolderDot), QStringLiteral("<absent>"));

    dialogs_.folderAnswers << QStringLiteral("/srv/Music");
    window.PushButton7_Click();
    // The picked folder gains a trailing separator in the field and in kOutputFolder, while
    // kLastFolderDot keeps it without one.
    EXPECT_EQ(window.Text1->text(), QStringLiteral("/srv/Music/"));
    EXPECT_EQ(Setting(setting::kLastFolderDot), QStringLiteral("/srv/Music"));
    EXPECT_EQ(Setting(setting::kOutputFolder), QStringLiteral("/srv/Music/"));

    // A folder typed by hand is not where the picker starts; the folder scan keeps its own.
    window.Text1->setText(QStringLiteral("/typed/"));
    dialogs_.folderAnswers << QStringLiteral("/");
    window.PushButton7_Click();
    EXPECT_EQ(dialogs_.startFolders.last(), QStringLiteral("/srv/Music"));
    // The root, already ending in a separator, gets no second one.
    EXPECT_EQ(window.Text1->text(), QStringLiteral("/")); // the root keeps its one separator
    dialogs_.textAnswers << QStringLiteral("mp3");
    // The folder button's picker starts from its own empty kLastFolder, and kLastFolderDot keeps
    // "/".
    window.PushButton3_Click(); // picker cancelled
    EXPECT_EQ(dialogs_.startFolders.last(), QString());
    EXPECT_EQ(Setting(setting::kLastFolderDot), QStringLiteral("/"));
}

// ----- the sample files -----

TEST_F(MainWindowTest, SamplesAreRecordedAtFirstStartAndQueuedOnce)
{
    MainWindow& window = open();
    // The three samples sorted by name, which is the order they were recorded at start-up.
    const QStringList recorded{sample("a-voice.mp3"), sample("b-tone.mp3"), sample("c-pan.mp3")};
    // The record is the paths joined by "|" and scrambled with kSnapshotKey.
    EXPECT_EQ(Setting(setting::kSnapshot),
              ScrambleText(recorded.join(u'|'), QString::fromLatin1(kSnapshotKey)));

    // All three are queued, then the user is asked whether to open the sample folder; the default
    // answer is No.
    window.PushButton5_Click();
    EXPECT_EQ(window.entries(), recorded);
    EXPECT_EQ(dialogs_.questions.last(), QString::fromLatin1(kOpenSampleFolderQuestion));
    EXPECT_TRUE(dialogs_.opened.isEmpty()); // answered No

    // A second press adds nothing, since all three are queued, but the question is asked again.
    window.PushButton5_Click(); // nothing new, but asked again
    EXPECT_EQ(window.entries(), recorded);
    EXPECT_EQ(dialogs_.questions.size(), 2);

    // A removed entry comes back at the end; one differing in case does not count as queued.
    window.ListView1->remove(1);
    window.AddEntry(recorded[1].toUpper());
    window.PushButton5_Click();
    EXPECT_EQ(window.entries(),
              QStringList({recorded[1], recorded[2], recorded[1].toUpper(), recorded[0]}));

    // A sample deleted since the record was made is skipped; Yes opens the folder.
    QFile::remove(recorded[2]);
    window.PushButton4_Click();
    dialogs_.answerYes = true;
    window.PushButton5_Click();
    EXPECT_EQ(window.entries(), QStringList({recorded[0], recorded[1]}));
    ASSERT_EQ(dialogs_.opened.size(), 1);
    EXPECT_EQ(dialogs_.opened[0].toLocalFile(), program_ + QStringLiteral("/Samples/"));
}

TEST_F(MainWindowTest, TheRecordIsKeptOnceMadeAndRetriedWhileEmpty)
{
    // With no Samples folder at first start, the record is written as an empty string rather than
    // left absent.
    QDir(program_ + QStringLiteral("/Samples")).removeRecursively();
    open();
    EXPECT_EQ(Setting(setting::kSnapshot), QString()); // nothing to record yet
    dialogs_.answerYes = true;
    // Nothing is queued, the question is still asked once, and the folder URL is opened although
    // the folder is missing.
    window_->PushButton5_Click();
    EXPECT_TRUE(window_->entries().isEmpty());
    EXPECT_EQ(dialogs_.questions.size(), 1);
    ASSERT_EQ(dialogs_.opened.size(), 1); // the missing folder is handed on all the same
    window_.reset();

    QDir().mkpath(program_ + QStringLiteral("/Samples"));
    WriteAll(sample("first.mp3"), "x");
    // With the record empty, the next start records the one sample now present.
    open();
    const QString record = Setting(setting::kSnapshot);
    EXPECT_EQ(UnscrambleText(record, QString::fromLatin1(kSnapshotKey)), sample("first.mp3"));
    window_.reset();
    // Once the record holds something, later starts leave it as it was, even with a new sample
    // file.
    WriteAll(sample("later.mp3"), "x"); // files added later are not recorded
    open();
    EXPECT_EQ(Setting(setting::kSnapshot), record);
}

} // namespace

namespace {

// RMS of each channel over the first and the second half of a file, decoded by FFmpeg.
struct HalfLevels {
    // Index 0 holds the first half of the file and index 1 the second, for each channel.
    double left[2] = {0, 0};
    double right[2] = {0, 0};
};

HalfLevels LevelsByHalf(const QString& file)
{
    // Decoded to interleaved stereo floats, so frame i has its left sample at 2i and its right
    // sample at 2i + 1.
    const Pcm pcm = Decode(file, Decoder::FfmpegFloat, {.stereo = true});
    const float* samples = pcm.samples.data();
    const qsizetype frames = pcm.frames();
    HalfLevels levels;
    for (qsizetype i = 0; i < frames; ++i) {
        // Frames before frames / 2 count toward the first half; with 4 frames, frames 0 and 1 go
        // to half 0 and frames 2 and 3 to half 1.
        const int half = i < frames / 2 ? 0 : 1;
        levels.left[half] += double(samples[2 * i]) * double(samples[2 * i]);
        levels.right[half] += double(samples[2 * i + 1]) * double(samples[2 * i + 1]);
    }
    for (int half = 0; half < 2; ++half) {
        // Each half's sum of squares is divided by frames / 2 and square-rooted to give the RMS.
        levels.left[half] = std::sqrt(levels.left[half] / double(frames / 2));
        levels.right[half] = std::sqrt(levels.right[half] / double(frames / 2));
    }
    return levels;
}

// The whole way a new user goes: the shipped samples queued with their button, an output folder
// picked, "Start Converting", and every sample written with its channels exchanged.
TEST(ShippedSamples, ConvertFromTheWindowWithTheirChannelsExchanged)
{
    PrivateSettings settings;
    QTemporaryDir out;
    FakeDialogs dialogs;
    const QString bin = QStringLiteral(BRACKENHUE_BIN_DIR);
    // The build's bin folder serves as the program folder, so the real shipped samples are used;
    // the draw is fixed at 1 and no home page is given.
    MainWindow window(dialogs, {bin, [] { return 1; }});
    window.PushButton5_Click();
    // Three shipped samples are expected in the queue.
    ASSERT_EQ(window.entries().size(), 3);
    dialogs.folderAnswers << out.path();
    // The queued folder answer becomes the output folder.
    window.PushButton7_Click();
    window.Combo1->setCurrentText(QStringLiteral("128 kbps"));

    // Waits up to two minutes for the run's finished signal after clicking the start button.
    QSignalSpy finished(&window.conversionRun(), &WindowRun::finished);
    QTest::mouseClick(window.PushButton2, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(120000));
    // Exactly one message, "Done.", is expected; on failure, all messages are printed.
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Done.")})
        << dialogs.messages.join(u'\n').toStdString();

    for (const QString& entry : window.entries()) {
        // Each output is named after its input file inside the chosen folder, and must exist and
        // decode as two channels.
        const QString output = out.path() + u'/' + QFileInfo(entry).fileName();
        ASSERT_TRUE(QFile::exists(output)) << output.toStdString();
        EXPECT_EQ(DecodeLevels(output).channels, 2);
    }
    // The voice says "left" on the left, then "right" on the right; now the other way round.
    const QString voice = QStringLiteral("/Voice - left, then right.mp3");
    const HalfLevels before = LevelsByHalf(bin + QStringLiteral("/Samples") + voice);
    const HalfLevels after = LevelsByHalf(out.path() + voice);
    // In each half, the louder channel must be more than four times the quieter one, and the sides
    // must be reversed after conversion.
    EXPECT_GT(before.left[0], 4 * before.right[0]);
    EXPECT_GT(before.right[1], 4 * before.left[1]);
    EXPECT_GT(after.right[0], 4 * after.left[0]);
    EXPECT_GT(after.left[1], 4 * after.right[1]);
}

} // namespace
