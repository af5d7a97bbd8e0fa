// The window's progress bar keeps the value it is given and shows it clamped to 0..100.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ProgressBar.h"

namespace {

struct ClampRow {
    const char* name;
    double given;
    int shown;
};

class ProgressBarClamp : public ::testing::TestWithParam<ClampRow> {};

// Value() returns the double exactly as given, and value() is the whole number the bar shows.
TEST_P(ProgressBarClamp, KeepsTheValueAndShowsItClamped) {
    ProgressBar bar;
    bar.SetValue(GetParam().given);
    // NaN never equals itself, so isnan takes the place of an equality check.
    if (std::isnan(GetParam().given))
        EXPECT_TRUE(std::isnan(bar.Value()));
    else
        EXPECT_EQ(bar.Value(), GetParam().given);
    EXPECT_EQ(bar.value(), GetParam().shown);
}

// Halves round up (49.5 to 50, 49.4 to 49). NaN shows 0, and positive infinity also shows 0 rather
// than 100, unlike the large finite 1e12.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressBarClamp,
    ::testing::Values(ClampRow{"Zero", 0, 0}, ClampRow{"Inside", 42, 42},
                      ClampRow{"HalfRoundsUp", 49.5, 50}, ClampRow{"BelowHalfRoundsDown", 49.4, 49},
                      ClampRow{"Full", 100, 100}, ClampRow{"AboveFull", 137.5, 100},
                      ClampRow{"FarAbove", 1e12, 100}, ClampRow{"Negative", -3, 0},
                      ClampRow{"NotANumber", std::numeric_limits<double>::quiet_NaN(), 0},
                      ClampRow{"Infinite", std::numeric_limits<double>::infinity(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A book's file name may hold what a progress bar's format takes for placeholders.
TEST(ProgressBarText, ShowsTheTextAsGivenPercentSignsIncluded) {
    ProgressBar bar;
    EXPECT_EQ(bar.value(), 0);
    // The texts contain %p, %v and %m, which a format would treat as placeholders. Setting a value
    // afterwards must leave both Text() and text() exactly as given.
    for (const char* text : {"Please wait.. 100% of 3", "Processing: 50%p off %v %m.epub",
                             "Progress Bar"}) {
        bar.SetText(text);
        bar.SetValue(50);
        EXPECT_EQ(bar.Text(), text);
        EXPECT_EQ(bar.text(), text);
    }
}

}  // namespace
