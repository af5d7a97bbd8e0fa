// The list's own editing: the buttons' moves, the Delete key, the double-click, the mouse
// drag, and files and folders dropped from a file manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>

#include "FileList.h"
#include "FileSystem.h"
#include "MousePointer.h"
#include "ScriptedModalUi.h"
#include "TempTree.h"

namespace {

// Records the pointer shape the list sets, so a test can preset the hourglass or a custom shape
// and read back what the list left; it starts at the default shape.
class Pointer : public MousePointerHost {
  public:
    int MousePointer() const override { return value; }
    void SetMousePointer(int v) override { value = v; }
    int value = mouse_pointer::kDefault;
};

// Splits a C string into one-character strings, so "ABCD" gives A, B, C, D and "" gives an empty
// list; the same helper fills the list and spells out the expected contents.
QStringList Letters(const char* letters) {
    QStringList out;
    for (const char* c = letters; *c; ++c) out << QString(QLatin1Char(*c));
    return out;
}

class ListFixture : public ::testing::Test {
  protected:
    // Connects the list to the scripted UI and the recording pointer, then gives it a size and
    // shows it, so the item rectangles and viewport height the mouse helpers rely on are real.
    void SetUp() override {
        list.SetHost(&ui, nullptr, &pointer);
        list.resize(300, 200);
        list.show();
    }
    void Fill(const char* letters) {
        for (const QString& s : Letters(letters)) list.AddListEntry(s);
    }
    // Entries are counted from 1 here, as with Select and SelectedIndex, while topLevelItem counts
    // from 0, so Centre(1) is the middle of the first row.
    QPoint Centre(int i) { return list.visualItemRect(list.topLevelItem(i - 1)).center(); }
    void Send(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        // The held-button mask follows what a real mouse reports: nothing on a release, the
        // earlier pressed button during a move, and the event's own button for a press or
        // double-click.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                      : type == QEvent::MouseMove        ? buttonsHeld
                                                                         : Qt::MouseButtons(button);
        QMouseEvent event(type, at, list.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &event);
        // Remembering the pressed button makes later moves report it as held, and that is what
        // marks a move as part of a drag; the release clearing it is what MovingWithoutAButton
        // depends on.
        if (type == QEvent::MouseButtonPress) buttonsHeld = button;
        if (type == QEvent::MouseButtonRelease) buttonsHeld = Qt::NoButton;
    }
    void Press(int i) { Send(QEvent::MouseButtonPress, Centre(i)); }
    void MoveOver(int i) { Send(QEvent::MouseMove, Centre(i)); }
    void Release(int i) { Send(QEvent::MouseButtonRelease, Centre(i)); }
    // Sends press, release, double-click, release, the sequence a real double-click produces.
    void DoubleClick(QPoint at) {
        Send(QEvent::MouseButtonPress, at);
        Send(QEvent::MouseButtonRelease, at);
        Send(QEvent::MouseButtonDblClick, at);
        Send(QEvent::MouseButtonRelease, at);
    }
    void Key(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        // The key goes to the list widget itself, not to its viewport as the mouse events do.
        QCoreApplication::sendEvent(&list, &event);
    }

