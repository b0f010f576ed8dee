/*
 * Provides a two-column tree list for the input queue: column 0 holds each path and column 1 the
 * status from the last run. Callers use indexes from 1, mapped to topLevelItem(index - 1).
 * runItems_ snapshots the run's entries in order; removing an entry nulls its slot, and dragging
 * swaps the two slots, so run indexes keep pointing at the right text. edited() wipes statuses
 * only when no run is active. Press, move and release reorder entries by exchanging texts, and
 * external drops are filtered by DroppedLocalPaths, then handed out by signal.
 */
#include "ui/FileListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QUrl>

namespace brackenhue {

std::optional<QStringList> DroppedLocalPaths(const QMimeData* data)
{
    // hasUrls only says the URL format is present; an empty URL list is rejected below.
    if (data == nullptr || !data->hasUrls())
        return std::nullopt;
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        // A single non-local URL rejects the whole drop. A local file together with a web address
        // gives nothing.
        if (!url.isLocalFile())
            return std::nullopt;
        paths << url.toLocalFile();
    }
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

FileListView::FileListView(QWidget* parent)
    : QTreeWidget(parent)
{
    // Column 0 is the path and column 1 the run status.
    setColumnCount(2);
    // A long path loses its middle, so the file name stays in view; the tooltip has it whole.
    setTextElideMode(Qt::ElideMiddle);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Both column widths are set by fitColumnsForStatus once statuses show, so the last column
    // must not stretch on its own.
    header()->setStretchLastSection(false);
    setToolTip(QString::fromLatin1(kFileListToolTip));
    setMouseTracking(true);
    // The list never starts a drag of its own entries; it only takes drops from outside.
    setDragEnabled(false);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

void FileListView::AddEntry(const QString& path)
{
    // edited() runs before the row is added, so stale statuses are wiped first. During a run they
    // are kept.
    edited();
    auto* item = new QTreeWidgetItem;
    item->setText(0, path);
    item->setToolTip(0, path);
    addTopLevelItem(item);
}

void FileListView::AddEntries(const QStringList& paths)
{
    // An empty list returns before edited(), so it leaves statuses alone.
    if (paths.isEmpty())
        return;
    edited();
    QList<QTreeWidgetItem*> items;
    items.reserve(paths.size());
    for (const QString& path : paths) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, path);
        item->setToolTip(0, path);
        items << item;
    }
    addTopLevelItems(items);
}

QString FileListView::entryText(int index) const
{
    // The index is 1-based. For 0 or anything past count(), topLevelItem gives null and the text
    // is empty.
    const QTreeWidgetItem* item = topLevelItem(index - 1);
    return item != nullptr ? item->text(0) : QString();
}

QStringList FileListView::entries() const
{
    QStringList all;
    all.reserve(count());
    for (int i = 0; i < count(); ++i)
        all << topLevelItem(i)->text(0);
    return all;
}

void FileListView::remove(int index)
{
    QTreeWidgetItem* item = topLevelItem(index - 1);
    if (item == nullptr)
        return;
    // Each pointer that would dangle after delete is nulled first. The run slot is kept, not
    // erased, so later run indexes still line up.
    if (item == dragged_)
        dragged_ = nullptr;
    for (QTreeWidgetItem*& runItem : runItems_) {
        if (runItem == item)
            runItem = nullptr;
    }
    delete item;
    edited();
}

void FileListView::clear()
{
    // QTreeWidget::clear deletes every item, so all held pointers are nulled beforehand while the
    // slot count stays.
    dragged_ = nullptr;
    for (QTreeWidgetItem*& runItem : runItems_)
        runItem = nullptr;
    QTreeWidget::clear();
}

void FileListView::edited()
{
    // Edits made during a run keep its statuses; after the run, the first edit wipes them.
    if (!runActive_)
        clearStatuses();
}

void FileListView::clearStatuses()
{
    // hasStatuses_ skips the walk over all rows when nothing has been shown since the last wipe.
    if (!hasStatuses_)
        return;
    hasStatuses_ = false;
    runItems_.clear();
    for (int i = 0; i < count(); ++i) {
        topLevelItem(i)->setText(1, QString());
        topLevelItem(i)->setToolTip(1, QString());
    }
}

