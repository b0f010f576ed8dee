#pragma once

#include "filelist/FolderScan.h"
#include "settings/Settings.h"
#include "ui/Dialogs.h"
#include "ui/FileListView.h"
#include "ui/WindowRun.h"

#include <QCursor>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace brackenhue {

// The progress bar as the engine sees it: the caption is the bar's whole text, and values past
// 100 are kept for the engine but shown as a full bar.
class ProgressBarSink final : public ProgressSink {
public:
    explicit ProgressBarSink(QProgressBar& bar);
    QString caption() const override { return caption_; }
    void setCaption(const QString& caption) override;
    int value() const override { return value_; }
    void setValue(int value) override;

private:
    QProgressBar& bar_;
    QString caption_;
    int value_ = 0;
};

// What the window takes from the machine at start-up; tests give their own.
struct WindowEnvironment {
    QString programFolder;                 // where HAND-M.CUR, drag.ico and Samples/ are
    std::function<int()> drawOneToHundred; // the draw that opens the home page on 7
    QString homePage = {};                 // the maker's home page; empty opens nothing
    // Where the window's settings are kept; the user's stored settings when none is given.
    std::shared_ptr<Settings> settings = {};

    static WindowEnvironment OfThisProgram();
};

inline constexpr char kLosslessCaption[] = "Keep the original audio when possible (no re-encoding)";
inline constexpr char kAddFilesTitle[] = "Add File(s) - Hold Ctrl to select multiple files";
inline constexpr char kAddFilesFilter[] = "MP3 File (*.mp3)";
inline constexpr char kExtensionPrompt[] =
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)";
inline constexpr char kFolderPrompt[] = "Please select folder:";
inline constexpr char kStartCaption[] = "Start Converting";
inline constexpr char kStopCaption[] = "Stop Converting";
inline constexpr char kCloseDuringRunQuestion[] =
    "Files are being converted. Stop converting and close the window?";

// The main window, Form1. Its controls and handlers keep their designer names, since the run,
// the queue and the tests are written in terms of them.
class MainWindow final : public QWidget, private RunHost, private ErrorReporter {
    Q_OBJECT
public:
    explicit MainWindow(Dialogs& dialogs,
                        WindowEnvironment environment = WindowEnvironment::OfThisProgram(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // Appends one queue entry with the text unchanged.
    void AddEntry(const QString& path) { ListView1->AddEntry(path); }
    QStringList entries() const { return ListView1->entries(); }

    bool isConverting() const { return run_->isConverting(); }
    PointerCode pointerCode() const { return pointer_; }
    const QString& applicationTitle() const { return applicationTitle_; }
    WindowRun& conversionRun() { return *run_; }

    // The handlers, callable as the user would trigger them.
    void PushButton1_Click(); // "Add MP3 File(s)"
    void PushButton2_Click(); // "Start Converting"
    void PushButton3_Click(); // "Add All MP3 File(s) In Folder"
    void PushButton4_Click(); // "Clear List"
    void PushButton5_Click(); // "Load Sample/Example Files"
    void PushButton7_Click(); // "..."
    void ListView1_OLEDragDrop(const QStringList& droppedPaths);

    // Starts converting the queue at once, as "Start Converting" would.
    void startNow();

    // Hands the first run a tool look-up the program began before building the window.
    void useToolsAhead(std::unique_ptr<ToolsAhead> ahead);

    FileListView* ListView1 = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton5 = nullptr;
    QPushButton* PushButton7 = nullptr;
    QPushButton* Command1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QComboBox* Combo1 = nullptr;
    QCheckBox* Check1 = nullptr; // keep the original audio when possible
    QLineEdit* Text1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

signals:
    // A folder scan or a drop has added its entries (or found none).
    void scanFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // RunHost
    int entryCount() const override { return ListView1->count(); }
    QString entryText(int index) const override { return ListView1->entryText(index); }
    QString outputFolderText() const override;
    int bitrateIndex() const override;
    QString bitrateText() const override;
    bool keepOriginalAudio() const override;
    void setPointer(PointerCode code) override;
    void showMessage(const QString& text) override;
    void showDone(const QString& text, const RunSummary& summary) override;
    ProgressSink& progressBar() override { return *progressSink_; }
    ErrorReporter& errorReporter() override { return *this; }
    // ErrorReporter
    void showErrorReport(const QString& text) override;

    void buildControls();
    void Form_Load();
    void queueFound(const ScanResult& result);
    void hoverAt(QPoint screenPosition);
    void hover(PointerCode code);
    void Combo1_Click();
    void Text1_Change();
    void updateLosslessChoice();
    QString programFile(const char* name) const;
    Settings& settings() const { return *environment_.settings; }

    // While a run works, the controls whose values it takes and "Clear List" cannot act.
    void setRunControlsEnabled(bool enabled);
    // The run's parts outside the bar: statuses, the title, the task bar, the button.
    void onRunFilesTaken();
    void onRunProgress();
    void onRunEnded();
    // The window's background and text as a readable pair under the current theme.
    void applyWindowColours();
    // The designed layout is the smallest; the list takes whatever the window grows by.
    enum class Stretch { List, Row, LeftHalf, RightHalf, InFrameRow, InFrameRightEdge };
    struct Placement {
        QWidget* widget;
        QRect designed;
        Stretch stretch;
    };
    void recordDesignedPlacements();
    void placeControls();
    void restoreWindowSize();
    void writeWindowSize();

    Dialogs& dialogs_;
    WindowEnvironment environment_;
    std::unique_ptr<ProgressBarSink> progressSink_;
    std::unique_ptr<WindowRun> run_;
    PointerCode pointer_ = PointerCode::Default;
    std::optional<QCursor> handPointer_;
    QString applicationTitle_;
    bool skinned_ = false;
    bool runControlsEnabled_ = true;
    std::vector<Placement> placements_;
    QTimer sizeWriter_; // writes the size once the user has stopped resizing
    QSize openedSize_;
    bool resizedByUser_ = false;
    bool closeAfterStop_ = false; // the user closed the window during a run
    bool themeIconAsked_ = true;  // until Form_Load has set the built-in icon
    bool runShown_ = false;       // the title and the button show a run
    quint64 startPressTime_ = 0;  // when "Start Converting" was last pressed (event time)
};

} // namespace brackenhue