    ScriptedModalUi ui;
    Pointer pointer;
    FileList list;
    // Set by a press and cleared by a release in Send, and reported by every move in between.
    Qt::MouseButtons buttonsHeld = Qt::NoButton;
};

// One operation on A, B, C, D (or fewer) with a selection, and what it leaves.
struct EditRow {
    const char* name;
    const char* start;
    int selected;  // 0: none
    enum Op { Up, Down, DeleteKey, DoubleClick, Clear } op;
    const char* expected;
    // Also 1-based with 0 for none; every row that removes an entry expects no selection
    // afterwards.
    int selectedAfter;
};

class EditTest : public ListFixture, public ::testing::WithParamInterface<EditRow> {};

// Each row fills the list, may select one entry, runs one operation, then checks texts and
// selection. For example, upFromThird starts from ABCD with C selected, MoveUp swaps C with B to
// give ACBD, and C stays selected at 2.
TEST_P(EditTest, ChangesTheListAsTheUserExpects) {
    const EditRow& row = GetParam();
    Fill(row.start);
    if (row.selected) list.Select(row.selected);
    switch (row.op) {
        case EditRow::Up:
            list.MoveUp();
            break;
        case EditRow::Down:
            list.MoveDown();
            break;
        case EditRow::DeleteKey:
            Key(Qt::Key_Delete);
            break;
        case EditRow::DoubleClick: {
            // Double-clicking the empty area below the entries: the selected one still goes.
            const QPoint below(5, list.viewport()->height() - 3);
            // Guards the premise: four short rows in a 200-pixel list leave the point near the
            // bottom outside every entry, so HitTest gives 0.
            ASSERT_EQ(list.HitTest(below), 0);
            // Only the double-click and its release are sent, without a press first, so the click
            // itself selects nothing and only an earlier selection can be removed.
            Send(QEvent::MouseButtonDblClick, below);
            Send(QEvent::MouseButtonRelease, below);
            break;
        }
        case EditRow::Clear:
            list.ClearList();
            break;
    }
    EXPECT_EQ(list.Texts(), Letters(row.expected));
    EXPECT_EQ(list.SelectedIndex(), row.selectedAfter);
}

// The lambda turns each row's name into its test name. In downDuplicates the texts look unchanged
// after AAB becomes AAB, but the selection follows the moved A from 1 to 2.
INSTANTIATE_TEST_SUITE_P(
    Table, EditTest,
    ::testing::Values(EditRow{"upFromThird", "ABCD", 3, EditRow::Up, "ACBD", 2},
                      EditRow{"upFromSecond", "ABCD", 2, EditRow::Up, "BACD", 1},
                      EditRow{"upOnFirst", "ABCD", 1, EditRow::Up, "ABCD", 1},
                      EditRow{"upOnOnly", "A", 1, EditRow::Up, "A", 1},
                      EditRow{"upEmpty", "", 0, EditRow::Up, "", 0},
                      EditRow{"upNoSelection", "ABCD", 0, EditRow::Up, "ABCD", 0},
                      EditRow{"downFromFirst", "ABCD", 1, EditRow::Down, "BACD", 2},
                      EditRow{"downFromLastButOne", "ABCD", 3, EditRow::Down, "ABDC", 4},
                      EditRow{"downOnLast", "ABCD", 4, EditRow::Down, "ABCD", 4},
                      EditRow{"downOnOnly", "A", 1, EditRow::Down, "A", 1},
                      EditRow{"downEmpty", "", 0, EditRow::Down, "", 0},
                      EditRow{"downNoSelection", "ABCD", 0, EditRow::Down, "ABCD", 0},
                      EditRow{"downDuplicates", "AAB", 1, EditRow::Down, "AAB", 2},
                      EditRow{"deleteKey", "ABCD", 2, EditRow::DeleteKey, "ACD", 0},
                      EditRow{"deleteKeyNoSelection", "ABCD", 0, EditRow::DeleteKey, "ABCD", 0},
                      EditRow{"deleteKeyEmpty", "", 0, EditRow::DeleteKey, "", 0},
                      EditRow{"doubleClick", "ABCD", 4, EditRow::DoubleClick, "ABC", 0},
                      EditRow{"doubleClickNoSelection", "ABCD", 0, EditRow::DoubleClick, "ABCD", 0},
                      EditRow{"clear", "ABCD", 2, EditRow::Clear, "", 0},
                      EditRow{"clearEmpty", "", 0, EditRow::Clear, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses a real window with a line edit holding the focus, to show that a move scrolls the moved
// entry into view and gives the focus back to the list.
TEST(MoveFocusTest, MovesKeepTheMovedEntryVisibleAndGiveTheListTheFocus) {
    QWidget window;
    auto* list = new FileList(&window);
    auto* other = new QLineEdit(&window);
    list->setGeometry(0, 0, 300, 200);
    other->setGeometry(0, 210, 300, 20);
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
    // Sixty entries are more than a 200-pixel list can show, so the moved entry can be out of
    // view.
    for (int i = 0; i < 60; ++i) list->AddListEntry(QStringLiteral("entry %1").arg(i + 1));

    // Each case names a move through a member pointer and gives the 1-based position before and
    // after; the last two cases are moves at an end, which leave the entry where it is.
    struct Case {
        void (FileList::*move)();
        int from, to;
    };
    for (const Case c : {Case{&FileList::MoveUp, 60, 59}, Case{&FileList::MoveDown, 1, 2},
                         Case{&FileList::MoveUp, 1, 1}, Case{&FileList::MoveDown, 60, 60}}) {
        list->Select(c.from);
        // The moved entry is scrolled to from the far end of the list.
        c.from > 30 ? list->scrollToTop() : list->scrollToBottom();
        other->setFocus();
        ASSERT_TRUE(other->hasFocus());
        const QString moved = list->Text(c.from);
        (list->*c.move)();
        EXPECT_EQ(list->Text(c.to), moved);
        EXPECT_EQ(list->SelectedIndex(), c.to);
        // At an end nothing moves, so visibility is only checked when the entry changed place; the
        // focus must reach the list in every case.
        if (c.from != c.to) {
            EXPECT_TRUE(list->viewport()->rect().contains(
                list->visualItemRect(list->topLevelItem(c.to - 1))));
        }
        EXPECT_TRUE(list->hasFocus());
    }
}

// While the hourglass shows, the buttons, the Delete key and the double-click do nothing.
TEST_F(ListFixture, BusyPointerStopsTheEditsButNotTheDrag) {
    // With B selected and the hourglass up, none of the buttons, the Delete key or a double-click
    // on C changes ABCD.
    Fill("ABCD");
    list.Select(2);
    pointer.value = mouse_pointer::kHourglass;
    list.MoveUp();
    list.MoveDown();
    Key(Qt::Key_Delete);
    list.ClearList();
    DoubleClick(Centre(3));
    EXPECT_EQ(list.Texts(), Letters("ABCD"));

    // The drag is not blocked: dragging the first entry onto the second swaps them to BACD.
    Press(1);
    MoveOver(2);
    Release(2);
    EXPECT_EQ(list.Texts(), Letters("BACD"));
    // The hourglass stays: moving over the list never replaces it.
    EXPECT_EQ(pointer.value, mouse_pointer::kHourglass);
}

// Unlike the empty-area row in the table, this removes the entry under the pointer with no earlier
// Select.
TEST_F(ListFixture, DoubleClickOnAnEntryRemovesIt) {
    Fill("ABCD");
    DoubleClick(Centre(3));
    EXPECT_EQ(list.Texts(), Letters("ABD"));
}

// Only Delete removes an entry; Backspace and the letter D leave ABC as it was.
TEST_F(ListFixture, OtherKeysRemoveNothing) {
    Fill("ABC");
    list.Select(2);
    Key(Qt::Key_Backspace);
    Key(Qt::Key_D);
    EXPECT_EQ(list.Texts(), Letters("ABC"));
}

// A drag that jumps straight from row 1 to row 4 swaps the two ends, so ABCD becomes DBCA. A drag
// that passes over each row in between swaps step by step, carrying A down to give BCDA with A
// selected at 4.
TEST_F(ListFixture, FastDragSwapsTheEndsSlowDragCarriesTheEntryAlong) {
    Fill("ABCD");
    Press(1);
    MoveOver(4);
    Release(4);
    EXPECT_EQ(list.Texts(), Letters("DBCA"));

    list.RemoveAll();
    Fill("ABCD");
    Press(1);
    for (int i = 2; i <= 4; ++i) MoveOver(i);
    Release(4);
    EXPECT_EQ(list.Texts(), Letters("BCDA"));
    EXPECT_EQ(list.SelectedIndex(), 4);
}

// After the press and release no button is held, so the move reports none; the order stays ABCD
// and the custom shape is reset to the default.
TEST_F(ListFixture, MovingWithoutAButtonMovesNothingAndResetsTheHand) {
    Fill("ABCD");
    Press(1);
    Release(1);
    pointer.value = mouse_pointer::kCustom;
    MoveOver(3);
    EXPECT_EQ(list.Texts(), Letters("ABCD"));
    EXPECT_EQ(pointer.value, mouse_pointer::kDefault);
}

// Dragging one "same" onto the other would only swap equal texts, and the selection stays on row
// 1, so nothing counts as moved.
TEST_F(ListFixture, DraggingOverAnEqualTextChangesNothing) {
    list.AddListEntry(QStringLiteral("same"));
    list.AddListEntry(QStringLiteral("same"));
    list.AddListEntry(QStringLiteral("other"));
    Press(1);
    MoveOver(2);
    Release(2);
    EXPECT_EQ(list.Texts(), (QStringList{"same", "same", "other"}));
    EXPECT_EQ(list.SelectedIndex(), 1);
}

// The press and release on B leave B as the dragged entry. The later press on empty space picks up
// nothing, so the move over row 4 swaps B with D and ABCD becomes ADCB.
TEST_F(ListFixture, TheLastDraggedEntryOutlivesTheRelease) {
    Fill("ABCD");
    Press(2);
    Release(2);
    // A press on the empty area picks up nothing new; moving then still carries B.
    const QPoint below(5, list.viewport()->height() - 3);
    Send(QEvent::MouseButtonPress, below);
    MoveOver(4);
    Release(4);
    EXPECT_EQ(list.Texts(), Letters("ADCB"));
}

// An entry removed between drag steps must never be written to or read from.
struct RemovalRow {
    const char* name;
    enum How { DeleteKey, MoveUpButton, ClearButton } how;
    const char* expected;
};

class DraggedEntryRemovedTest : public ListFixture,
                                public ::testing::WithParamInterface<RemovalRow> {};

// B is pressed and then removed or shifted before the pointer moves, and the two moves that follow
// must leave the list as the action left it. With MoveUp, the pressed B goes up to give BACD, and
// that order survives the later moves.
TEST_P(DraggedEntryRemovedTest, TheNextDragStepDoesNothing) {
    Fill("ABCD");
    Press(2);
    switch (GetParam().how) {
        case RemovalRow::DeleteKey:
            Key(Qt::Key_Delete);
            break;
        case RemovalRow::MoveUpButton:
            list.MoveUp();
            break;
        case RemovalRow::ClearButton:
            // Refilling puts new entries in the rows A to D held, and the drag must not touch them
            // either.
            list.ClearList();
            Fill("WXYZ");
            break;
    }
    MoveOver(3);
    MoveOver(1);
    Release(1);
    EXPECT_EQ(list.Texts(), Letters(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Ways, DraggedEntryRemovedTest,
                         ::testing::Values(RemovalRow{"deleteKey", RemovalRow::DeleteKey, "ACD"},
                                           RemovalRow{"moveUp", RemovalRow::MoveUpButton, "BACD"},
                                           RemovalRow{"clear", RemovalRow::ClearButton, "WXYZ"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program folder is set to an empty temporary folder, so there is no drag.ico at first and the
// press keeps a non-bitmap cursor while the drag still works.
TEST_F(ListFixture, DragPointerComesFromDragIcoAndFallsBackToTheDefault) {
    QTemporaryDir programFolder;
    fs_util::SetProgramFolderOverride(programFolder.path());
    Fill("ABC");

    Press(1);
    EXPECT_NE(list.viewport()->cursor().shape(), Qt::BitmapCursor);
    MoveOver(2);
    Release(2);
    EXPECT_EQ(list.Texts(), Letters("BAC"));

    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    // The second press picks up the icon written after the first drag, shows it as a bitmap
    // cursor, and the release brings back the arrow.
    ASSERT_TRUE(icon.save(programFolder.path() + QStringLiteral("/drag.ico"), "ICO"));
    Press(1);
    EXPECT_EQ(list.viewport()->cursor().shape(), Qt::BitmapCursor);
    Release(1);
    EXPECT_EQ(list.viewport()->cursor().shape(), Qt::ArrowCursor);
    fs_util::SetProgramFolderOverride(QString());
}

// Where the pointer is on the screen decides whether the drag scrolls a neighbour in.
struct ScrollRow {
    const char* name;
    // A y position on the screen, returned by the cursor source below, not a coordinate in the
    // viewport.
    int screenY;
    int direction;  // -1 up, 0 none, 1 down
};

class DragScrollTest : public ListFixture, public ::testing::WithParamInterface<ScrollRow> {};

// The list is scrolled to the middle so hidden rows lie both above and below; the asserts check
// that at least three rows show and that neither end of the list is visible.
TEST_P(DragScrollTest, ScrollsByScreenPosition) {
    for (int i = 0; i < 60; ++i) list.AddListEntry(QStringLiteral("entry %1").arg(i + 1));
    list.ScrollIntoView(30);
    QCoreApplication::processEvents();
    const int top = list.HitTest(QPoint(5, 2));
    const int bottom = list.HitTest(QPoint(5, list.viewport()->height() - 2));
    ASSERT_GT(top, 1);
    ASSERT_LT(bottom, 60);
    ASSERT_GT(bottom, top + 2);
    // The list reads the cursor position from this lambda, which keeps the screen y fixed for the
    // whole drag whatever position the events carry.
    list.SetCursorPositionSource([y = GetParam().screenY] { return QPoint(100, y); });
    const int before = list.verticalScrollBar()->value();
    // Up: drag the second visible entry onto the top one; down: the last but one onto the last.
    const int from = GetParam().direction < 0 ? top + 1 : bottom - 1;
    const int onto = GetParam().direction < 0 ? top : bottom;
    // With no expected direction, the drag runs between rows in the middle of the visible part.
    if (GetParam().direction == 0) {
        Press(top + 1);
        MoveOver(top + 2);
    } else {
        Press(from);
        MoveOver(onto);
    }
    Release(onto);
    const int after = list.verticalScrollBar()->value();
    // Compares the sign of the scroll-bar change with the row's direction.
    EXPECT_EQ(after < before ? -1 : after > before ? 1 : 0, GetParam().direction);
}

// The rows sit on both sides of two boundaries: y 304 still scrolls up while 305 does not, and 364
// does not scroll while 365 scrolls down.
INSTANTIATE_TEST_SUITE_P(
    Rows, DragScrollTest,
    ::testing::Values(ScrollRow{"highUp", 100, -1}, ScrollRow{"justAbove", 304, -1},
                      ScrollRow{"middleTop", 305, 0}, ScrollRow{"middleBottom", 364, 0},
                      ScrollRow{"justBelow", 365, 1}, ScrollRow{"lowDown", 700, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Drops from a file manager.
class DropTest : public ListFixture {
  protected:
    // Drags the data over the list and drops it; whether the list took it as a copy.
    bool Drop(QMimeData& data) {
        // The enter, move and drop events must each be accepted in turn; if the enter is refused
        // the drop stops there and returns false.
        const QPoint at(10, 10);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &enter);
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &move);
        EXPECT_TRUE(move.isAccepted());
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &drop);
        // A drop counts only if it is accepted as a copy, so one taken as a move returns false.
        return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
    }
    // Turns each path into a local-file URL, the form a file manager offers.
    bool DropPaths(const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        return Drop(data);
    }
    TempTree tree;
};

// Files dropped by name go in as they are, even if already listed or starting with a tilde.
// Folders are scanned whole, keeping x.epub, y.pdf and sub/z.epub under A and b.epub under B while
// skipping the tilde-named and dot-named files. Dropping A twice adds its files twice, the empty
// folder adds nothing, and no dialog is recorded.
TEST_F(DropTest, FilesGoInAsDroppedAndFoldersAreScannedWhole) {
    for (const char* f : {"a.txt", "~lock.epub", "A/x.epub", "A/y.pdf", "A/sub/z.epub",
                          "A/~skip.epub", "B/b.epub", "B/.hidden"})
        tree.File(QString::fromLatin1(f));
    tree.Folder(QStringLiteral("empty"));
    list.AddListEntry(tree.Path(QStringLiteral("a.txt")));
    ASSERT_TRUE(DropPaths(tree.Paths({"a.txt", "~lock.epub", "A", "empty", "B", "A"})));
    EXPECT_EQ(list.Texts(),
              tree.Paths({"a.txt", "a.txt", "~lock.epub", "A/x.epub", "A/y.pdf", "A/sub/z.epub",
                          "B/b.epub", "A/x.epub", "A/y.pdf", "A/sub/z.epub"}));
    EXPECT_TRUE(ui.shown.empty());
}

// Unlike the buttons, a drop is still taken while the hourglass shows.
TEST_F(DropTest, ADropWorksWhileTheHourglassShows) {
    tree.File(QStringLiteral("a.epub"));
    pointer.value = mouse_pointer::kHourglass;
    ASSERT_TRUE(DropPaths(tree.Paths({"a.epub"})));
    EXPECT_EQ(list.Texts(), tree.Paths({"a.epub"}));
}

// Plain text that looks like a path and a web URL are both refused, and the list stays empty.
TEST_F(DropTest, DataWithoutLocalFilesIsRefused) {
    QMimeData text;
    text.setText(QStringLiteral("/etc/hostname"));
    EXPECT_FALSE(Drop(text));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/book.epub"))});
    EXPECT_FALSE(Drop(web));
    EXPECT_EQ(list.Count(), 0);
}

// A path that no longer exists is skipped while the rest of the drop still goes in, and the drop
// is still accepted.
TEST_F(DropTest, APathThatVanishedIsPassedOver) {
    tree.File(QStringLiteral("kept.epub"));
    ASSERT_TRUE(DropPaths(tree.Paths({"gone.epub", "kept.epub"})));
    EXPECT_EQ(list.Texts(), tree.Paths({"kept.epub"}));
}

}  // namespace
