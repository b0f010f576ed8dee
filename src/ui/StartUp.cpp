/*
 * Stand-alone start-up helpers for the main window, each reading only its arguments, the clock,
 * the standard folders or a file in the program folder.
 */
#include "ui/StartUp.h"

#include "shared/ErrorReport.h"
#include "shared/FileChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTime>
#include <QWidget>

namespace brackenhue {

QString ApplicationTitleFor(const QString& productName)
{
    constexpr qsizetype kMaxTitle = 40;
    QString title = productName;
    bool cutOnce = false;
    // At least the last word is always cut, then more while over 40 characters: "Brackenhue MP3
    // Converter" becomes "Brackenhue MP3". A name without blanks stays whole, however long.
    while (!cutOnce || title.size() > kMaxTitle) {
        const qsizetype blank = title.lastIndexOf(u' ');
        if (blank < 0)
            break;
        title.truncate(blank);
        cutOnce = true;
    }
    return title;
}

int DrawOneToHundred()
{
    // Seeded from whole seconds since midnight, so draws in the same second give the same number;
    // bounded(1, 101) yields 1 to 100.
    QRandomGenerator generator(
        static_cast<quint32>(QTime::currentTime().msecsSinceStartOfDay() / 1000));
    return static_cast<int>(generator.bounded(1, 101));
}

QString DesktopFolder()
{
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir())
        desktop = QDir::homePath();
    // The result always ends in a slash, so a file name can be appended directly.
    return desktop.endsWith(u'/') ? desktop : desktop + u'/';
}

std::optional<QCursor> LoadPointerFile(const QString& path)
{
    const QImage image(path);
    if (image.isNull())
        return std::nullopt;
    int hotX = image.width() / 2;
    int hotY = image.height() / 2;
    // A .cur file keeps the hot spot where an .ico keeps its colour planes and bit count.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(14);
        const auto byteAt = [&head](int i) { return static_cast<unsigned char>(head[i]); };
        // A type field of 2 in bytes 2–3 marks a cursor. The first image's hot spot is then read
        // little-endian from bytes 10–13, so bytes 10 = 5, 11 = 0 give hotX 5; otherwise the
        // centre is kept.
        if (head.size() == 14 && byteAt(2) == 2 && byteAt(3) == 0) {
            hotX = byteAt(10) | (byteAt(11) << 8);
            hotY = byteAt(12) | (byteAt(13) << 8);
        }
    }
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

QColor WindowBackground(const QPalette& theme, bool skinned)
{
    if (skinned)
        return theme.color(QPalette::Button);
    // Dark text gets a white background; light text keeps the theme's window colour.
    const bool darkText = theme.color(QPalette::WindowText).lightnessF() < 0.5f;
    return darkText ? QColor(Qt::white) : theme.color(QPalette::Window);
}

bool ApplySkin(QWidget& window, const QString& programFolder)
{
    const QString path = programFolder + u'/' + QLatin1String(kSkinFile);
    if (!FileExists(path))
        return false;
    QPalette face = window.palette();
    face.setColor(QPalette::Window, WindowBackground(face, true));
    window.setPalette(face);
    for (QGroupBox* frame : window.findChildren<QGroupBox*>()) {
        // Without auto-fill the frames would not paint the palette's background.
        frame->setAutoFillBackground(true);
        frame->setPalette(face);
    }
    QFile skin(path);
    // A skin file that exists but cannot be read throws rather than returning false.
    if (!skin.open(QIODevice::ReadOnly | QIODevice::Text))
        throw StepFailure(QStringLiteral("The skin file %1 cannot be read: %2")
                              .arg(QDir::toNativeSeparators(path), skin.errorString()));
    window.setStyleSheet(QString::fromUtf8(skin.readAll()));
    return true;
}

} // namespace brackenhue
