// The event channel: non-blocking, blocking and deadline receive; empty vs timed out vs
// disconnected; send after the receiver is gone; order per producer; batches sent and taken
// whole, mixed with single values.

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/channel.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that reaching it means the receiver missed a wake-up.
constexpr auto kGenerous = 30s;

TEST(Channel, TryRecvReportsEmptyThenValuesThenDisconnected) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);

    EXPECT_TRUE(tx.send(3));
    { auto gone = std::move(tx); }
    // Queued values still arrive after the last sender is gone.
    EXPECT_EQ(rx.try_recv().value(), 3);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv_until(Clock::now() + kGenerous).error(), RecvError::Disconnected);
}

TEST(Channel, DeadlineReceiveTimesOutWhileASenderRemains) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.recv_until(Clock::now() + 20ms).error(), RecvError::Timeout);
    EXPECT_EQ(rx.recv_timeout(0ms).error(), RecvError::Timeout);
    EXPECT_EQ(rx.recv_until(Clock::now() - 1s).error(), RecvError::Timeout);
    tx.send(9);
    EXPECT_EQ(rx.recv_until(Clock::now() - 1s).value(), 9);  // a queued value beats the deadline
}

TEST(Channel, BlockingReceiveWakesOnSend) {
    auto [tx, rx] = make_channel<std::string>();
    std::thread producer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        tx.send("hello");
    });
    EXPECT_EQ(rx.recv().value(), "hello");
    producer.join();
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, WaitingReceiverLearnsOfDisconnectionAtOnce) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> copy = tx;
    std::thread producer([a = std::move(tx), b = std::move(copy)]() mutable {
        std::this_thread::sleep_for(20ms);
        { auto drop = std::move(a); }
        std::this_thread::sleep_for(20ms);
        { auto drop = std::move(b); }
    });
    const auto deadline = Clock::now() + kGenerous;
    auto result = rx.recv_until(deadline);
    EXPECT_EQ(result.error(), RecvError::Disconnected);
    EXPECT_LT(Clock::now(), deadline);
    producer.join();
}

TEST(Channel, BlockingReceiverLearnsOfDisconnection) {
    auto [tx, rx] = make_channel<int>();
    std::thread producer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto drop = std::move(tx);
    });
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
    producer.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
    Sender<int> copy = tx;
    EXPECT_FALSE(copy.send(3));
}

TEST(Channel, SenderCopiesAndAssignmentsKeepTheCountRight) {
    auto [tx, rx] = make_channel<int>();
    auto [other_tx, other_rx] = make_channel<int>();
    {
        Sender<int> a = tx;
        Sender<int> b = other_tx;
        b = a;                    // releases its hold on the other channel
        b = std::move(a);         // still one hold on ours
        b = b;                    // self-assignment changes nothing
        EXPECT_TRUE(b.send(1));
    }
    { auto drop = std::move(other_tx); }
    EXPECT_EQ(other_rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty) << "the original sender is still alive";
    { auto drop = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, ReceiverMoveKeepsTheChannel) {
    auto [tx, rx] = make_channel<int>();
    Receiver<int> moved = std::move(rx);
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ(moved.try_recv().value(), 5);

    auto [tx2, rx2] = make_channel<int>();
    moved = std::move(rx2);   // closes the first channel
    EXPECT_FALSE(tx.send(6));
    EXPECT_TRUE(tx2.send(7));
    EXPECT_EQ(moved.try_recv().value(), 7);
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, tx]() mutable {
            for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send({p, i}));
        });
    }
    { auto drop = std::move(tx); }

    std::map<int, int> next;
    int received = 0;
    for (;;) {
        auto item = rx.recv();
        if (!item) {
            EXPECT_EQ(item.error(), RecvError::Disconnected);
            break;
        }
        auto [producer, seq] = *item;
        EXPECT_EQ(seq, next[producer]) << "producer " << producer;
        next[producer] = seq + 1;
        ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, kProducers * kPerProducer);
}

