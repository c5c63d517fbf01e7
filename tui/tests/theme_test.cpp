// Theme choice: configured name, NO_COLOR, unknown names; LIVE stands out in every theme.

#include <gtest/gtest.h>

#include "theme.h"

namespace corvane::tui {
namespace {

TEST(ChooseTheme, NameAndNoColor) {
    const struct {
        std::optional<std::string> configured;
        bool no_color;
        ThemeName name;
        bool problem;
    } cases[] = {
        {std::nullopt, false, ThemeName::Dark, false}, {"dark", false, ThemeName::Dark, false},
        {"light", false, ThemeName::Light, false},     {"mono", false, ThemeName::Mono, false},
        {"light", true, ThemeName::Mono, false},       {std::nullopt, true, ThemeName::Mono, false},
        {"solarized", false, ThemeName::Dark, true},   {"Dark", false, ThemeName::Dark, true},
    };
    for (const auto& c : cases) {
        const ThemeChoice choice = choose_theme(c.configured, c.no_color);
        EXPECT_EQ(choice.name, c.name) << c.configured.value_or("(none)");
        EXPECT_EQ(choice.problem.has_value(), c.problem) << c.configured.value_or("(none)");
    }
    EXPECT_EQ(choose_theme("solarized", false).problem, "unknown theme \"solarized\", using dark");
}

TEST(StyleFor, LiveStandsOutAndMonoUsesNoColour) {
    for (ThemeName t : {ThemeName::Dark, ThemeName::Light, ThemeName::Mono}) {
        const Style live = style_for(t, Role::Live);
        EXPECT_TRUE(live.bold);
        EXPECT_TRUE(live.reverse || live.bg != -1);
    }
    for (int r = 0; r < static_cast<int>(Role::Count); ++r) {
        const Style s = style_for(ThemeName::Mono, static_cast<Role>(r));
        EXPECT_EQ(s.fg, -1);
        EXPECT_EQ(s.bg, -1);
    }
}

TEST(StyleFor, TheSelectedRowLooksLikeNothingElseInEveryTheme) {
    for (ThemeName t : {ThemeName::Dark, ThemeName::Light, ThemeName::Mono}) {
        const Style selected = style_for(t, Role::Selected);
        for (Role other : {Role::Normal, Role::Title, Role::Header, Role::Columns, Role::Flash, Role::Help}) {
            EXPECT_NE(selected, style_for(t, other)) << static_cast<int>(t) << " vs role " << static_cast<int>(other);
        }
        // A just-filled row stands out from a plain one and from the column names.
        EXPECT_NE(style_for(t, Role::Flash), style_for(t, Role::Normal));
        EXPECT_NE(style_for(t, Role::Columns), style_for(t, Role::Header));
    }
}

}  // namespace
}  // namespace corvane::tui
