#include "ui/FileListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace brackenhue {

std::optional<QStringList> DroppedLocalPaths(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return std::nullopt;
    QStringList paths;
    for (const QUrl& url : data->urls()) {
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
    setColumnCount(1);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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
    auto* item = new QTreeWidgetItem;
    item->setText(0, path);
    addTopLevelItem(item);
}

void FileListView::AddEntries(const QStringList& paths)
{
    QList<QTreeWidgetItem*> items;
    items.reserve(paths.size());
    for (const QString& path : paths) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, path);
        items << item;
    }
    addTopLevelItems(items);
}

QString FileListView::entryText(int index) const
{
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
    if (item == dragged_)
        dragged_ = nullptr;
    delete item;
}

void FileListView::clear()
{
    dragged_ = nullptr;
    QTreeWidget::clear();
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
    return dragged_ != nullptr ? indexOfTopLevelItem(dragged_) + 1 : 0;
}

bool FileListView::busy() const
{
    return windowPointer_ && windowPointer_() == PointerCode::Busy;
}

void FileListView::removeSelected()
{
    if (busy() || count() == 0)
        return;
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    remove(indexOfTopLevelItem(selected.first()) + 1);
}

void FileListView::setListPointer(PointerCode code)
{
    listPointer_ = code;
    applyCursor();
}

void FileListView::applyCursor()
{
    if (busyLook_) {
        viewport()->setCursor(Qt::WaitCursor);
        return;
    }
    switch (listPointer_) {
    case PointerCode::Custom:
        if (dragCursor_)
            viewport()->setCursor(*dragCursor_);
        break;
    case PointerCode::Arrow:
        viewport()->setCursor(Qt::ArrowCursor);
        break;
    case PointerCode::Default:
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
    QTreeWidget::mouseDoubleClickEvent(event);
    removeSelected();
}

void FileListView::mousePressEvent(QMouseEvent* event)
{
    buttonHeld_ = true;
    QTreeWidget::mousePressEvent(event);
    // A press on an entry starts dragging it.
    if (itemAt(event->position().toPoint()) == nullptr)
        return;
    setListPointer(PointerCode::Custom);
    const QList<QTreeWidgetItem*> selected = selectedItems();
    dragged_ = selected.isEmpty() ? nullptr : selected.first();
}

void FileListView::mouseMoveEvent(QMouseEvent* event)
{
    emit pointerMoved();
    if (!buttonHeld_) {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    // While the button is held the list does its own dragging; the view's rubber-band
    // selection would fight it.
    QTreeWidgetItem* under = itemAt(event->position().toPoint());
    if (dragged_ == nullptr || under == nullptr || under->text(0) == dragged_->text(0))
        return;

    const QString draggedText = dragged_->text(0);
    dragged_->setText(0, under->text(0));
    under->setText(0, draggedText);
    setCurrentItem(under);
    dragged_ = under;

    const int index = indexOfTopLevelItem(under) + 1;
    const int screenY = qRound(event->globalPosition().y());
    if (screenY < kScrollUpAbove && index - 1 >= 1)
        scrollToItem(topLevelItem(index - 2));
    else if (screenY >= kScrollDownFrom && index + 1 <= count())
        scrollToItem(topLevelItem(index));
}

void FileListView::mouseReleaseEvent(QMouseEvent* event)
{
    buttonHeld_ = false;
    setListPointer(PointerCode::Arrow);
    QTreeWidget::mouseReleaseEvent(event);
}

void FileListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (DroppedLocalPaths(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event)
{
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
    emit pathsDropped(*paths);
}

} // namespace brackenhue