void FileListView::setHeaderTexts(const QString& pathHeader, const QString& statusHeader)
{
    setHeaderLabels({pathHeader, statusHeader});
    // The status column shows from the first run on; until then the list looks as designed.
    setColumnHidden(1, !statusShown_);
}

void FileListView::beginRunStatuses(const QString& status)
{
    // The previous snapshot is dropped, then a new one is taken in the current row order, so run
    // index n is the entry now at row n.
    clearStatuses();
    runActive_ = true;
    hasStatuses_ = true;
    runItems_.reserve(size_t(count()));
    for (int i = 0; i < count(); ++i) {
        runItems_.push_back(topLevelItem(i));
        topLevelItem(i)->setText(1, status);
    }
    // The status column is revealed and sized only on the first run. Later runs keep its width,
    // which resizes refit.
    if (!statusShown_) {
        statusShown_ = true;
        setColumnHidden(1, false);
        fitColumnsForStatus();
    }
}

void FileListView::setRunStatus(int runIndex, const QString& status, const QString& toolTip)
{
    // Out-of-range indexes are ignored, such as 0 or one past the snapshot. A removed entry's null
    // slot is skipped.
    if (runIndex < 1 || size_t(runIndex) > runItems_.size())
        return;
    if (QTreeWidgetItem* item = runItems_[size_t(runIndex - 1)]) {
        item->setText(1, status);
        // An empty tooltip falls back to the status text itself.
        item->setToolTip(1, toolTip.isEmpty() ? status : toolTip);
    }
}

void FileListView::replaceRunStatus(const QString& from, const QString& to)
{
    for (QTreeWidgetItem* item : runItems_) {
        if (item != nullptr && item->text(1) == from)
            item->setText(1, to);
    }
}

QString FileListView::statusText(int index) const
{
    const QTreeWidgetItem* item = topLevelItem(index - 1);
    return item != nullptr ? item->text(1) : QString();
}

// Until the first run the path column keeps its designed width; from then on the status column
// stays in view beside it, and the paths take what the list's width leaves.
void FileListView::fitColumnsForStatus()
{
    if (!statusShown_)
        return;
    // The status column gets a third of the viewport, capped at 220. At 900 px that gives 220 for
    // status and 680 for paths; at 300 px it gives 100 and 200. The path column never drops below
    // 120, even when that overflows.
    const int statusWidth = qMin(220, viewport()->width() / 3);
    header()->resizeSection(1, statusWidth);
    header()->resizeSection(0, qMax(120, viewport()->width() - statusWidth));
}

void FileListView::resizeEvent(QResizeEvent* event)
{
    QTreeWidget::resizeEvent(event);
    fitColumnsForStatus();
}

void FileListView::setWindowPointerQuery(std::function<PointerCode()> query)
{
    windowPointer_ = std::move(query);
}

void FileListView::setBusyLook(bool busy)
{
    busyLook_ = busy;
    applyCursor();
}

int FileListView::draggedIndex() const
{
    // indexOfTopLevelItem counts from 0, so adding 1 gives the caller's index; 0 means no drag.
    return dragged_ != nullptr ? indexOfTopLevelItem(dragged_) + 1 : 0;
}

bool FileListView::busy() const
{
    // With no query set, the list never counts as busy.
    return windowPointer_ && windowPointer_() == PointerCode::Busy;
}

void FileListView::removeSelected()
{
    if (busy() || count() == 0)
        return;
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    // Only the first selected entry is removed; single selection allows no more.
    remove(indexOfTopLevelItem(selected.first()) + 1);
}

void FileListView::setListPointer(PointerCode code)
{
    listPointer_ = code;
    applyCursor();
}

