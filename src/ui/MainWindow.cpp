#include "ui/MainWindow.h"

#include "engine/Bitrate.h"
#include "engine/RunnerProgress.h"
#include "shared/AppInfo.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTreeWidget>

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

QString DesktopFolder()
{
    // Not every Linux desktop has a Desktop folder; the home folder is the next best place
    // a user will find the results.
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir())
        desktop = QDir::homePath();
    return desktop.endsWith(u'/') ? desktop : desktop + u'/';
}

} // namespace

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

MainWindow::MainWindow(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent)
    , dialogs_(dialogs)
{
    buildControls();
    progressSink_ = std::make_unique<ProgressBarSink>(*ProgressBar1);
    run_ = std::make_unique<ConversionRun>(static_cast<RunHost&>(*this));
    connect(PushButton2, &QPushButton::clicked, this, &MainWindow::PushButton2_Click);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls()
{
    setWindowTitle(QString::fromLatin1(kProductName));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(Px(8040), Px(6570));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    QFont font(QStringLiteral("Arial"), 9);
    font.setBold(true);
    setFont(font);
    QFont buttonFont(QStringLiteral("Arial"));
    buttonFont.setPointSizeF(11.25);
    buttonFont.setBold(true);

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(TwipRect(120, 120, 7800, 2535));
    ListView1->setColumnCount(1);
    ListView1->setHeaderLabels({QStringLiteral("MP3 File(s)")});
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->resizeSection(0, Px(7000));
    ListView1->setRootIsDecorated(false);
    ListView1->setToolTip(QStringLiteral(
        "Drag and drop files here. Double-click item to remove it. Move | line to right and "
        "out of window to reveal full names."));

    auto* Frame3 = new QGroupBox(QStringLiteral("Kilobits Per Second"), this);
    Frame3->setObjectName(QStringLiteral("Frame3"));
    Frame3->setGeometry(TwipRect(120, 3720, 7800, 800));
    Combo1 = new QComboBox(Frame3);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(TwipRect(240, 300, 7320, 345));
    Combo1->addItems(BitrateEntries());
    Combo1->setCurrentText(QString::fromLatin1(kDefaultBitrateEntry));

    auto* Frame1 = new QGroupBox(QStringLiteral("Save Results To This Folder"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(TwipRect(120, 4590, 7800, 810));
    Text1 = new QLineEdit(Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(TwipRect(240, 300, 7320, 345));
    Text1->setText(DesktopFolder());

    PushButton2 = new QPushButton(QStringLiteral("Start Converting"), this);
    PushButton2->setObjectName(QStringLiteral("PushButton2"));
    PushButton2->setGeometry(TwipRect(120, 5520, 7800, 405));
    PushButton2->setFont(buttonFont);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(TwipRect(120, 6040, 7800, 405));
    ProgressBar1->setAlignment(Qt::AlignCenter);
    ProgressBar1->setTextVisible(true);
}

void MainWindow::AddEntry(const QString& path)
{
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, path);
}

QStringList MainWindow::entries() const
{
    QStringList all;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        all << ListView1->topLevelItem(i)->text(0);
    return all;
}

void MainWindow::PushButton2_Click()
{
    run_->start();
}

int MainWindow::entryCount() const
{
    return ListView1->topLevelItemCount();
}

QString MainWindow::entryText(int index) const
{
    const QTreeWidgetItem* item = ListView1->topLevelItem(index - 1);
    return item ? item->text(0) : QString();
}

QString MainWindow::outputFolderText() const
{
    return Text1->text();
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
    switch (code) {
    case PointerCode::Busy:
        setCursor(Qt::WaitCursor);
        break;
    case PointerCode::Arrow:
    case PointerCode::Custom:
        setCursor(Qt::ArrowCursor);
        break;
    case PointerCode::Default:
        unsetCursor();
        break;
    }
}

void MainWindow::showMessage(const QString& text)
{
    dialogs_.message(this, QString::fromLatin1(kProductName), text);
}

void MainWindow::showErrorReport(const QString& text)
{
    dialogs_.errorReport(this, text);
}

} // namespace brackenhue
