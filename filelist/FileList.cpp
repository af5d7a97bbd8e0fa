#include "FileList.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QToolTip>
#include <QUrl>

#include "AddFolder.h"
#include "AppError.h"
#include "FileSystem.h"
#include "ModalUi.h"
#include "MousePointer.h"

namespace {
// An entry: its text is its only datum.
class EntryItem : public QTreeWidgetItem {
  public:
    explicit EntryItem(const QString& text) : QTreeWidgetItem(QStringList{text}) {}
};

// Screen rows above and below which a drag step scrolls the neighbour into view.
constexpr int kScrollUpBelowY = 305;
constexpr int kScrollDownAboveY = 364;
}  // namespace

FileList::FileList(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnCount(1);
    setHeaderHidden(false);
    header()->setStretchLastSection(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHeaderLabels({QString()});
    setToolTip(QString::fromLatin1(kToolTip));
    // The column is widened by dragging its right border, past the list's edge if need be:
    // the tooltip tells the user so, and the scroll bar then reaches the rest of a long path.
    header()->setSectionResizeMode(0, QHeaderView::Interactive);
    // Moves without a button held still reach mouseMoveEvent: they reset the window's pointer.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Entries are dragged by hand (swapping texts), never through Qt's own drag machinery;
    // drops are handled here alone.
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);

    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid()) ForgetRemovedDraggedEntry(first, last);
            });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { dragged_ = nullptr; });
}

bool FileList::viewportEvent(QEvent* event) {
    // The help text stands over the whole list, rows included; an item view would
    // otherwise ask the row under the pointer for a tooltip of its own.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), toolTip(), viewport());
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

void FileList::AddColumnHeader(const QString& text) { setHeaderLabels({text}); }

void FileList::SetColumnWidthTwips(int twips) { setColumnWidth(0, twips / kTwipsPerPixel); }

void FileList::AddListEntry(const QString& text) { addTopLevelItem(new EntryItem(text)); }

void FileList::AddListEntries(const QStringList& texts) {
    if (texts.isEmpty()) return;
    QList<QTreeWidgetItem*> items;
    items.reserve(texts.size());
    for (const QString& text : texts) items << new EntryItem(text);
    addTopLevelItems(items);
}

bool FileList::ListContains(const QString& text) const {
    bool found = false;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->text(0) == text) found = true;
    return found;
}

int FileList::Count() const { return topLevelItemCount(); }

void FileList::CheckIndex(int i, int upper) const {
    if (i < 1 || i > upper)
        throw AppError(AppError::kOutOfRange,
                       QStringLiteral("Index out of bounds: %1 (the list holds %2 entries)")
                           .arg(i)
                           .arg(Count()));
}

QString FileList::Text(int i) const {
    CheckIndex(i, Count());
    return topLevelItem(i - 1)->text(0);
}

void FileList::SetText(int i, const QString& text) {
    CheckIndex(i, Count());
    topLevelItem(i - 1)->setText(0, text);
}

void FileList::Insert(int i, const QString& text) {
    CheckIndex(i, Count() + 1);
    insertTopLevelItem(i - 1, new EntryItem(text));
}

void FileList::Remove(int i) {
    CheckIndex(i, Count());
    delete takeTopLevelItem(i - 1);
}

void FileList::RemoveAll() { clear(); }

QStringList FileList::Texts() const {
    QStringList out;
    for (int i = 0; i < topLevelItemCount(); ++i) out << topLevelItem(i)->text(0);
    return out;
}

int FileList::SelectedIndex() const {
    const auto selected = selectedItems();
    if (selected.isEmpty()) return 0;
    return indexOfTopLevelItem(selected.first()) + 1;
}

void FileList::Select(int i) {
    CheckIndex(i, Count());
    QTreeWidgetItem* item = topLevelItem(i - 1);
    setCurrentItem(item);
    clearSelection();
    item->setSelected(true);
}

void FileList::ScrollIntoView(int i) {
    CheckIndex(i, Count());
    scrollToItem(topLevelItem(i - 1));
}

int FileList::HitTest(const QPoint& viewportPoint) const {
    QTreeWidgetItem* item = itemAt(viewportPoint);
    return item ? indexOfTopLevelItem(item) + 1 : 0;
}

void FileList::GiveFocus() { setFocus(Qt::OtherFocusReason); }

void FileList::SetHost(ModalUi* ui, QWidget* owner, MousePointerHost* pointer) {
    ui_ = ui;
    owner_ = owner;
    pointer_ = pointer;
}

void FileList::SetCursorPositionSource(std::function<QPoint()> source) {
    cursorPosition_ = std::move(source);
}

QString FileList::DragIconPath() { return fs_util::ProgramFolder() + QLatin1String("/drag.ico"); }

bool FileList::Busy() const {
    return pointer_ && pointer_->MousePointer() == mouse_pointer::kHourglass;
}

void FileList::MoveUp() {
    if (Busy() || Count() == 0) return;
    const int i = SelectedIndex();
    // Nothing selected: nothing to move (the list is left as it is, without the focus).
    if (i == 0) return;
    if (i == 1) {
        GiveFocus();
        return;
    }
    Insert(i - 1, Text(i));
    Remove(i + 1);
    Select(i - 1);
    ScrollIntoView(i - 1);
    GiveFocus();
}

