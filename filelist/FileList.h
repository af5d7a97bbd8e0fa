#pragma once

#include <QPoint>
#include <QString>
#include <QTreeWidget>
#include <functional>

class ModalUi;
class MousePointerHost;

// The ordered list of input books, held by the list control alone. Entries are
// addressed by position, 1 to Count(); 0 means "no entry".
//
// The list also takes the user's editing: the Delete key and a double-click remove
// the selected entry, a mouse drag swaps the dragged entry with the one under the
// pointer, and files and folders dropped from a file manager are appended. It reads
// the main window's pointer value through its host: while the hourglass shows, the
// edits that remove or move by button or key do nothing; dragging and drops still work.
class FileList : public QTreeWidget {
    Q_OBJECT
  public:
    static constexpr int kColumnWidthTwips = 6500;
    static constexpr int kTwipsPerPixel = 15;
    // Shown over the whole list, whatever row the pointer rests on.
    static constexpr const char* kToolTip =
        "Drag and drop files here. Double-click item to remove it. Move | line to right and "
        "out of window to reveal full names.";

    explicit FileList(QWidget* parent = nullptr);

    // Creates the list's one column; the load sequence does this once.
    void AddColumnHeader(const QString& text);
    void SetColumnWidthTwips(int twips);

    // Appends one entry with the text exactly as given; selects nothing, scrolls nowhere.
    void AddListEntry(const QString& text);
    // Appends one entry per text, in order, as AddListEntry would one by one, in one step.
    void AddListEntries(const QStringList& texts);
    // True when some entry's text equals the text exactly (case significant).
    bool ListContains(const QString& text) const;

    int Count() const;
    // The text at position i; raises AppError when i is outside 1..Count().
    QString Text(int i) const;
    void SetText(int i, const QString& text);
    // Inserts at position i (1..Count()+1); later entries move down by one.
    void Insert(int i, const QString& text);
    void Remove(int i);
    void RemoveAll();
    QStringList Texts() const;

    // Position of the selected entry, 0 when none is selected.
    int SelectedIndex() const;
    void Select(int i);
    void ScrollIntoView(int i);
    // The entry under a point of the list's viewport, 0 when none.
    int HitTest(const QPoint& viewportPoint) const;
    void GiveFocus();

    // What the event handlers need of the main window: the pointer value, the modal
    // interactions for a dropped folder's scan, and the owner of its messages. Until it
    // is set the list is never busy and scan failures are shown with the real dialogs.
    void SetHost(ModalUi* ui, QWidget* owner, MousePointerHost* pointer);

    // "Move Up": the selected entry changes places with the one above and stays selected.
    void MoveUp();
    // "Move Down": the selected entry changes places with the one below and stays selected.
    void MoveDown();
    // The Delete key and the double-click: the selected entry goes, nothing is selected after.
    void RemoveSelected();
    // "Clear List": every entry goes.
    void ClearList();

    // What a drop of these paths does: files appended as they are, folders scanned with "*.*",
    // in the given order; paths that cannot be examined are passed over.
    void DropPaths(const QStringList& paths);

    // Where the drag scrolling reads the pointer, in screen pixels; QCursor::pos() unless set.
    void SetCursorPositionSource(std::function<QPoint()> source);

    // The pointer shown while an entry is dragged: the program folder's "drag.ico".
    static QString DragIconPath();

  protected:
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void CheckIndex(int i, int upper) const;
    bool Busy() const;
    void PickUpDraggedEntry();
    void DragStep(const QPoint& viewportPoint);
    void ForgetRemovedDraggedEntry(int first, int last);

    ModalUi* ui_ = nullptr;
    QWidget* owner_ = nullptr;
    MousePointerHost* pointer_ = nullptr;
    std::function<QPoint()> cursorPosition_;
    bool dragging_ = false;
    // Outlives the button release, as the drag state always has; cleared the moment its
    // entry leaves the list, so a later drag step never touches a removed entry.
    QTreeWidgetItem* dragged_ = nullptr;
};

// Collapses doubled separators in a joined path; a leading run of separators
// becomes exactly one ("//srv//a" gives "/srv/a", "/" stays "/").
QString NormalizeBackslashes(const QString& path);