TEST(Channel, BatchesKeepOrderWithSingleValuesAndTakesOfEitherForm) {
    auto [tx, rx] = make_channel<int>();
    std::vector<int> batch{1, 2, 3};
    EXPECT_TRUE(tx.send_all(batch));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(tx.send(4));
    batch = {5, 6};
    EXPECT_TRUE(tx.send_all(batch));
    std::vector<int> none;
    EXPECT_TRUE(tx.send_all(none));  // nothing to send is no failure

    EXPECT_EQ(rx.try_recv().value(), 1);  // a single take from a batch
    std::vector<int> got{0};              // taken values are appended
    EXPECT_EQ(rx.try_recv_all(got).value(), 5u);
    EXPECT_EQ(got, (std::vector<int>{0, 2, 3, 4, 5, 6}));
    EXPECT_EQ(rx.try_recv_all(got).error(), RecvError::Empty);
    EXPECT_EQ(rx.recv_all_until(got, Clock::now() + 20ms).error(), RecvError::Timeout);

    // Many single takes interleaved with sends: the queue's storage is reused and compacted.
    for (int round = 0; round < 50; ++round) {
        batch = {round, round + 1000};
        ASSERT_TRUE(tx.send_all(batch));
        ASSERT_EQ(rx.try_recv().value(), round);
        ASSERT_TRUE(tx.send(round + 2000));
        ASSERT_EQ(rx.try_recv().value(), round + 1000);
        ASSERT_EQ(rx.try_recv().value(), round + 2000);
    }

    batch = {7};
    EXPECT_TRUE(tx.send_all(batch));
    { auto gone = std::move(tx); }
    got.clear();
    EXPECT_EQ(rx.recv_all(got).value(), 1u);  // queued values still arrive after the last sender
    EXPECT_EQ(got, std::vector<int>{7});
    EXPECT_EQ(rx.recv_all(got).error(), RecvError::Disconnected);
    EXPECT_EQ(rx.try_recv_all(got).error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv_all_until(got, Clock::now() + kGenerous).error(), RecvError::Disconnected);
}

// One burst (a whole large account's rows) leaves no storage of its size behind on either side:
// every value arrives, and the spare buffers handed back and forth stay small.
TEST(Channel, TheStorageOfABurstIsNotKept) {
    constexpr std::size_t kBurst = 4 * detail::ChannelState<int>::kSpareLimit;
    auto [tx, rx] = make_channel<int>();
    const auto burst = [&] {
        std::vector<int> values(kBurst);
        for (std::size_t i = 0; i < kBurst; ++i) values[i] = static_cast<int>(i);
        return values;
    };
    ASSERT_TRUE(tx.send(-1));
    std::vector<int> values = burst();
    ASSERT_TRUE(tx.send_all(values));  // appended behind the single value
    EXPECT_LE(values.capacity(), detail::ChannelState<int>::kSpareLimit);
    std::vector<int> got;
    ASSERT_EQ(rx.try_recv_all(got).value(), kBurst + 1);
    EXPECT_EQ(got.front(), -1);
    EXPECT_EQ(got.back(), static_cast<int>(kBurst) - 1);

    values = burst();
    ASSERT_TRUE(tx.send_all(values));  // into the empty queue: the queue takes this storage
    EXPECT_LE(values.capacity(), detail::ChannelState<int>::kSpareLimit);
    got.clear();
    ASSERT_EQ(rx.try_recv_all(got).value(), kBurst);
    EXPECT_EQ(got[kBurst / 2], static_cast<int>(kBurst / 2));

    // The receiver's emptied batch goes back to the queue at its next take: not kept there.
    got.clear();
    ASSERT_TRUE(tx.send(7));
    std::vector<int> next;
    ASSERT_EQ(rx.try_recv_all(got).value(), 1u);
    ASSERT_TRUE(tx.send(8));
    ASSERT_EQ(rx.try_recv_all(next).value(), 1u);
    EXPECT_EQ(next, std::vector<int>{8});
    EXPECT_LE(next.capacity(), detail::ChannelState<int>::kSpareLimit);
}

TEST(Channel, BatchSendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    { auto gone = std::move(rx); }
    std::vector<int> batch{1, 2};
    EXPECT_FALSE(tx.send_all(batch));
}

TEST(Channel, BlockingBatchReceiveWakesOnABatch) {
    auto [tx, rx] = make_channel<int>();
    std::thread producer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        std::vector<int> batch{1, 2, 3};
        tx.send_all(batch);
    });
    std::vector<int> got;
    while (got.size() < 3) ASSERT_TRUE(rx.recv_all_until(got, Clock::now() + kGenerous).has_value());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    producer.join();
}

TEST(Channel, ManyBatchProducersKeepTheirOwnOrderForASingleTakingReceiver) {
    constexpr int kProducers = 4;
    constexpr int kBatches = 500;
    constexpr int kPerBatch = 7;
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, tx]() mutable {
            std::vector<std::pair<int, int>> batch;
            for (int b = 0; b < kBatches; ++b) {
                for (int i = 0; i < kPerBatch; ++i) batch.emplace_back(p, b * kPerBatch + i);
                ASSERT_TRUE(tx.send_all(batch));
            }
        });
    }
    { auto drop = std::move(tx); }

    std::map<int, int> next;
    int received = 0;
    std::vector<std::pair<int, int>> got;
    // Alternate the two forms of take.
    for (bool whole = false;; whole = !whole) {
        got.clear();
        if (whole) {
            if (!rx.recv_all(got)) break;
        } else if (auto item = rx.recv()) {
            got.push_back(*item);
        } else {
            break;
        }
        for (auto [producer, seq] : got) {
            EXPECT_EQ(seq, next[producer]) << "producer " << producer;
            next[producer] = seq + 1;
            ++received;
        }
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, kProducers * kBatches * kPerBatch);
}

}  // namespace
}  // namespace corvane
