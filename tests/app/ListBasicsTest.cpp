#include <gtest/gtest.h>

#include "FileList.h"

namespace {

struct NormalizeCase {
    const char* name;
    QString in;
    QString out;
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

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

}  // namespace
