#pragma once

#include "engine/ConversionRun.h"
#include "ui/Dialogs.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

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

// The main window, Form1. Its controls keep their designer names, since the handlers and the
// run are written in terms of them.
class MainWindow final : public QWidget, private RunHost, private ErrorReporter {
    Q_OBJECT
public:
    explicit MainWindow(Dialogs& dialogs, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Appends one queue entry with the text unchanged.
    void AddEntry(const QString& path);
    QStringList entries() const;

    bool isConverting() const { return run_->isConverting(); }
    PointerCode pointerCode() const { return pointer_; }
    ConversionRun& conversionRun() { return *run_; }

    // "Start Converting".
    void PushButton2_Click();

    QTreeWidget* ListView1 = nullptr;
    QComboBox* Combo1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

private:
    // RunHost
    int entryCount() const override;
    QString entryText(int index) const override;
    QString outputFolderText() const override;
    int bitrateIndex() const override;
    QString bitrateText() const override;
    void setPointer(PointerCode code) override;
    void showMessage(const QString& text) override;
    ProgressSink& progressBar() override { return *progressSink_; }
    ErrorReporter& errorReporter() override { return *this; }
    // ErrorReporter
    void showErrorReport(const QString& text) override;

    void buildControls();

    Dialogs& dialogs_;
    std::unique_ptr<ProgressBarSink> progressSink_;
    std::unique_ptr<ConversionRun> run_;
    PointerCode pointer_ = PointerCode::Default;
};

} // namespace brackenhue
