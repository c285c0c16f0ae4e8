// The credential store's calls on a thread of their own: answers in the order asked, no wait on
// the asking side, and a worker dropped with a call under way.

#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// Every call waits until the test lets it go, as a keyring's prompt would.
class HeldStore : public CredentialStore {
public:
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    MemoryCredentialStore inner;
    std::atomic<int> done{0};  // calls finished, published after their effect
    std::expected<std::optional<std::string>, CredentialError> load() override {
        released.wait();
        auto r = inner.load();
        done.fetch_add(1, std::memory_order_release);
        return r;
    }
    std::expected<void, CredentialError> store(std::string_view p) override {
        released.wait();
        auto r = inner.store(p);
        done.fetch_add(1, std::memory_order_release);
        return r;
    }
    std::expected<void, CredentialError> remove() override {
        released.wait();
        auto r = inner.remove();
        done.fetch_add(1, std::memory_order_release);
        return r;
    }
};

std::vector<CredentialWorker::Reply> replies_of(CredentialWorker& worker, std::size_t count) {
    std::vector<CredentialWorker::Reply> out;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; out.size() < count && std::chrono::steady_clock::now() < deadline;) {
        if (auto r = worker.take_reply()) {
            out.push_back(std::move(*r));
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return out;
}

TEST(CredentialWorker, AnswersInTheOrderAskedWithoutKeepingTheCallerWaiting) {
    auto store = std::make_shared<HeldStore>();
    store->inner.password = "old";
    CredentialWorker worker(store);
    const auto asked = std::chrono::steady_clock::now();
    worker.load();
    worker.store("new");
    worker.load();
    worker.remove();
    worker.load();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);  // the store has not answered at all yet
    EXPECT_FALSE(worker.take_reply().has_value());
    EXPECT_EQ(worker.pending(), 5u);
    store->release.set_value();

    auto replies = replies_of(worker, 5);
    ASSERT_EQ(replies.size(), 5u);
    using Call = CredentialWorker::Call;
    const Call calls[] = {Call::Load, Call::Store, Call::Load, Call::Remove, Call::Load};
    const std::optional<std::string> values[] = {"old", std::nullopt, "new", std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(replies[i].call, calls[i]) << i;
        ASSERT_TRUE(replies[i].result.has_value()) << i;
        EXPECT_EQ(*replies[i].result, values[i]) << i;
    }
    EXPECT_EQ(worker.pending(), 0u);
}

// A read for another reader is served in its turn and answered to that reader alone; whatever
// was asked before it has been replied to by the time its answer comes.
TEST(CredentialWorker, ReadForAnotherReaderIsAnsweredInItsTurn) {
    auto store = std::make_shared<HeldStore>();
    store->inner.password = "old";
    CredentialWorker worker(store);
    std::promise<std::expected<std::optional<std::string>, CredentialError>> answered;
    worker.load();
    worker.load([&answered](auto result) { answered.set_value(std::move(result)); });
    worker.store("new");
    EXPECT_EQ(worker.pending(), 2u);
    store->release.set_value();

    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    auto result = answer.get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "old");
    auto first = worker.take_reply();
    ASSERT_TRUE(first.has_value()) << "the read asked before was not replied to first";
    EXPECT_EQ(first->call, CredentialWorker::Call::Load);
    auto rest = replies_of(worker, 1);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].call, CredentialWorker::Call::Store);
    EXPECT_EQ(worker.pending(), 0u);
    EXPECT_FALSE(worker.take_reply().has_value());
}

TEST(CredentialWorker, FailuresComeBackWithTheStoresReason) {
    auto store = std::make_shared<MemoryCredentialStore>();
    store->fail_with = CredentialError{CredentialError::Kind::Unavailable, kKeyringLocked};
    CredentialWorker worker(store);
    worker.load();
    worker.store("pw");
    auto replies = replies_of(worker, 2);
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& r : replies) {
        ASSERT_FALSE(r.result.has_value());
        EXPECT_EQ(r.result.error().kind, CredentialError::Kind::Unavailable);
        EXPECT_EQ(r.result.error().text, kKeyringLocked);
    }
}

TEST(CredentialWorker, DroppedWhileACallIsUnderWay) {
    auto store = std::make_shared<HeldStore>();
    {
        CredentialWorker worker(store);
        worker.store("pw");
        worker.remove();
    }
    // The calls asked before the drop still run, on their own thread, once the store lets them.
    store->release.set_value();
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         (store->done.load(std::memory_order_acquire) < 2 || store.use_count() > 1) &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(store->done.load(std::memory_order_acquire), 2);
    EXPECT_EQ(store->inner.password, std::nullopt);
    EXPECT_EQ(store.use_count(), 1) << "the worker's thread did not end";
}

}  // namespace
}  // namespace qv::platform
