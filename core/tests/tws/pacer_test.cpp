// The outgoing pacer: when the next message may go, the order in which waiting senders get their
// turn (urgent ones first, each kind in arrival order), and closing it.

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tws/pacer.h"

namespace corvane::tws {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Pacer, NextSendTime) {
    const Clock::time_point t0{};
    const PacerLimits limits{3, 1000ms};
    struct Case {
        std::deque<Clock::time_point> sent;
        Clock::time_point now;
        Clock::time_point expected;
    };
    const Case cases[] = {
        {{}, t0, t0},                                                // a lone message goes at once
        {{t0, t0 + 10ms}, t0 + 20ms, t0 + 20ms},                     // room left in the window
        {{t0, t0 + 10ms, t0 + 20ms}, t0 + 30ms, t0 + 1000ms},        // full: when the oldest leaves
        {{t0, t0 + 10ms, t0 + 20ms}, t0 + 1500ms, t0 + 1500ms},      // the window has moved on
        {{t0, t0 + 10ms, t0 + 20ms, t0 + 900ms}, t0 + 950ms, t0 + 1010ms},  // the last three count
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_send_time(c.sent, c.now, limits), c.expected) << c.sent.size();
}

// Uses up the window, then lets senders queue while it is full.
class PacerQueue : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            auto turn = pacer.take(Urgency::Normal);
            pacer.sent();
        }
    }
    void TearDown() override {
        for (auto& t : threads) t.join();
    }

    // Starts a sender and returns once it waits for its turn.
    void queue(char name, Urgency urgency) {
        const std::size_t before = pacer.waiting();
        threads.emplace_back([this, name, urgency] {
            auto turn = pacer.take(urgency);
            pacer.sent();
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
        while (pacer.waiting() == before) std::this_thread::sleep_for(1ms);
    }

    Pacer pacer{PacerLimits{2, 300ms}};
    std::mutex mutex;
    std::vector<char> order;
    std::vector<std::thread> threads;
};

TEST_F(PacerQueue, UrgentTurnsGoFirstAndEachKindInArrivalOrder) {
    queue('a', Urgency::Normal);
    queue('b', Urgency::Normal);
    queue('X', Urgency::Urgent);
    queue('Y', Urgency::Urgent);
    for (auto& t : threads) t.join();
    threads.clear();
    EXPECT_EQ(order, (std::vector<char>{'X', 'Y', 'a', 'b'}));
}

TEST_F(PacerQueue, ClosingLetsEveryWaiterThrough) {
    queue('a', Urgency::Normal);
    queue('b', Urgency::Urgent);
    pacer.close();
    for (auto& t : threads) t.join();
    threads.clear();
    EXPECT_EQ(order.size(), 2u);
    auto later = pacer.take(Urgency::Normal);  // and any later one at once
    EXPECT_EQ(pacer.waiting(), 0u);
}

}  // namespace
}  // namespace corvane::tws