void FileListView::applyCursor()
{
    // The busy look overrides whatever listPointer_ asks for.
    if (busyLook_) {
        viewport()->setCursor(Qt::WaitCursor);
        return;
    }
    switch (listPointer_) {
    case PointerCode::Custom:
        // Without a loaded drag cursor, the current cursor is left as it is.
        if (dragCursor_)
            viewport()->setCursor(*dragCursor_);
        break;
    case PointerCode::Arrow:
        viewport()->setCursor(Qt::ArrowCursor);
        break;
    case PointerCode::Default:
    // Busy as a list pointer looks like Default; the wait cursor comes only from busyLook_.
    case PointerCode::Busy:
        viewport()->unsetCursor();
        break;
    }
}

void FileListView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        removeSelected();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler runs first, then the selected entry, normally the one clicked, is removed.
    QTreeWidget::mouseDoubleClickEvent(event);
    removeSelected();
}

void FileListView::mousePressEvent(QMouseEvent* event)
{
    // While buttonHeld_ is set, moves go to the swap code below instead of the base handler, until
    // release clears it.
    buttonHeld_ = true;
    QTreeWidget::mousePressEvent(event);
    // A press on an entry starts dragging it.
    if (itemAt(event->position().toPoint()) == nullptr)
        return;
    setListPointer(PointerCode::Custom);
    const QList<QTreeWidgetItem*> selected = selectedItems();
    // dragged_ is taken from the selection that the base press just made.
    dragged_ = selected.isEmpty() ? nullptr : selected.first();
}

void FileListView::mouseMoveEvent(QMouseEvent* event)
{
    // Emitted on every move, button held or not, so the window can apply its pointer rule.
    emit pointerMoved();
    if (!buttonHeld_) {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    // While the button is held the list does its own dragging; the view's rubber-band
    // selection would fight it.
    QTreeWidgetItem* under = itemAt(event->position().toPoint());
    // A move that stays on the dragged row does nothing. The same test also skips a different row
    // carrying the same path text.
    if (dragged_ == nullptr || under == nullptr || under->text(0) == dragged_->text(0))
        return;

    // The two entries exchange everything they show, and the run follows its entries.
    for (int column = 0; column < 2; ++column) {
        const QString text = dragged_->text(column);
        const QString tip = dragged_->toolTip(column);
        dragged_->setText(column, under->text(column));
        dragged_->setToolTip(column, under->toolTip(column));
        under->setText(column, text);
        under->setToolTip(column, tip);
    }
    // The two run slots are swapped so each slot follows the text it marked. The status text
    // itself moved with column 1.
    for (QTreeWidgetItem*& runItem : runItems_) {
        if (runItem == dragged_)
            runItem = under;
        else if (runItem == under)
            runItem = dragged_;
    }
    // A drag counts as an edit, so it clears the statuses of a finished run.
    edited();
    setCurrentItem(under);
    // dragged_ follows the moved text to its new row. Dragging row 2 down over rows 3 and 4
    // carries its text to row 4.
    dragged_ = under;

    const int index = indexOfTopLevelItem(under) + 1;
    const int screenY = qRound(event->globalPosition().y());
    // The test uses screen Y, not list coordinates. Above 305 shows the row before and from 365
    // down the row after, when one exists. At index 5 above 305, topLevelItem(3) (row 4) is
    // scrolled into view.
    if (screenY < kScrollUpAbove && index - 1 >= 1)
        scrollToItem(topLevelItem(index - 2));
    else if (screenY >= kScrollDownFrom && index + 1 <= count())
        scrollToItem(topLevelItem(index));
}

void FileListView::mouseReleaseEvent(QMouseEvent* event)
{
    buttonHeld_ = false;
    // Release always restores the arrow pointer, whether or not an entry was dragged.
    setListPointer(PointerCode::Arrow);
    QTreeWidget::mouseReleaseEvent(event);
}

void FileListView::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepted only when every URL is a local path; otherwise it is ignored and the drop is
    // refused.
    if (DroppedLocalPaths(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event)
{
    // Checked again on every move rather than relying on the decision made at entry.
    if (DroppedLocalPaths(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileListView::dropEvent(QDropEvent* event)
{
    const std::optional<QStringList> paths = DroppedLocalPaths(event->mimeData());
    if (!paths) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The list adds nothing itself; whoever receives pathsDropped decides what is queued.
    emit pathsDropped(*paths);
}

} // namespace brackenhue
