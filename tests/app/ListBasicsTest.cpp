/*
 * Checks the file list on its own: how doubled separators collapse, that entries are matched
 * exactly, that the list shows one fixed tooltip, and that its single column can be widened past
 * the visible area.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>

#include "FileList.h"

namespace {

struct NormalizeCase {
    const char* name;
    QString in;
    QString out;
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

// Pairs collapse from left to right in a single pass, so three separators give "//" and four give
// "//"; a leading run becomes one separator, and "//" alone becomes "/".
TEST_P(Normalize, CollapsesPairsInOnePass) {
    EXPECT_EQ(NormalizeBackslashes(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Normalize,
    ::testing::Values(NormalizeCase{"JoinedAtRoot", "//a.epub", "/a.epub"},
                      NormalizeCase{"DoubledInside", "/books//a.epub", "/books/a.epub"},
                      NormalizeCase{"Clean", "/books/a.epub", "/books/a.epub"},
                      NormalizeCase{"LeadingRunBecomesOne", "////srv//a.epub", "/srv/a.epub"},
                      NormalizeCase{"ThreeBecomeTwo", "a///b", "a//b"},
                      NormalizeCase{"FourBecomeTwo", "a////b", "a//b"},
                      NormalizeCase{"Empty", "", ""}, NormalizeCase{"RootStaysRoot", "/", "/"},
                      NormalizeCase{"OnlyTwo", "//", "/"},
                      NormalizeCase{"Relative", "a//b", "a/b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries added twice stay twice, so Count is 3. Matching is exact, so case or a trailing space
// does not match, and the first row is selected after adding.
TEST(ListContains, IsExactAndCaseSensitive) {
    FileList list;
    EXPECT_FALSE(list.ListContains("/a.epub"));
    list.AddListEntry("/a.epub");
    list.AddListEntry("/a.epub");
    list.AddListEntry("/B.epub");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(list.ListContains("/a.epub"));
    EXPECT_FALSE(list.ListContains("/A.epub"));
    EXPECT_FALSE(list.ListContains("/b.epub"));
    EXPECT_FALSE(list.ListContains("/a.epub "));
    EXPECT_EQ(list.Texts(), QStringList({"/a.epub", "/a.epub", "/B.epub"}));
    EXPECT_EQ(list.SelectedIndex(), 0);
}

// The help text, not a row's own path, shows wherever the pointer rests on the list.
TEST(ListToolTip, IsTheFixedHelpTextOverRowsAndOverEmptySpace) {
    const QString help =
        "Drag and drop files here. Double-click item to remove it. Move | line to right and out "
        "of window to reveal full names.";
    FileList list;
    list.resize(456, 169);
    list.AddColumnHeader("EPUB File(s)");
    list.AddListEntry("/home/reader/Books/a rather long name of a book.epub");
    list.show();
    QApplication::processEvents();

    const QRect row = list.visualItemRect(list.topLevelItem(0));
    ASSERT_TRUE(row.isValid());
    // One point at the centre of the only row and one 40 pixels below it, over empty space; both
    // must give the same help text.
    const QPoint places[] = {row.center(), QPoint(row.center().x(), row.bottom() + 40)};
    for (const QPoint& at : places) {
        QToolTip::hideText();
        QHelpEvent event(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &event);
        EXPECT_EQ(QToolTip::text(), help) << "at " << at.y();
    }
    QToolTip::hideText();
}

// Dragging the column's right border widens it past the list's edge, and the list
// then scrolls sideways to the rest of a long path.
TEST(ListColumn, CanBeWidenedPastTheListsEdge) {
    // At its set width the column fits the list, so the horizontal scroll bar's maximum is 0.
    // Widening the section by hand to 1200 pixels is kept, because the section can be resized by
    // hand, and this makes the list scroll sideways.
    FileList list;
    list.resize(456, 169);
    list.AddColumnHeader("EPUB File(s)");
    list.SetColumnWidthTwips(FileList::kColumnWidthTwips);
    list.AddListEntry("/home/reader/Books/a rather long name of a book.epub");
    list.show();
    QApplication::processEvents();
    EXPECT_EQ(list.header()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0);

    list.header()->resizeSection(0, 1200);
    QApplication::processEvents();
    EXPECT_EQ(list.columnWidth(0), 1200);
    EXPECT_GT(list.horizontalScrollBar()->maximum(), 0);
}

}  // namespace
