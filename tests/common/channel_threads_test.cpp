/*
 * Exercises the sending and receiving ends of an unbounded and a bounded channel, first on one
 * thread and then across several. An end is dropped by moving it into a local named gone inside
 * its own braces, which destroys it at the closing brace. Closing is what ends the receive loops,
 * so the last sender has to go before a consumer is joined. Results written by a thread are read
 * after its join, except where an atomic is used.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace qv {
namespace {

TEST(Channel, DeliversInOrderAndReportsEmptyThenDisconnected) {
    auto [tx, rx] = channel<int>();
    // Empty means a sender still exists and a value may yet come; Disconnected means none can.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(tx.send(i));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.try_recv().value(), i);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_FALSE(rx.recv().has_value());
}

// Closing does not discard the queue: both strings come out first, and only then does recv report
// the end.
TEST(Channel, QueuedValuesOutliveTheLastSender) {
    auto [tx, rx] = channel<std::string>();
    tx.send("a");
    tx.send("b");
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.recv(), "a");
    EXPECT_EQ(rx.recv(), "b");
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnlyWhenTheReceiverIsGone) {
    auto [tx, rx] = channel<int>();
    EXPECT_TRUE(tx.connected());
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
    EXPECT_FALSE(tx.connected());
}

TEST(Channel, ClonedSendersKeepTheChannelOpenUntilTheLastGoes) {
    auto [tx, rx] = channel<int>();
    auto tx2 = tx;
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    tx2.send(7);
    // tx3 adds a sender and the move assignment takes the old one in tx2 away, leaving one. Were a
    // reference left over, the last check would see Empty instead of Disconnected.
    auto tx3 = tx2;
    tx2 = std::move(tx3);  // assignment releases the old end exactly once
    EXPECT_EQ(rx.try_recv().value(), 7);
    { auto gone = std::move(tx2); }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, BlockingReceiveEndsWhenAnotherThreadDropsTheLastSender) {
    auto [tx, rx] = channel<int>();
    // The closure owns the sender, so the channel closes when the thread finishes. The sleep keeps
    // it open after the last value, giving the receiver time to drain the queue and block, so that
    // the drop has to wake it.
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 1000; ++i) tx.send(i);
        std::this_thread::sleep_for(20ms);
    });
    long sum = 0;
    int count = 0;
    while (auto v = rx.recv()) {
        sum += *v;
        ++count;
    }
    producer.join();
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(sum, 999L * 1000 / 2);
}

TEST(Channel, ManyProducersLoseNothing) {
    auto [tx, rx] = channel<int>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread copies tx. The copy held by this function must be dropped before the receive
        // loop, or recv would wait forever once the producers are done.
        threads.emplace_back([tx, t] {
            for (int i = 0; i < 2500; ++i) tx.send(t * 10000 + i);
        });
    }
    { auto gone = std::move(tx); }
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto v = rx.recv()) {
        // Undoes the encoding: 20317 is item 317 of producer 2. Items stay below 2500, so they
        // cannot spill into the producer digit.
        int t = *v / 10000, i = *v % 10000;
        EXPECT_GT(i, last[t]);  // per-producer order is kept
        last[t] = i;
        ++count;
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(count, 10000);
}

TEST(Channel, ReceiveWithTimeOut) {
    auto [tx, rx] = channel<int>();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_timeout(30ms).error(), RecvError::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // The thread borrows tx by reference, so it is joined before tx is moved away. The 5 s limit
    // is only an upper bound; the value should arrive after about 10 ms.
    std::thread late([&tx] {
        std::this_thread::sleep_for(10ms);
        tx.send(3);
    });
    EXPECT_EQ(rx.recv_timeout(5s).value(), 3);
    late.join();
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.recv_timeout(5s).error(), RecvError::Disconnected);
}

TEST(Channel, AValueThatNeedNotWakeIsDeliveredInOrderWithTheNextThatDoes) {
    std::vector<int> asked;
    // The predicate decides whether a send wakes the receiver: odd values stay quiet, even ones
    // wake. It writes to asked, which is therefore declared before the channel.
    auto [tx, rx] = channel<int>([&asked](const int& v) {
        asked.push_back(v);
        return v % 2 == 0;
    });
    std::optional<int> first;
    std::thread receiver([&, &rx = rx] { first = rx.recv(); });
    tx.send(1);  // queued without waking the receiver
    tx.send(2);
    receiver.join();
    // This holds for either schedule: a receiver that starts late finds 1 already queued, and one
    // that is already waiting is woken by 2 but still takes the oldest value.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    // Dropping the last sender still wakes a waiting receiver.
    std::thread waiting([&, &rx = rx] {
        // 3 is odd and need not wake this thread, so the drop of the sender must do so, and the
        // queued 3 still comes before the end.
        EXPECT_EQ(rx.recv(), 3);
        EXPECT_EQ(rx.recv(), std::nullopt);
    });
    tx.send(3);
    { auto gone = std::move(tx); }
    waiting.join();
}

TEST(BoundedChannel, QuietValuesWaitForTheSendThatReachesItsCount) {
    auto [tx, rx] = bounded_channel<int>(4);
    std::optional<int> first;
    std::thread receiver([&, &rx = rx] {
        // The time limit keeps a missed wake from blocking the join for good.
        auto v = rx.recv_timeout(30s);
        if (v) first = *v;
    });
    EXPECT_TRUE(tx.try_send(1, 0));  // never wakes
    EXPECT_TRUE(tx.try_send(2, 3));  // two waiting: not yet
    EXPECT_TRUE(tx.try_send(3, 3));  // three waiting: wakes
    receiver.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().value(), 3);
}

TEST(BoundedChannel, ReportsFullAndDisconnected) {
    auto [tx, rx] = bounded_channel<std::vector<float>>(2);
    EXPECT_TRUE(tx.try_send(std::vector<float>(4, 1.0f)).has_value());
    EXPECT_TRUE(tx.try_send(std::vector<float>(4, 2.0f)).has_value());
    // Both slots are taken, so the value is refused rather than waited for. The receive below
    // frees one slot.
    EXPECT_EQ(tx.try_send({}).error(), TrySendError::Full);
    EXPECT_EQ(rx.try_recv().value()[0], 1.0f);
    EXPECT_TRUE(tx.try_send(std::vector<float>(4, 3.0f)).has_value());  // wraps around the ring
    EXPECT_EQ(rx.try_recv().value()[0], 2.0f);
    EXPECT_EQ(rx.try_recv().value()[0], 3.0f);
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.try_send({}).error(), TrySendError::Disconnected);
}

TEST(BoundedChannel, DroppingTheReceiverReleasesQueuedValues) {
    auto marker = std::make_shared<int>(1);
    std::weak_ptr<int> watch = marker;
    auto [tx, rx] = bounded_channel<std::shared_ptr<int>>(4);
    // The pointer is moved in, so the queue holds the only strong reference. The watch expires
    // while the sender is still alive, which shows that dropping the receiver empties the queue.
    ASSERT_TRUE(tx.try_send(std::move(marker)).has_value());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(watch.expired());
}

TEST(BoundedChannel, ConsumerThreadSeesEveryValueInOrder) {
    auto [tx, rx] = bounded_channel<int>(32);
    std::atomic<int> received{0};
    std::thread consumer([rx = std::move(rx), &received]() mutable {
        int expect = 0;
        while (auto v = rx.recv()) {
            EXPECT_EQ(*v, expect++);
            ++received;
        }
    });
    // The counter advances only on success, so a value refused by the full 32-slot queue is
    // offered again and the order is kept.
    for (int i = 0; i < 5000;) {
        if (tx.try_send(i)) ++i;
        else std::this_thread::yield();
    }
    { auto gone = std::move(tx); }
    consumer.join();
    EXPECT_EQ(received.load(), 5000);
}

}  // namespace
}  // namespace qv
