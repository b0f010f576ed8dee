#include "ui/MainWindow.h"

#include "Version.h"
#include "engine/Bitrate.h"
#include "engine/RunnerProgress.h"
#include "filelist/FolderScan.h"
#include "filelist/PathCleanup.h"
#include "filelist/ScanAside.h"
#include "samples/SampleFiles.h"
#include "settings/Settings.h"
#include "shared/AppInfo.h"
#include "shared/FileChecks.h"
#include "ui/ClassicNames.h"
#include "ui/DesktopSignals.h"
#include "ui/Locations.h"
#include "ui/StartUp.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleHints>
#include <QUrl>

// The window's own pictures are compiled in; a static library has to ask for them.
static void LoadWindowResources()
{
    Q_INIT_RESOURCE(brackenhue);
}

namespace brackenhue {
namespace {

// The window was laid out in twips; 15 twips make one pixel at 96 dpi.
constexpr int Px(int twips)
{
    return twips / 15;
}

QRect TwipRect(int left, int top, int width, int height)
{
    return {Px(left), Px(top), Px(width), Px(height)};
}

// The row under the bit-rate box that holds the "keep the original audio" choice; everything
// below the bit-rate frame moves down by it.
constexpr int kChoiceRow = 300;

// The steps of the reporting handlers, in the order they stand.
enum FormLoadStep : int {
    kApplySkin = StepNumber(0),
    kSetCaption = StepNumber(1),
    kSetIcon = StepNumber(2),
    kSetApplicationTitle = StepNumber(3),
    kLoadHandPointer = StepNumber(4),
    kOpenHomePage = StepNumber(5),
    kFirstSampleCheck = StepNumber(6),
    kSecondSampleCheck = StepNumber(7),
    kCreateColumn = StepNumber(8),
    kFillOutputFolder = StepNumber(9),
    kFillBitrates = StepNumber(10),
    kSelectBitrate = StepNumber(11),
    kFillLosslessChoice = StepNumber(12),
};

enum AddFilesStep : int {
    kShowOpenDialog = StepNumber(0),
    kQueueChosenFiles = StepNumber(1),
};

enum ScanStep : int {
    kAskExtension = StepNumber(0),
    kSaveExtension = StepNumber(1),
    kAskFolder = StepNumber(2),
    kSaveFolder = StepNumber(3),
    kShowBusyForScan = StepNumber(4),
    kStartScan = StepNumber(5),
};

enum PickerStep : int {
    kReadLastFolder = StepNumber(0),
    kAskOutputFolder = StepNumber(1),
    kSaveLastFolder = StepNumber(2),
    kSetOutputFolder = StepNumber(3),
};

} // namespace

WindowEnvironment WindowEnvironment::OfThisProgram()
{
    return {QCoreApplication::applicationDirPath(), DrawOneToHundred,
            QString::fromUtf8(kHomePageAddress), std::make_shared<StoredSettings>()};
}

ProgressBarSink::ProgressBarSink(QProgressBar& bar)
    : bar_(bar)
{
    bar_.setRange(0, 100);
    setCaption(QString::fromLatin1(kIdleCaption));
    setValue(0);
}

void ProgressBarSink::setCaption(const QString& caption)
{
    caption_ = caption;
    // The bar replaces %p, %v and %m in its text; a file name such as "100%mix.mp3" must show
    // as it is, so an invisible word joiner keeps those pairs apart.
    static const QRegularExpression placeholder(QStringLiteral("%(?=[pvm])"));
    static const QString joined = QString(u'%') + QChar(0x2060);
    bar_.setFormat(QString(caption).replace(placeholder, joined));
}

void ProgressBarSink::setValue(int value)
{
    value_ = value;
    bar_.setValue(qBound(0, value, 100));
}

MainWindow::MainWindow(Dialogs& dialogs, WindowEnvironment environment, QWidget* parent)
    : QWidget(parent)
    , dialogs_(dialogs)
    , environment_(std::move(environment))
{
    if (!environment_.settings)
        environment_.settings = std::make_shared<StoredSettings>();
    LoadWindowResources();
    applicationTitle_ = QString::fromLatin1(kProductName);
    buildControls();
    progressSink_ = std::make_unique<ProgressBarSink>(*ProgressBar1);
    run_ = std::make_unique<WindowRun>(static_cast<RunHost&>(*this));
    Form_Load();

    connect(PushButton1, &QPushButton::clicked, this, &MainWindow::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &MainWindow::PushButton2_Click);
    connect(PushButton3, &QPushButton::clicked, this, &MainWindow::PushButton3_Click);
    connect(PushButton4, &QPushButton::clicked, this, &MainWindow::PushButton4_Click);
    connect(PushButton5, &QPushButton::clicked, this, &MainWindow::PushButton5_Click);
    connect(PushButton7, &QPushButton::clicked, this, &MainWindow::PushButton7_Click);
    connect(ListView1, &FileListView::pathsDropped, this, &MainWindow::ListView1_OLEDragDrop);
    connect(ListView1, &FileListView::pointerMoved, this, [this] { hover(PointerCode::Default); });
    connect(run_.get(), &WindowRun::filesTaken, this, &MainWindow::onRunFilesTaken);
    connect(run_.get(), &WindowRun::progressChanged, this, &MainWindow::onRunProgress);
    connect(run_.get(), &WindowRun::entryStarted, this,
            [this](int index) { ListView1->setRunStatus(index, QStringLiteral("converting")); });
    connect(run_.get(), &WindowRun::fileFinished, this,
            [this](int index, const FileOutcome& outcome) {
                ListView1->setRunStatus(index, EntryStatusText(outcome));
            });
    connect(run_.get(), &WindowRun::finished, this, [this] {
        setRunControlsEnabled(true);
        onRunEnded();
        if (closeAfterStop_)
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });

    recordDesignedPlacements();
    sizeWriter_.setSingleShot(true);
    sizeWriter_.setInterval(500);
    connect(&sizeWriter_, &QTimer::timeout, this, &MainWindow::writeWindowSize);
    restoreWindowSize();
    openedSize_ = size();
}

// Closing the window ends the program at once. A tool still converting is stopped and its
// scratch file removed (a tool left running would leave a hidden half-file behind), and a
// folder scan still walking is told to stop; nothing waits for either.
MainWindow::~MainWindow() = default;

void MainWindow::buildControls()
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setMinimumSize(Px(8040), Px(6570 + kChoiceRow));
    resize(minimumSize());
    setAutoFillBackground(true);
    applyWindowColours();
    QFont font(QStringLiteral("Arial"), 9);
    font.setBold(true);
    setFont(font);
    QFont buttonFont(QStringLiteral("Arial"));
    buttonFont.setPointSizeF(11.25);
    buttonFont.setBold(true);
    setMouseTracking(true);