void FileList::MoveDown() {
    if (Busy() || Count() == 0) return;
    const int i = SelectedIndex();
    if (i == 0) return;
    if (i >= Count()) {
        GiveFocus();
        return;
    }
    Insert(i + 2, Text(i));
    Remove(i);
    Select(i + 1);
    ScrollIntoView(i + 1);
    GiveFocus();
}

void FileList::RemoveSelected() {
    if (Busy() || Count() == 0) return;
    const int i = SelectedIndex();
    if (i == 0) return;
    Remove(i);
    // Qt would carry the selection to a neighbour; the user selects the next victim.
    clearSelection();
}

void FileList::ClearList() {
    if (Busy()) return;
    RemoveAll();
}

void FileList::ForgetRemovedDraggedEntry(int first, int last) {
    if (!dragged_) return;
    const int row = indexOfTopLevelItem(dragged_);
    if (row >= first && row <= last) dragged_ = nullptr;
}

void FileList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        RemoveSelected();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void FileList::mouseDoubleClickEvent(QMouseEvent* event) {
    // Wherever the double-click lands, the entry selected by its first click goes.
    RemoveSelected();
    event->accept();
}

void FileList::mousePressEvent(QMouseEvent* event) {
    dragging_ = true;
    QTreeWidget::mousePressEvent(event);
    if (itemAt(event->position().toPoint())) PickUpDraggedEntry();
}

void FileList::PickUpDraggedEntry() {
    const QPixmap icon(DragIconPath());
    // Without the icon the default pointer stays.
    if (!icon.isNull()) viewport()->setCursor(QCursor(icon));
    const int i = SelectedIndex();
    dragged_ = i > 0 ? topLevelItem(i - 1) : nullptr;
}

void FileList::mouseMoveEvent(QMouseEvent* event) {
    if (pointer_ && !Busy()) pointer_->SetMousePointer(mouse_pointer::kDefault);
    if (dragging_) {
        DragStep(event->position().toPoint());
        return;
    }
    // Without a button held Qt only updates its hover state.
    QTreeWidget::mouseMoveEvent(event);
}

void FileList::DragStep(const QPoint& viewportPoint) {
    const int target = HitTest(viewportPoint);
    if (target == 0 || !dragged_) return;
    const int from = indexOfTopLevelItem(dragged_) + 1;
    if (from == 0) {
        dragged_ = nullptr;
        return;
    }
    const QString draggedText = Text(from);
    const QString targetText = Text(target);
    if (draggedText == targetText) return;
    // The texts change places; an entry skipped over by a fast pointer stays where it was.
    SetText(from, targetText);
    SetText(target, draggedText);
    Select(target);
    dragged_ = topLevelItem(target - 1);
    const int screenY = cursorPosition_ ? cursorPosition_().y() : QCursor::pos().y();
    if (screenY < kScrollUpBelowY && target >= 2) {
        ScrollIntoView(target - 1);
    } else if (screenY > kScrollDownAboveY && target < Count()) {
        ScrollIntoView(target + 1);
    }
}

void FileList::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    viewport()->setCursor(Qt::ArrowCursor);
    QTreeWidget::mouseReleaseEvent(event);
}

namespace {
// Dropped local paths in the order the drag source lists them.
QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    return paths;
}

// The list only records paths: reporting a copy keeps the source from deleting its files.
template <typename Event>
void AcceptOrRefuse(Event* event) {
    if (LocalPaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
}  // namespace

void FileList::dragEnterEvent(QDragEnterEvent* event) { AcceptOrRefuse(event); }

void FileList::dragMoveEvent(QDragMoveEvent* event) { AcceptOrRefuse(event); }

void FileList::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    DropPaths(paths);
}

void FileList::DropPaths(const QStringList& paths) {
    static QtModalUi fallbackUi;
    ModalUi& ui = ui_ ? *ui_ : fallbackUi;
    for (const QString& path : paths) {
        const int attributes = fs_util::FileAttributes(path);
        // A path that vanished since the drag began is passed over, as the scans do.
        if (attributes < 0) continue;
        try {
            if (attributes & fs_util::kDirectory) {
                AddFolderTree(path, QStringLiteral("*.*"), *this, ui, owner_);
            } else {
                AddListEntry(path);
            }
        } catch (...) {
            // The drop has no report of its own and an exception must not leave a Qt
            // event handler; the scan reports its own failures.
        }
    }
}

QString NormalizeBackslashes(const QString& path) {
    // Most joined paths have no pair at all: hand them back without a copy.
    if (!path.contains(QLatin1String("//"))) return path;
    const QChar sep = QLatin1Char('/');
    auto collapsePairs = [&](QStringView text) {
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            out.append(text[i]);
            // A pair becomes one; the pass does not look at its own output again.
            if (text[i] == sep && i + 1 < text.size() && text[i + 1] == sep) ++i;
        }
        return out;
    };
    if (path.isEmpty() || path.front() != sep) return collapsePairs(path);
    qsizetype k = 0;
    while (k < path.size() && path[k] == sep) ++k;
    // POSIX has no network paths: the leading run becomes exactly one separator.
    return QString(sep) + collapsePairs(QStringView(path).mid(k));
}
