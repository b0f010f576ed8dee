#pragma once

#include <QColor>
#include <QCursor>
#include <QString>

#include <functional>
#include <optional>

class QPalette;
class QWidget;

namespace brackenhue {

// The draw, out of 1 to 100, that opens the maker's home page at start-up. The address is
// the build's (kHomePageAddress in Version.h); a build without one opens nothing.
inline constexpr int kHomePageDraw = 7;

// Files looked for in the program's folder.
inline constexpr char kHandPointerFile[] = "HAND-M.CUR";
inline constexpr char kDragPointerFile[] = "drag.ico";
inline constexpr char kSkinFile[] = "x/o.cjs";

// The name shown outside the window and on message boxes: the product name cut at its last
// blank, at least once and until it has at most 40 characters. A name without a blank has
// nothing to cut at and stays whole.
QString ApplicationTitleFor(const QString& productName);

// A whole number from 1 to 100, from a generator seeded with the seconds since midnight.
int DrawOneToHundred();

// The user's desktop folder with a trailing "/". Not every Linux desktop has a Desktop folder;
// the home folder is then the next best place a user will find the results.
QString DesktopFolder();

// A pointer from a Windows .cur or .ico file, with the hot spot the file gives (an .ico has
// none; its centre is used). Nothing when the file cannot be read as a picture.
std::optional<QCursor> LoadPointerFile(const QString& path);

// The colour behind the window's frame captions and check box, which are drawn in the theme's
// text colour: the window's own white under dark text, the theme's background under light text
// (a dark theme), and the theme's button face when a skin is applied.
QColor WindowBackground(const QPalette& theme, bool skinned);

// Applies the skin file when it exists: the window and its frames take the button-face colour
// and the file is the window's style sheet. Answers whether a skin was applied; throws
// StepFailure when the file exists but cannot be read.
bool ApplySkin(QWidget& window, const QString& programFolder);

} // namespace brackenhue
