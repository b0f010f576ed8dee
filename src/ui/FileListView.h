#pragma once

#include "ui/PointerCode.h"

#include <QCursor>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>

#include <functional>
#include <optional>
#include <vector>

namespace brackenhue {

inline constexpr char kFileListHeader[] = "MP3 File(s)";
inline constexpr char kStatusHeader[] = "Status";
inline constexpr char kFileListToolTip[] =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.";

// Screen rows (pixels from the top of the screen) above and below which dragging an entry
// brings its neighbour into view.
inline constexpr int kScrollUpAbove = 305;
inline constexpr int kScrollDownFrom = 365;

// ListView1: the queue of input files, one path per entry, edited in place. The Delete key and
// a double-click remove the selected entry and "Clear List" empties it, all refused while the
// window shows the busy pointer; dragging an entry with the mouse moves it by exchanging texts
// with each entry the pointer enters. Files and folders dropped from a file manager are handed
// to the window as paths.
class FileListView final : public QTreeWidget {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);

    // The queue as the rest of the program sees it. Indexes run from 1 to count().
    void AddEntry(const QString& path);
    void AddEntries(const QStringList& paths);
    int count() const { return topLevelItemCount(); }
    QString entryText(int index) const;
    QStringList entries() const;
    void remove(int index);
    void clear();

    // How the window's pointer stands; the editing operations ask it.
    void setWindowPointerQuery(std::function<PointerCode()> query);
    // The drag pointer, loaded from drag.ico; without one the pointer stays as it is.
    void setDragCursor(const std::optional<QCursor>& cursor) { dragCursor_ = cursor; }
    // While the window is busy the list shows the busy pointer over its own.
    void setBusyLook(bool busy);

    // The entry being dragged, by index (0 for none).
    int draggedIndex() const;

    // The second column tells each entry's part in the last run. A run marks the entries it
    // took (by their place when it started, from 1) and follows them when they are dragged;
    // once it has ended, the statuses stay until the list is next edited.
    void setHeaderTexts(const QString& pathHeader, const QString& statusHeader);
    void beginRunStatuses(const QString& status);
    void setRunStatus(int runIndex, const QString& status, const QString& toolTip = QString());
    // Sets every entry of the run still showing one status to another.
    void replaceRunStatus(const QString& from, const QString& to);
    void endRunStatuses() { runActive_ = false; }
    QString statusText(int index) const; // by list index, from 1

signals:
    // The pointer moved over the list (the window applies its pointer rule).
    void pointerMoved();
    // Local files and folders dropped on the list, in the order the file manager gave them.
    void pathsDropped(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool busy() const;
    void edited();
    void clearStatuses();
    void fitColumnsForStatus();
    void resizeEvent(QResizeEvent* event) override;
    void removeSelected();
    void setListPointer(PointerCode code);
    void applyCursor();

    std::function<PointerCode()> windowPointer_;
    std::optional<QCursor> dragCursor_;
    PointerCode listPointer_ = PointerCode::Default;
    bool busyLook_ = false;
    bool buttonHeld_ = false;
    QTreeWidgetItem* dragged_ = nullptr;
    std::vector<QTreeWidgetItem*> runItems_; // the last run's entries; null once removed
    bool runActive_ = false;
    bool hasStatuses_ = false;
    bool statusShown_ = false;
};

// The local paths of a drag's data, or nothing when it carries anything that is not a local
// file or folder (text, web addresses): only local files and folders may be dropped.
std::optional<QStringList> DroppedLocalPaths(const QMimeData* data);

} // namespace brackenhue