    const auto button = [&](QPushButton*& target, const char* name, const char* caption,
                            QWidget* container, QRect geometry) {
        target = new QPushButton(QString::fromLatin1(caption), container);
        target->setObjectName(QString::fromLatin1(name));
        target->setGeometry(geometry);
        target->setFont(buttonFont);
        target->setMouseTracking(true);
        target->installEventFilter(this);
    };

    // Off the visible area, first in the tab order: it holds the focus when the window opens,
    // so no visible control starts out focused. Pressing it does nothing.
    Command1 = new QPushButton(QStringLiteral("Command1"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(TwipRect(-720, 2640, 615, 495));

    ListView1 = new FileListView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(TwipRect(120, 120, 7800, 2535));
    ListView1->setWindowPointerQuery([this] { return pointer_; });

    button(PushButton1, "PushButton1", "Add MP3 File(s)", this, TwipRect(120, 2750, 3840, 405));
    button(PushButton3, "PushButton3", "Add All MP3 File(s) In Folder", this,
           TwipRect(4080, 2750, 3840, 405));
    button(PushButton4, "PushButton4", "Clear List", this, TwipRect(120, 3260, 3840, 405));
    button(PushButton5, "PushButton5", "Load Sample/Example Files", this,
           TwipRect(4080, 3260, 3840, 405));

    Frame3 = new QGroupBox(QStringLiteral("Kilobits Per Second"), this);
    Frame3->setObjectName(QStringLiteral("Frame3"));
    Frame3->setGeometry(TwipRect(120, 3720, 7800, 800 + kChoiceRow));
    Combo1 = new QComboBox(Frame3);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(TwipRect(240, 300, 7320, 345));
    Check1 = new QCheckBox(QString::fromLatin1(kLosslessCaption), Frame3);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setGeometry(TwipRect(240, 690, 7320, 300));

    Frame1 = new QGroupBox(QStringLiteral("Save Results To This Folder"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(TwipRect(120, 4590 + kChoiceRow, 7800, 810));
    Text1 = new QLineEdit(Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(TwipRect(240, 300, 6660, 345));
    button(PushButton7, "PushButton7", "...", Frame1, TwipRect(6960, 300, 600, 345));

    button(PushButton2, "PushButton2", "Start Converting", this,
           TwipRect(120, 5520 + kChoiceRow, 7800, 405));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(TwipRect(120, 6040 + kChoiceRow, 7800, 405));
    ProgressBar1->setAlignment(Qt::AlignCenter);
    ProgressBar1->setTextVisible(true);

    for (QWidget* background : {static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame3),
                                static_cast<QWidget*>(Text1)}) {
        background->setMouseTracking(true);
        background->installEventFilter(this);
    }

    QWidget::setTabOrder(Command1, ListView1);
    QWidget::setTabOrder(ListView1, PushButton1);
    QWidget::setTabOrder(PushButton1, PushButton3);
    QWidget::setTabOrder(PushButton3, PushButton2);
    QWidget::setTabOrder(PushButton2, PushButton4);
    QWidget::setTabOrder(PushButton4, PushButton5);
    QWidget::setTabOrder(PushButton5, Text1);
    QWidget::setTabOrder(Text1, PushButton7);
    QWidget::setTabOrder(PushButton7, Combo1);
    QWidget::setTabOrder(Combo1, Check1);
    Command1->setFocus();
}

void MainWindow::Form_Load()
{
    StepGuard guard(location::kFormLoad, *this);

    guard.run(kApplySkin, [&] { skinned_ = ApplySkin(*this, environment_.programFolder); });
    guard.run(kSetCaption, [&] { setWindowTitle(QString::fromLatin1(kProductName)); });
    guard.run(kSetIcon, [&] {
        // The picture built in, until the desktop's icon theme has been asked (see event()).
        setWindowIcon(QIcon(QStringLiteral(":/brackenhue.png")));
        themeIconAsked_ = false;
    });
    // The title captions this window's own message boxes. It is not made the application's
    // display name: Qt would append that to every top-level caption on X11 and Wayland.
    guard.run(kSetApplicationTitle,
              [&] { applicationTitle_ = ApplicationTitleFor(QString::fromLatin1(kProductName)); });
    guard.run(kLoadHandPointer, [&] {
        const QString path = programFile(kHandPointerFile);
        if (!FileExists(path))
            return;
        handPointer_ = LoadPointerFile(path);
        if (!handPointer_)
            throw StepFailure(QStringLiteral("The pointer file %1 is not a picture.")
                                  .arg(QDir::toNativeSeparators(path)));
    });
    guard.run(kOpenHomePage, [&] {
        if (environment_.homePage.isEmpty() || !environment_.drawOneToHundred)
            return;
        if (environment_.drawOneToHundred() == kHomePageDraw)
            dialogs_.openUrl(QUrl(environment_.homePage));
    });
    const auto sampleCheck = [&] {
        if (settings().text(setting::kSnapshot, QString()).isEmpty())
            RecordSampleList(environment_.programFolder, settings());
    };
    guard.run(kFirstSampleCheck, sampleCheck);
    guard.run(kSecondSampleCheck, sampleCheck);
    guard.run(kCreateColumn, [&] {
        ListView1->setHeaderTexts(QString::fromLatin1(kFileListHeader),
                                  QString::fromLatin1(kStatusHeader));
        ListView1->header()->resizeSection(0, Px(7000));
    });
    connect(Text1, &QLineEdit::textChanged, this, &MainWindow::Text1_Change);
    guard.run(kFillOutputFolder,
              [&] { Text1->setText(settings().text(setting::kOutputFolder, DesktopFolder())); });
    guard.run(kFillBitrates, [&] {
        // Filling a list box selects its first entry in Qt; the box starts with none chosen.
        const QSignalBlocker quiet(Combo1);
        Combo1->addItems(BitrateEntries());
        Combo1->setCurrentIndex(-1);
    });
    connect(Combo1, &QComboBox::currentIndexChanged, this, &MainWindow::Combo1_Click);
    guard.run(kSelectBitrate, [&] {
        const QString stored =
            settings().text(setting::kBitrate, QString::fromLatin1(kDefaultBitrateEntry));
        const int index = Combo1->findText(stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0)
            throw StepFailure(
                QStringLiteral("The stored bit rate \"%1\" is not one of the choices.")
                    .arg(stored));
        Combo1->setCurrentIndex(index);
    });
    guard.run(kFillLosslessChoice, [&] {
        Check1->setChecked(settings().flag(setting::kLossless, true));
        connect(Check1, &QCheckBox::toggled, this,
                [this](bool on) { settings().setFlag(setting::kLossless, on); });
    });
    updateLosslessChoice();
    ListView1->setDragCursor(LoadPointerFile(programFile(kDragPointerFile)));
}

QString MainWindow::programFile(const char* name) const
{
    return environment_.programFolder + u'/' + QString::fromLatin1(name);
}

void MainWindow::Combo1_Click()
{
    settings().setText(setting::kBitrate, Combo1->currentText());
    updateLosslessChoice();
}

void MainWindow::Text1_Change()
{
    settings().setText(setting::kOutputFolder, Text1->text());
}

void MainWindow::updateLosslessChoice()
{
    Check1->setEnabled(runControlsEnabled_ && Combo1->currentIndex() <= 0);
}

bool MainWindow::keepOriginalAudio() const
{
    return Combo1->currentIndex() <= 0 && Check1->isChecked();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The second click of a double-click on "Start Converting" must not stop the run it began.
    if (watched == PushButton2 && (event->type() == QEvent::MouseButtonPress ||
                                   event->type() == QEvent::MouseButtonDblClick)) {
        const quint64 time = static_cast<QMouseEvent*>(event)->timestamp();
        if (!run_->isConverting())
            startPressTime_ = time;
        else if (event->type() == QEvent::MouseButtonDblClick ||
                 time - startPressTime_ <
                     quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval()))
            return true;
    }
    if (event->type() == QEvent::MouseMove)
        hoverAt(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    return QWidget::eventFilter(watched, event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    hoverAt(event->globalPosition().toPoint());
    QWidget::mouseMoveEvent(event);
}

// A move the button ignores travels on to its frame and the window, so the rule is decided by
// what lies under the pointer, not by who received the move.
void MainWindow::hoverAt(QPoint screenPosition)
{
    const QWidget* under = childAt(mapFromGlobal(screenPosition));
    for (const QWidget* w = under; w != nullptr && w != this; w = w->parentWidget()) {
        if (qobject_cast<const QPushButton*>(w) != nullptr && w != Command1) {
            hover(PointerCode::Custom);
            return;
        }
    }
    if (under == nullptr || under == Frame1 || under == Frame3 || under == Text1)
        hover(PointerCode::Default);
}

void MainWindow::hover(PointerCode code)
{
    if (pointer_ != PointerCode::Busy && pointer_ != code)
        setPointer(code);
}

void MainWindow::PushButton1_Click()
{
    StepGuard guard(location::kPushButton1Click, *this);
    QStringList chosen;
    guard.run(kShowOpenDialog, [&] {
        chosen = dialogs_.openFiles(this, QString::fromLatin1(kAddFilesTitle),
                                    QString::fromLatin1(kAddFilesFilter));
    });
    guard.run(kQueueChosenFiles, [&] {
        if (chosen.size() == 1) {
            ListView1->AddEntry(chosen.first());
            return;
        }
        for (const QString& path : std::as_const(chosen)) {
            const QFileInfo file(path);
            ListView1->AddEntry(CollapseBackslashes(file.path() + u'/' + file.fileName()));
        }
    });
}

void MainWindow::PushButton2_Click()
{
    if (run_->isConverting()) {
        if (!run_->isWorking())
            return;
        // "Stop Converting": every tool stops; the run ends once its files have, which may be
        // before stop() returns.
        PushButton2->setEnabled(false);
        if (!run_->stop() && !run_->isStopping())
            PushButton2->setEnabled(true);
        return;
    }
    run_->start();
    if (run_->isConverting()) {
        setRunControlsEnabled(false);
        runShown_ = true;
        PushButton2->setText(QString::fromLatin1(kStopCaption));
    }
}

void MainWindow::startNow()
{
    if (!run_->isConverting())
        PushButton2_Click();
}

void MainWindow::useToolsAhead(std::unique_ptr<ToolsAhead> ahead)
{
    run_->useToolsAhead(std::move(ahead));
}

void MainWindow::onRunFilesTaken()
{
    ListView1->beginRunStatuses(QStringLiteral("waiting"));
}

void MainWindow::onRunProgress()
{
    if (!run_->isConverting())
        return;
    const RunProgress progress = run_->progress();
    setWindowTitle(RunProgressTitle(progress, QString::fromLatin1(kProductName)));
    ShowTaskbarProgress(progress.total > 0 ? double(progress.ended) / double(progress.total) : 0.0);
}

// The window looks as it did before the run: the designed caption, the start button, no
// progress on the task bar. The statuses stay until the list is edited.
void MainWindow::onRunEnded()
{
    ListView1->replaceRunStatus(QStringLiteral("waiting"), QStringLiteral("stopped"));
    ListView1->replaceRunStatus(QStringLiteral("converting"), QStringLiteral("stopped"));
    ListView1->endRunStatuses();
    if (!runShown_)
        return;
    runShown_ = false;
    setWindowTitle(QString::fromLatin1(kProductName));
    ShowTaskbarProgress(std::nullopt);
    PushButton2->setText(QString::fromLatin1(kStartCaption));
    PushButton2->setEnabled(true);
}

void MainWindow::PushButton3_Click()
{
    StepGuard guard(location::kPushButton3Click, *this);
    QString extension;
    guard.run(kAskExtension, [&] {
        extension =
            dialogs_.inputText(this, applicationTitle_, QString::fromLatin1(kExtensionPrompt),
                               settings().text(setting::kExtension, QStringLiteral("mp3")));
    });
    if (extension.isEmpty())
        return;
    guard.run(kSaveExtension, [&] { settings().setText(setting::kExtension, extension); });
    QString folder;
    guard.run(kAskFolder, [&] {
        folder = dialogs_.browseForFolder(this, QString::fromLatin1(kFolderPrompt),
                                          settings().text(setting::kLastFolder, QString()));
    });
    if (folder.isEmpty())
        return;
    guard.run(kSaveFolder, [&] { settings().setText(setting::kLastFolder, folder); });
    guard.run(kShowBusyForScan, [&] { setPointer(PointerCode::Busy); });
    guard.run(kStartScan, [&] {
        StartFolderScan(this, folder, PatternForExtension(extension),
                        [this](const ScanResult& result) {
                            queueFound(result);
                            setPointer(PointerCode::Default);
                        });
    });
}

void MainWindow::queueFound(const ScanResult& result)
{
    ListView1->AddEntries(result.entries);
    for (const QString& report : WalkReports(result))
        showErrorReport(report);
    emit scanFinished();
}

void MainWindow::PushButton4_Click()
{
    StepGuard guard(location::kPushButton4Click, *this);
    guard.run(StepNumber(0), [&] {
        if (pointer_ != PointerCode::Busy)
            ListView1->clear();
    });
}

void MainWindow::PushButton5_Click()
{
    StepGuard guard(location::kPushButton5Click, *this);
    guard.run(StepNumber(0), [&] {
        ListView1->AddEntries(SamplesToQueue(
            settings().text(setting::kSnapshot, QStringLiteral("False")), entries()));
        if (dialogs_.askYesNo(this, applicationTitle_,
                              QString::fromLatin1(kOpenSampleFolderQuestion)))
            dialogs_.openUrl(QUrl::fromLocalFile(SampleFolder(environment_.programFolder) + u'/'));
    });
}

void MainWindow::PushButton7_Click()
{
    StepGuard guard(location::kPushButton7Click, *this);
    QString lastFolder;
    guard.run(kReadLastFolder,
              [&] { lastFolder = settings().text(setting::kLastFolderDot, QString()); });
    QString chosen;
    guard.run(kAskOutputFolder, [&] {
        chosen = dialogs_.browseForFolder(this, QString::fromLatin1(kFolderPrompt), lastFolder);
    });
    if (chosen.isEmpty())
        return;
    guard.run(kSaveLastFolder, [&] { settings().setText(setting::kLastFolderDot, chosen); });
    guard.run(kSetOutputFolder,
              [&] { Text1->setText(chosen.endsWith(u'/') ? chosen : chosen + u'/'); });
}

void MainWindow::ListView1_OLEDragDrop(const QStringList& droppedPaths)
{
    // A drop shows no busy pointer: the list stays editable while its folders are walked.
    StartDropScan(this, droppedPaths, [this](const ScanResult& result) { queueFound(result); });
}

QString MainWindow::outputFolderText() const
{
    const QString text = Text1->text();
    return OutputFolderForRun(text, FolderExists(text));
}

int MainWindow::bitrateIndex() const
{
    return Combo1->currentIndex();
}

QString MainWindow::bitrateText() const
{
    return Combo1->currentText();
}

void MainWindow::setPointer(PointerCode code)
{
    pointer_ = code;
    ListView1->setBusyLook(code == PointerCode::Busy);
    switch (code) {
    case PointerCode::Busy:
        setCursor(Qt::WaitCursor);
        break;
    case PointerCode::Custom:
        if (handPointer_)
            setCursor(*handPointer_);
        else
            setCursor(Qt::ArrowCursor);
        break;
    case PointerCode::Arrow:
        setCursor(Qt::ArrowCursor);
        break;
    case PointerCode::Default:
        unsetCursor();
        break;
    }
}

void MainWindow::showMessage(const QString& text)
{
    dialogs_.message(this, applicationTitle_, text);
}

void MainWindow::showDone(const QString& text, const RunSummary& summary)
{
    onRunEnded();
    // The user who closed the window asked for nothing more.
    if (closeAfterStop_)
        return;
    if (!isActiveWindow())
        ShowDesktopNotification(RunEndLine(summary));
    if (dialogs_.doneMessage(this, applicationTitle_, text, !summary.failures.isEmpty(),
                             FailureDetails(summary.failures)))
        dialogs_.openUrl(QUrl::fromLocalFile(summary.outputFolder));
}

void MainWindow::showErrorReport(const QString& text)
{
    dialogs_.errorReport(this, text);
}

void MainWindow::setRunControlsEnabled(bool enabled)
{
    runControlsEnabled_ = enabled;
    for (QWidget* control : {static_cast<QWidget*>(Text1), static_cast<QWidget*>(PushButton7),
                             static_cast<QWidget*>(Combo1), static_cast<QWidget*>(PushButton4)})
        control->setEnabled(enabled);
    updateLosslessChoice();
}

// Only the background is set here; every other colour, the text among them, stays the theme's.
void MainWindow::applyWindowColours()
{
    QPalette background;
    background.setColor(QPalette::Window, WindowBackground(QApplication::palette(this), skinned_));
    setPalette(background);
    if (skinned_) {
        for (QGroupBox* frame : findChildren<QGroupBox*>())
            frame->setPalette(background);
    }
}

bool MainWindow::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // An installed icon theme may hold the program's icon. Looking through the themes takes a
    // few milliseconds, which a run started from the command line would wait for if it were
    // done while the window is built; it is done once the window has been painted.
    if (event->type() == QEvent::Paint && !themeIconAsked_) {
        themeIconAsked_ = true;
        QTimer::singleShot(0, this, [this] {
            const QString name = QStringLiteral("brackenhue");
            if (QIcon::hasThemeIcon(name))
                setWindowIcon(QIcon::fromTheme(name));
        });
    }
    // A theme switched while the window is open brings other text colours with it.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)
        applyWindowColours();
    return handled;
}

void MainWindow::recordDesignedPlacements()
{
    const auto keep = [this](QWidget* widget, Stretch stretch) {
        placements_.push_back({widget, widget->geometry(), stretch});
    };
    keep(ListView1, Stretch::List);
    keep(PushButton1, Stretch::LeftHalf);
    keep(PushButton4, Stretch::LeftHalf);
    keep(PushButton3, Stretch::RightHalf);
    keep(PushButton5, Stretch::RightHalf);
    keep(Frame3, Stretch::Row);
    keep(Frame1, Stretch::Row);
    keep(PushButton2, Stretch::Row);
    keep(ProgressBar1, Stretch::Row);
    keep(Combo1, Stretch::InFrameRow);
    keep(Check1, Stretch::InFrameRow);
    keep(Text1, Stretch::InFrameRow);
    keep(PushButton7, Stretch::InFrameRightEdge);
}

// At the smallest size every control stands where it was designed. The list takes all the
// height the window grows by; the controls under it move down with the bottom edge and keep
// their heights, and they take the extra width so that their edges stay in line with the list.
void MainWindow::placeControls()
{
    const int wider = qMax(0, width() - minimumWidth());
    const int taller = qMax(0, height() - minimumHeight());
    const int half = wider / 2;
    for (const Placement& placement : placements_) {
        QRect r = placement.designed;
        switch (placement.stretch) {
        case Stretch::List:
            r.setSize(r.size() + QSize(wider, taller));
            break;
        case Stretch::Row:
            r.translate(0, taller);
            r.setWidth(r.width() + wider);
            break;
        case Stretch::LeftHalf:
            r.translate(0, taller);
            r.setWidth(r.width() + half);
            break;
        case Stretch::RightHalf:
            r.translate(half, taller);
            r.setWidth(r.width() + wider - half);
            break;
        case Stretch::InFrameRow:
            r.setWidth(r.width() + wider);
            break;
        case Stretch::InFrameRightEdge:
            r.translate(wider, 0);
            break;
        }
        placement.widget->setGeometry(r);
    }
}

// Opening at the remembered size writes nothing; the first size the user gives it does.
void MainWindow::resizeEvent(QResizeEvent* event)
{
    placeControls();
    if (isVisible() && size() != openedSize_)
        resizedByUser_ = true;
    if (resizedByUser_)
        sizeWriter_.start();
    QWidget::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (run_->isWorking()) {
        // The window closes once the stopped run has ended.
        event->ignore();
        if (closeAfterStop_ || !dialogs_.askYesNo(this, applicationTitle_,
                                                  QString::fromLatin1(kCloseDuringRunQuestion)))
            return;
        closeAfterStop_ = true;
        run_->stop();
        return;
    }
    if (sizeWriter_.isActive()) {
        sizeWriter_.stop();
        writeWindowSize();
    }
    QWidget::closeEvent(event);
}

void MainWindow::restoreWindowSize()
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QRegularExpressionMatch stored =
        form.match(settings().text(setting::kWindowSize, QString()));
    if (!stored.hasMatch())
        return;
    QSize size(stored.captured(1).toInt(), stored.captured(2).toInt());
    // A size kept from a larger screen is cut to this one.
    if (const QScreen* where = screen())
        size = size.boundedTo(where->availableGeometry().size());
    resize(size.expandedTo(minimumSize()));
}

// A maximised or full-screen window keeps the size it had before for the next start.
void MainWindow::writeWindowSize()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QString size = QStringLiteral("%1x%2").arg(width()).arg(height());
    if (settings().text(setting::kWindowSize, QString()) != size)
        settings().setText(setting::kWindowSize, size);
}

} // namespace brackenhue
