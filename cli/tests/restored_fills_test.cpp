// watch after a reconnect: the day's fills told again while the session is restored are
// written only when new; live fills, commission updates included, pass as before.

#include "restored_fills.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::cli {
namespace {

Fill fill(std::string execution) {
    Fill f;
    f.execution_id = std::move(execution);
    f.quantity = 1;
    return f;
}

std::vector<std::string> ids(const BrokerEvent& event) {
    std::vector<std::string> out;
    for (const Fill& f : std::get<events::Fills>(event).fills) out.push_back(f.execution_id);
    return out;
}

// One filter and one state run through the steps in order, so each step's result rests on the link
// phase the earlier ones left. pass() edits the event in place, and what is left in it is
// compared.
TEST(RestoredFills, OnlyNewFillsPassWhileRestoring) {
    AppState state;
    // e1 and e2 are known before the filter sees its first event; e3 and e4 are not.
    state.apply(events::Fills{{fill("e1"), fill("e2")}});
    RestoredFills filter;
    const auto link = [](events::LinkPhase phase) {
        events::LinkStatus status;
        status.phase = phase;
        return BrokerEvent(status);
    };
    struct Step {
        const char* what;
        BrokerEvent event;
        std::vector<std::string> left;  // for a Fills event: what passes
    };
    std::vector<Step> steps;
    steps.push_back({"a live sight of a known execution (a commission report)", events::Fills{{fill("e1")}}, {"e1"}});
    steps.push_back({"the link lost", link(events::LinkPhase::Lost), {}});
    steps.push_back({"reconnecting", link(events::LinkPhase::Reconnecting), {}});
    steps.push_back({"restored", link(events::LinkPhase::Restored), {}});
    // After Restored and before Connected, e1 and e2 are dropped as known, while e3 is not yet in
    // the state and passes.
    steps.push_back({"the day's fills again, one made while down", events::Fills{{fill("e1"), fill("e3"), fill("e2")}},
                     {"e3"}});
    steps.push_back({"connected", link(events::LinkPhase::Connected), {}});
    // Once connected, a known execution passes again: e2 stays although the state holds it.
    steps.push_back({"live again", events::Fills{{fill("e2"), fill("e4")}}, {"e2", "e4"}});
    for (Step& step : steps) {
        SCOPED_TRACE(step.what);
        filter.pass(step.event, state);
        if (std::holds_alternative<events::Fills>(step.event)) {
            EXPECT_EQ(ids(step.event), step.left);
            // Applied after the filter: a fill applied first would count as known and be dropped
            // during the restore.
            state.apply(step.event);
        }
    }
}

}  // namespace
}  // namespace corvane::cli
