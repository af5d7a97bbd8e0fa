#include "FileList.h"

#include "AppError.h"

#include <QHeaderView>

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
}

void FileList::AddColumnHeader(const QString& text) { setHeaderLabels({text}); }

void FileList::SetColumnWidthTwips(int twips) { setColumnWidth(0, twips / kTwipsPerPixel); }

void FileList::AddListEntry(const QString& text) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setToolTip(0, text);
    addTopLevelItem(item);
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
    topLevelItem(i - 1)->setToolTip(0, text);
}

void FileList::Insert(int i, const QString& text) {
    CheckIndex(i, Count() + 1);
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setToolTip(0, text);
    insertTopLevelItem(i - 1, item);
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

QString NormalizeBackslashes(const QString& path) {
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
