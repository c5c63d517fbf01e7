// The selection keeps its row by identity; the layout refuses a screen too small to show it.

#include <gtest/gtest.h>

#include "layout.h"
#include "selection.h"

namespace corvane::tui {
namespace {

using Ids = std::vector<std::string>;

TEST(Selection, FollowsItsRowNeverItsIndex) {
    Selection s;
    s.update({"AAPL", "MSFT", "SPY"});
    EXPECT_EQ(s.id(), std::nullopt);  // nothing until the trader moves
    s.move(1);
    EXPECT_EQ(s.id(), "AAPL");
    s.move(1);
    EXPECT_EQ(s.id(), "MSFT");

    s.update({"SPY", "MSFT", "AAPL"});  // re-sorted: still MSFT
    EXPECT_EQ(s.id(), "MSFT");
    EXPECT_EQ(s.index(), 1u);

    // Its row goes away and another slides into its place: nothing is selected.
    s.update({"SPY", "AAPL"});
    EXPECT_EQ(s.id(), std::nullopt);
    EXPECT_EQ(s.index(), std::nullopt);
    // It stays so when rows come back, even the one it was.
    s.update({"SPY", "MSFT", "AAPL"});
    EXPECT_EQ(s.id(), std::nullopt);
}

TEST(Selection, MovingFromNothingStartsWhereTheSelectionWas) {
    const struct {
        const char* name;
        Ids before;
        int first_move;  // selects before[first_move - 1] ...
        Ids after;
        int delta;
        std::optional<std::string> selected;
    } cases[] = {
        {"down takes the row now in its place", {"A", "B", "C"}, 2, {"A", "C"}, 1, "C"},
        {"up takes the row above its place", {"A", "B", "C"}, 2, {"A", "C"}, -1, "A"},
        {"the last row gone: down takes the new last", {"A", "B", "C"}, 3, {"A", "B"}, 1, "B"},
        {"page down stops at the end", {"A", "B", "C"}, 1, {"B", "C"}, 10, "C"},
        {"an empty list selects nothing", {"A"}, 1, {}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        Selection s;
        s.update(c.before);
        for (int i = 0; i < c.first_move; ++i) s.move(1);
        s.update(c.after);
        ASSERT_EQ(s.id(), std::nullopt) << c.name;
        s.move(c.delta);
        EXPECT_EQ(s.id(), c.selected) << c.name;
    }
}

TEST(Selection, ScrollKeepsTheSelectedRowInView) {
    Ids ids;
    for (int i = 0; i < 20; ++i) ids.push_back(std::to_string(i));
    Selection s;
    s.update(ids);
    s.move(15);  // row 14
    EXPECT_EQ(s.scroll(5), 10u);
    s.move(-12);  // row 2
    EXPECT_EQ(s.scroll(5), 2u);
    s.clear();
    EXPECT_EQ(s.scroll(5), 0u);
}

TEST(Layout, TooSmallMeansNothingIsDrawn) {
    const struct {
        int rows, cols;
        bool drawn;
        bool beside;
    } cases[] = {
        {24, 80, true, false}, {23, 80, false, false}, {24, 79, false, false},
        {50, 160, true, true}, {40, 119, true, false}, {0, 0, false, false},
    };
    for (const auto& c : cases) {
        const auto l = layout_for(c.rows, c.cols);
        ASSERT_EQ(l.has_value(), c.drawn) << c.rows << "x" << c.cols;
        if (!l) continue;
        EXPECT_EQ(l->watchlist.top == l->positions.top, c.beside) << c.cols;
        // The panes fit between the metrics and the messages, which end above the footer.
        EXPECT_EQ(l->positions.top, l->metrics.top + l->metrics.height);
        EXPECT_EQ(l->messages.top + l->messages.height, l->footer_row);
        EXPECT_GE(l->orders.height, 3);
    }
}

}  // namespace
}  // namespace corvane::tui
